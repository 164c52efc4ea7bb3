// The one place that picks a transport: the "Network" setting to a mode, a mode to its Transport, and
// the empty transport's opening and closing through the net layer.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/net_layer_fixture.h"
#include "transport/net_layer.h"
#include "transport/transport.h"

using namespace qmtest;

TEST(TransportChoice, NetworkSettingNamesItsTransport) {
  struct Case {
    int network;
    int mode;
    const char* name;
  };
  // Before the IP transport opens it reports the plain transport; "UseMPUDP" decides at its opening.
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

using TransportInterface = NetLayerTest;

TEST_F(TransportInterface, NetLayerOpensAndClosesTheTransportItIsGiven) {
  Transport& none = TransportForMode(kNetModeNone);
  NET_LAYER_CONFIG config;
  ASSERT_EQ(Net_Layer_Open(none, config), 1);
  EXPECT_TRUE(none.Status().open);
  EXPECT_EQ(gTransportMode.load(), kNetModeNone);
  EXPECT_EQ(none.Status().packetOverhead, 0);
  Net_Layer_Close();
  EXPECT_FALSE(none.Status().open);
  EXPECT_EQ(gTransportMode.load(), kNetModeClosed);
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
