// The MPUDP receiver (transport/mpudp_receiver, the one tools/mpudp_receive runs) listening on every
// address of the host: it answers each datagram from the address the datagram was sent to, which is
// the only source the encoder takes acknowledgements from. A flow of this host sends from an address
// of its own (here 127.0.0.2) to the decoder address (127.0.0.1 or 127.0.0.3); a reply whose source
// the kernel picked would come from another address (for 127.0.0.2 the loopback's 127.0.0.1), and the
// encoder would drop it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_receiver.h"

using namespace qmtest;

namespace {

std::string Dotted(in_addr a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// A data packet of form 0xF6 with id `id`, carrying a stream packet with sequence number `seq`.
std::vector<uint8_t> DataPacket(uint16_t id, uint16_t seq) {
  std::vector<uint8_t> p(13 + 8 + 20, 0x5A);
  p[0] = static_cast<uint8_t>(id);
  p[1] = static_cast<uint8_t>(id >> 8);
  p[2] = 1;
  p[3] = 0xF6;
  p[4] = 0;
  for (int i = 5; i < 13; i++) p[i] = static_cast<uint8_t>(i);  // a send time: not a probe
  p[13] = static_cast<uint8_t>(seq);
  p[14] = static_cast<uint8_t>(seq >> 8);
  return p;
}

TEST(MpudpReceiver, AnswersEveryDatagramFromTheAddressItWasSentTo) {
  struct Case {
    const char* decoder;  // where the flow sends
    int batchIds;         // 1: an 8-byte acknowledgement each; more: gathered ones
  } cases[] = {{"127.0.0.1", 1}, {"127.0.0.3", 1}, {"127.0.0.3", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.decoder) + " batch " + std::to_string(c.batchIds));
    MpudpReceiver rx;
    ASSERT_TRUE(rx.Start("0.0.0.0", 0, c.batchIds, nullptr)) << rx.Error();
    UdpEndpoint flow("127.0.0.2");
    ASSERT_TRUE(flow.ok());
    const sockaddr_in to = LoopbackAddress(c.decoder, rx.Port());
    for (uint16_t id = 0; id < 4; id++) {
      const std::vector<uint8_t> p = DataPacket(id, static_cast<uint16_t>(100 + id));
      ASSERT_EQ(sendto(flow.fd(), p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(p.size()));
    }
    // Every id acknowledged, each answer from the decoder address.
    std::vector<bool> acked(4, false);
    Datagram d;
    while (!(acked[0] && acked[1] && acked[2] && acked[3])) {
      ASSERT_TRUE(flow.Receive(&d, 20000)) << "no acknowledgement";
      ASSERT_GE(d.bytes.size(), 8u);
      EXPECT_EQ(Dotted(d.from.sin_addr), c.decoder);
      EXPECT_EQ(ntohs(d.from.sin_port), rx.Port());
      std::vector<uint16_t> ids = {static_cast<uint16_t>(d.bytes[0] | (d.bytes[1] << 8))};
      for (size_t k = 0; d.bytes.size() > 8 && k < d.bytes[8]; k++)
        ids.push_back(static_cast<uint16_t>(d.bytes[9 + 2 * k] | (d.bytes[10 + 2 * k] << 8)));
      for (uint16_t id : ids) {
        ASSERT_LT(id, 4);
        acked[id] = true;
      }
    }
    // A reset request to the flow leaves from the same address.
    rx.SendReset(LoopbackAddress("127.0.0.2", flow.port()));
    ASSERT_TRUE(flow.Receive(&d, 20000));
    EXPECT_EQ(d.bytes.size(), 5u);
    EXPECT_EQ(Dotted(d.from.sin_addr), c.decoder);
  }
}

TEST(MpudpReceiver, AStartThatCannotListenSaysWhy) {
  struct Case {
    const char* ip;
    const char* why;
  } cases[] = {{"not-an-address", "not an IPv4 address"}, {"192.0.2.77", "bind"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    MpudpReceiver rx;
    EXPECT_FALSE(rx.Start(c.ip, 0, 1, nullptr));
    EXPECT_NE(rx.Error().find(c.why), std::string::npos) << rx.Error();
  }
  // A port already taken.
  MpudpReceiver first, second;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, 1, nullptr));
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), 1, nullptr));
  EXPECT_NE(second.Error().find("Address already in use"), std::string::npos) << second.Error();
}

}  // namespace
