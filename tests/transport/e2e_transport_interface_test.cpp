// The IP transport as the restart picks it: made for the opening from the kind the setting names and
// opened through the net layer, it reports itself open with its overhead, its Send puts the packet on
// the wire as it stands, and the net layer's close closes it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/transport.h"

using namespace qmtest;

using TransportInterfaceIp = IpTransportTest;

TEST_F(TransportInterfaceIp, PlainIpOpensSendsAndCloses) {
  UdpEndpoint decoder;
  ASSERT_TRUE(decoder.ok());
  WriteSettingInt("UseMPUDP", 0);
  EncoderConfig record;
  record.Network = 0;
  record.UseMPUDP = 0;
  NET_LAYER_CONFIG config;
  snprintf(config.decoderIP, sizeof config.decoderIP, "127.0.0.1");
  config.decoderPort = decoder.port();
  ASSERT_EQ(Net_Layer_Open(MakeTransport(TransportKindFor(record)), config), 1);
  // Held: the object stays for the questions below after the close.
  const std::shared_ptr<Transport> open = Net_Layer_OpenTransport();
  ASSERT_NE(open, nullptr);
  Transport& ip = *open;
  const TransportStatus s = ip.Status();
  EXPECT_TRUE(s.open);
  EXPECT_STREQ(s.name, "IP");
  EXPECT_EQ(s.mode, kNetModeIP);
  EXPECT_EQ(s.packetOverhead, 28);
  EXPECT_EQ(Net_Layer_PacketOverhead(), 28 + 8);  // the net layer adds the stream-packet header

  const std::vector<uint8_t> packet = MakePacket(7, 100);
  EXPECT_EQ(ip.Send(packet.data(), static_cast<int>(packet.size())), static_cast<int>(packet.size()));
  Datagram d;
  bool found = false;
  while (!found && decoder.Receive(&d, 5000)) found = d.bytes == packet;
  EXPECT_TRUE(found);

  Net_Layer_Close();
  EXPECT_FALSE(ip.Status().open);
  EXPECT_EQ(ip.Send(packet.data(), static_cast<int>(packet.size())), 0);  // closed: nothing leaves
}
