// The one place that picks a transport: the settings record to its Transport ("Network" to a mode,
// "UseMPUDP" to MPUDP or plain UDP/TCP), what each transport answers of itself and how the net layer
// asks the open one, and the empty transport's opening and closing through the net layer.
#include <gtest/gtest.h>

#include <string>

#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "tests/support/capture_transport.h"
#include "tests/support/net_layer_fixture.h"
#include "transport/net_layer.h"
#include "transport/resend_queue.h"
#include "transport/test_access.h"
#include "transport/transport.h"

using namespace qmtest;

TEST(TransportChoice, NetworkSettingNamesItsTransport) {
  struct Case {
    int network;
    int mode;
    const char* name;
  };
  // The IP mode's transport is plain UDP/TCP unless MPUDP is asked for.
  const Case cases[] = {{0, kNetModeIP, "IP"},        {1, kNetModeT1E1, "T1/E1"}, {2, kNetModeASI, "DVB-ASI"},
                        {3, kNetModeIP, "IP"},        {-1, kNetModeIP, "IP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    EXPECT_EQ(NetModeForNetworkSetting(c.network), c.mode);
    Transport& t = TransportForMode(NetModeForNetworkSetting(c.network));
    EXPECT_EQ(t.Status().mode, c.mode);
    EXPECT_STREQ(t.Status().name, c.name);
    EXPECT_EQ(&t, &TransportForMode(c.mode));  // one object per mode
  }
  EXPECT_STREQ(TransportForMode(kNetModeNone).Status().name, "none");
  EXPECT_EQ(TransportForMode(kNetModeNone).Status().mode, kNetModeNone);
  EXPECT_EQ(&TransportForMode(99), &TransportForMode(kNetModeNone));
  EXPECT_TRUE(TransportForMode(kNetModeIP).HighPrioritySender());
  EXPECT_FALSE(TransportForMode(kNetModeT1E1).HighPrioritySender());
}

// The record picks the transport: "Network" the mode and, in the IP mode only, "UseMPUDP" MPUDP.
TEST(TransportChoice, TheRecordNamesTheTransport) {
  struct Case {
    int network, useMpudp;
    const char* name;
  };
  const Case cases[] = {{0, 0, "IP"},      {0, 1, "MPUDP"},   {3, 1, "MPUDP"}, {1, 0, "T1/E1"},
                        {1, 1, "T1/E1"},   {2, 1, "DVB-ASI"}, {2, 0, "DVB-ASI"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.network) + " " + std::to_string(c.useMpudp));
    EncoderConfig config;
    config.Network = c.network;
    config.UseMPUDP = c.useMpudp;
    Transport& t = TransportFor(config);
    EXPECT_STREQ(t.Status().name, c.name);
    EXPECT_EQ(t.Status().mode, NetModeForNetworkSetting(c.network));
    EXPECT_EQ(&t, &TransportForMode(NetModeForNetworkSetting(c.network), c.useMpudp != 0));
  }
  EXPECT_NE(&TransportForMode(kNetModeIP, true), &TransportForMode(kNetModeIP, false));
}

// What each transport answers of itself, which the sender, the net layer and the pipeline ask instead
// of its kind: the IP transports are paced by the sender at high priority; MPUDP acknowledges and
// makes good by itself, plain IP by the decoder's resend requests; the line transports and the empty
// one take packets as they come. Closed, none has packets in flight.
TEST(TransportChoice, EachTransportAnswersWhatItDoes) {
  struct Case {
    Transport* transport;
    bool highPriority, paced, acknowledges, resendsOnRequest;
  };
  const Case cases[] = {{&TransportForMode(kNetModeNone), false, false, false, false},
                        {&TransportForMode(kNetModeIP), true, true, false, true},
                        {&TransportForMode(kNetModeIP, true), true, true, true, false},
                        {&TransportForMode(kNetModeT1E1), false, false, false, false},
                        {&TransportForMode(kNetModeASI), false, false, false, false}};
  for (const Case& c : cases) {
    const Transport& t = *c.transport;
    SCOPED_TRACE(t.Status().name);
    EXPECT_EQ(t.HighPrioritySender(), c.highPriority);
    EXPECT_EQ(t.PacedBySender(), c.paced);
    EXPECT_EQ(t.Acknowledges(), c.acknowledges);
    EXPECT_EQ(t.ResendsOnRequest(), c.resendsOnRequest);
    EXPECT_FALSE(t.HasPacketsInFlight());
  }
}

using TransportInterface = NetLayerTest;

TEST_F(TransportInterface, NetLayerOpensAndClosesTheTransportItIsGiven) {
  Transport& none = TransportForMode(kNetModeNone);
  NET_LAYER_CONFIG config;
  ASSERT_EQ(Net_Layer_OpenForTest(none, config, {.holdSender = true}), 1);
  EXPECT_TRUE(none.Status().open);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeNone);
  EXPECT_EQ(none.Status().packetOverhead, 0);
  Net_Layer_Close();
  EXPECT_FALSE(none.Status().open);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
}

// A transport sends only between its opening and its close; the empty one discards what it is given
// as sent, so that a sender over it does not offer a packet for ever.
TEST_F(TransportInterface, SendTakesPacketsOnlyWhileOpen) {
  const uint8_t packet[12] = {1, 2, 3};
  Transport& none = TransportForMode(kNetModeNone);
  EXPECT_EQ(none.Send(packet, sizeof packet), 0);
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(none.Send(packet, sizeof packet), 12);
  Net_Layer_Close();
  EXPECT_EQ(none.Send(packet, sizeof packet), 0);
  for (int mode : {kNetModeT1E1, kNetModeASI})
    EXPECT_EQ(TransportForMode(mode).Send(packet, sizeof packet), 0) << mode;
}

// The net layer asks the transport it opened, never a setting: whether the decoder answers (MPUDP; plain
// IP while the monitor hears its resend requests), whether it acknowledges, and whether the pace leaves
// room for resends beside the stream (plain IP with the monitor). "UseMPUDP" in the record changes none
// of it until a transport of the other kind opens. Closed, nothing is heard.
TEST_F(TransportInterface, TheNetLayerAsksTheTransportItOpened) {
  struct Case {
    Transport* answers;
    int monitor;
    bool hears, acknowledges, resendRoom;
  };
  const Case cases[] = {{&TransportForMode(kNetModeNone), 1, false, false, false},
                        {&TransportForMode(kNetModeIP), 0, false, false, false},
                        {&TransportForMode(kNetModeIP), 1, true, false, true},
                        {&TransportForMode(kNetModeIP, true), 0, true, true, false},
                        {&TransportForMode(kNetModeIP, true), 1, true, true, false},
                        {&TransportForMode(kNetModeT1E1), 1, false, false, false},
                        {&TransportForMode(kNetModeASI), 1, false, false, false}};
  for (int useMpudp : {0, 1}) {
    WriteSettingInt("UseMPUDP", useMpudp);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.answers->Status().name) + " monitor " + std::to_string(c.monitor) +
                   " UseMPUDP " + std::to_string(useMpudp));
      CaptureTransport t([](const uint8_t*, int length) { return length; }, nullptr, c.answers);
      // The opening reads "Enable IP Monitor" from the record it opens with.
      AmendEncoderConfig([&](EncoderConfig& r) { r.EnableIPMonitor = c.monitor; });
      NET_LAYER_CONFIG config;
      ASSERT_EQ(Net_Layer_OpenForTest(t, config, {.holdSender = true}), 1);
      EXPECT_EQ(Net_Layer_OpenTransport(), &t);
      EXPECT_EQ(Net_Layer_HearsFromDecoder(), c.hears);
      const NET_PATH_COUNTERS counters = Net_Layer_PathCounters();
      EXPECT_EQ(counters.feedback, c.hears);
      EXPECT_EQ(counters.acknowledges, c.acknowledges);
      const int32_t stream = Net_Layer_StreamPaceKbps(4000);
      ASSERT_GT(stream, 0);
      EXPECT_EQ(Net_Layer_PaceKbps(4000), c.resendRoom ? stream + static_cast<int32_t>(stream * kResendRoom) : stream);
      Net_Layer_Close();
      EXPECT_EQ(Net_Layer_OpenTransport(), nullptr);
      EXPECT_FALSE(Net_Layer_HearsFromDecoder());
      EXPECT_FALSE(Net_Layer_PathCounters().feedback);
    }
  }
  AmendEncoderConfig([](EncoderConfig& r) { r.EnableIPMonitor = 0; });
}

// An opening of another transport over an open net layer closes the one open before, as a close would.
TEST_F(TransportInterface, OpeningAnotherTransportClosesTheOneOpenBefore) {
  Transport& none = TransportForMode(kNetModeNone);
  CaptureTransport other([](const uint8_t*, int length) { return length; }, &TransportForMode(kNetModeT1E1));
  NET_LAYER_CONFIG config;
  ASSERT_EQ(Net_Layer_OpenForTest(none, config, {.holdSender = true}), 1);
  EXPECT_TRUE(none.Status().open);
  Net_Layer_OpenForTest(other, config, {.holdSender = true});  // T1/E1 does not open here (no lines); what matters is the close before
  EXPECT_FALSE(none.Status().open);
  Net_Layer_Close();
}
