// The one place that picks a transport: the settings record to its Transport ("Network" to a mode,
// "UseMPUDP" to MPUDP or plain UDP/TCP), what each transport answers of itself and how the net layer
// asks the open one, and the empty transport's opening and closing through the net layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    const std::unique_ptr<Transport> t = MakeTransport({NetModeForNetworkSetting(c.network)});
    EXPECT_EQ(t->Status().mode, c.mode);
    EXPECT_STREQ(t->Status().name, c.name);
    EXPECT_FALSE(t->Status().open);  // made for an opening, not opened by being made
  }
  EXPECT_STREQ(MakeTransport({kNetModeNone})->Status().name, "none");
  EXPECT_EQ(MakeTransport({kNetModeNone})->Status().mode, kNetModeNone);
  EXPECT_STREQ(MakeTransport({99})->Status().name, "none");  // an unknown mode: the empty transport
  EXPECT_TRUE(MakeTransport({kNetModeIP})->HighPrioritySender());
  EXPECT_FALSE(MakeTransport({kNetModeT1E1})->HighPrioritySender());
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
    const TransportKind kind = TransportKindFor(config);
    EXPECT_EQ(kind.mode, NetModeForNetworkSetting(c.network));
    const std::unique_ptr<Transport> t = MakeTransport(kind);
    EXPECT_STREQ(t->Status().name, c.name);
    EXPECT_EQ(t->Status().mode, NetModeForNetworkSetting(c.network));
  }
}

// What each transport answers of itself, which the sender, the net layer and the pipeline ask instead
// of its kind: the IP transports are paced by the sender at high priority; MPUDP acknowledges and
// makes good by itself, plain IP by the decoder's resend requests; the line transports and the empty
// one take packets as they come. Closed, none has packets in flight.
TEST(TransportChoice, EachTransportAnswersWhatItDoes) {
  struct Case {
    TransportKind kind;
    bool highPriority, paced, acknowledges, resendsOnRequest;
  };
  const Case cases[] = {{{kNetModeNone}, false, false, false, false},
                        {{kNetModeIP}, true, true, false, true},
                        {{kNetModeIP, true}, true, true, true, false},
                        {{kNetModeT1E1}, false, false, false, false},
                        {{kNetModeASI}, false, false, false, false}};
  for (const Case& c : cases) {
    const std::unique_ptr<Transport> t = MakeTransport(c.kind);
    SCOPED_TRACE(t->Status().name);
    EXPECT_EQ(t->HighPrioritySender(), c.highPriority);
    EXPECT_EQ(t->PacedBySender(), c.paced);
    EXPECT_EQ(t->Acknowledges(), c.acknowledges);
    EXPECT_EQ(t->ResendsOnRequest(), c.resendsOnRequest);
    EXPECT_FALSE(t->HasPacketsInFlight());
  }
}

using TransportInterface = NetLayerTest;

TEST_F(TransportInterface, NetLayerOpensAndClosesTheTransportItIsGiven) {
  std::unique_ptr<Transport> made = MakeTransport({kNetModeNone});
  const Transport* const given = made.get();
  NET_LAYER_CONFIG config;
  ASSERT_EQ(Net_Layer_OpenForTest(std::move(made), config, {.holdSender = true}), 1);
  const std::shared_ptr<Transport> open = Net_Layer_OpenTransport();
  ASSERT_EQ(open.get(), given);
  EXPECT_TRUE(open->Status().open);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeNone);
  EXPECT_EQ(open->Status().packetOverhead, 0);
  Net_Layer_Close();
  EXPECT_FALSE(open->Status().open);  // closed by the close; held here, so not yet destroyed
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
}

// An empty transport that notes what the net layer does with it: its opening, its closes and its end.
struct TransportLife {
  int opens = 0, closes = 0, closesAtOnce = 0;
  bool destroyed = false;
};
class WatchedTransport final : public Transport {
 public:
  explicit WatchedTransport(TransportLife& life, bool opens = true) : life_(life), opens_(opens) {}
  ~WatchedTransport() override { life_.destroyed = true; }
  int Open(const NET_LAYER_CONFIG& config, std::string*) override {
    ++life_.opens;
    capacity_ = config.packetCapacity;
    return opens_ ? 1 : 0;
  }
  int Send(const uint8_t*, int length) override { return length; }
  void Close() override { ++life_.closes; }
  void CloseAtOnce() override { ++life_.closesAtOnce; }
  TransportStatus Status() const override {
    TransportStatus s;
    s.name = "watched";
    s.packetCapacity = capacity_;
    return s;
  }
  std::vector<SettledSetting> SettledSettings() const override { return {{"WatchedSetting", opens_ ? 1 : 2}}; }

 private:
  TransportLife& life_;
  const bool opens_;
  int32_t capacity_ = 0;
};

// The transport an opening is given belongs to its session: the close closes it and destroys it with
// the session, a failed opening too (after handing back what it settled on), and an opening over an
// open one ends the one before (at once when it is of the same class, as a transport's own reopening
// ends it; closed when another). A holder of the open transport keeps the closed object until it lets
// go.
TEST_F(TransportInterface, TheOpeningsSessionOwnsItsTransport) {
  NET_LAYER_CONFIG config;
  {
    TransportLife life;
    std::vector<SettledSetting> settled;
    ASSERT_EQ(Net_Layer_Open(std::make_unique<WatchedTransport>(life), config, &settled), 1);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_STREQ(settled[0].key, "WatchedSetting");
    EXPECT_EQ(settled[0].value, 1);
    EXPECT_EQ(life.opens, 1);
    EXPECT_FALSE(life.destroyed);
    Net_Layer_Close();
    EXPECT_EQ(life.closes, 1);
    EXPECT_TRUE(life.destroyed);
  }
  {
    TransportLife life;
    std::vector<SettledSetting> settled;
    EXPECT_EQ(Net_Layer_Open(std::make_unique<WatchedTransport>(life, false), config, &settled), 0);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].value, 2);
    EXPECT_EQ(life.closes, 1);
    EXPECT_TRUE(life.destroyed);
    EXPECT_EQ(Net_Layer_OpenTransport(), nullptr);
  }
  {
    TransportLife first, second;
    ASSERT_EQ(Net_Layer_Open(std::make_unique<WatchedTransport>(first), config), 1);
    ASSERT_EQ(Net_Layer_Open(std::make_unique<WatchedTransport>(second), config), 1);
    EXPECT_EQ(first.closesAtOnce, 1);
    EXPECT_EQ(first.closes, 0);
    EXPECT_TRUE(first.destroyed);
    EXPECT_FALSE(second.destroyed);
    ASSERT_EQ(Net_Layer_Open(MakeTransport({kNetModeNone}), config), 1);
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(second.closesAtOnce, 0);
    EXPECT_TRUE(second.destroyed);
    Net_Layer_Close();
  }
  {
    TransportLife life;
    ASSERT_EQ(Net_Layer_Open(std::make_unique<WatchedTransport>(life), config), 1);
    std::shared_ptr<Transport> held = Net_Layer_OpenTransport();
    Net_Layer_Close();
    EXPECT_EQ(life.closes, 1);
    EXPECT_FALSE(life.destroyed);
    EXPECT_STREQ(held->Status().name, "watched");
    held.reset();
    EXPECT_TRUE(life.destroyed);
  }
}

// A transport sends only between its opening and its close; the empty one discards what it is given
// as sent, so that a sender over it does not offer a packet for ever.
TEST_F(TransportInterface, SendTakesPacketsOnlyWhileOpen) {
  const uint8_t packet[12] = {1, 2, 3};
  EXPECT_EQ(MakeTransport({kNetModeNone})->Send(packet, sizeof packet), 0);
  ASSERT_EQ(Open(), 1);
  const std::shared_ptr<Transport> none = Net_Layer_OpenTransport();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Send(packet, sizeof packet), 12);
  Net_Layer_Close();
  EXPECT_EQ(none->Send(packet, sizeof packet), 0);
  for (int mode : {kNetModeT1E1, kNetModeASI})
    EXPECT_EQ(MakeTransport({mode})->Send(packet, sizeof packet), 0) << mode;
}

// The net layer asks the transport it opened, never a setting: whether the decoder answers (MPUDP; plain
// IP while the monitor hears its resend requests), whether it acknowledges, and whether the pace leaves
// room for resends beside the stream (plain IP with the monitor). "UseMPUDP" in the record changes none
// of it until a transport of the other kind opens. Closed, nothing is heard.
TEST_F(TransportInterface, TheNetLayerAsksTheTransportItOpened) {
  struct Case {
    TransportKind answers;
    int monitor;
    bool hears, acknowledges, resendRoom;
  };
  const Case cases[] = {{{kNetModeNone}, 1, false, false, false},
                        {{kNetModeIP}, 0, false, false, false},
                        {{kNetModeIP}, 1, true, false, true},
                        {{kNetModeIP, true}, 0, true, true, false},
                        {{kNetModeIP, true}, 1, true, true, false},
                        {{kNetModeT1E1}, 1, false, false, false},
                        {{kNetModeASI}, 1, false, false, false}};
  for (int useMpudp : {0, 1}) {
    WriteSettingInt("UseMPUDP", useMpudp);
    for (const Case& c : cases) {
      std::unique_ptr<Transport> t =
          MakeCapture([](const uint8_t*, int length) { return length; }, nullptr, MakeTransport(c.answers));
      const Transport* const given = t.get();
      SCOPED_TRACE(std::string(MakeTransport(c.answers)->Status().name) + " monitor " + std::to_string(c.monitor) +
                   " UseMPUDP " + std::to_string(useMpudp));
      // The opening reads "Enable IP Monitor" from the record it opens with.
      AmendEncoderConfig([&](EncoderConfig& r) { r.EnableIPMonitor = c.monitor; });
      NET_LAYER_CONFIG config;
      ASSERT_EQ(Net_Layer_OpenForTest(std::move(t), config, {.holdSender = true}), 1);
      EXPECT_EQ(Net_Layer_OpenTransport().get(), given);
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
  NET_LAYER_CONFIG config;
  ASSERT_EQ(Net_Layer_OpenForTest(MakeTransport({kNetModeNone}), config, {.holdSender = true}), 1);
  const std::shared_ptr<Transport> none = Net_Layer_OpenTransport();
  EXPECT_TRUE(none->Status().open);
  // T1/E1 does not open here (no lines); what matters is the close before.
  Net_Layer_OpenForTest(MakeCapture([](const uint8_t*, int length) { return length; }, MakeTransport({kNetModeT1E1})),
                 config, {.holdSender = true});
  EXPECT_FALSE(none->Status().open);
  Net_Layer_Close();
}
