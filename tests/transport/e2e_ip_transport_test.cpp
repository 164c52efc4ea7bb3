// The plain IP transport on loopback: local address choice, packet capacity, the three multiplex
// modes, multicast time-to-live, the busy source port, and TCP framing and connection loss. Local
// addresses are injected (127.0.0.2 and up); every port is ephemeral.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "platform/sync.h"
#include "platform/test_access.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/transport_links.h"
#include "transport/transport.h"
#include "transport/test_access.h"

using namespace qmtest;

namespace {

std::vector<std::string> gStatusLines;
void RecordStatusLine(int line, const char* text) {
  gStatusLines.push_back(std::to_string(line) + ":" + text);
}

class IpTransportTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    SetAddresses({"127.0.0.2", "127.0.0.3"});
    gIpLocalPortBase.store(FreeUdpPort());
    AmendEncoderConfig([&](EncoderConfig& s) { s.TTL = 175; });
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gStatusLines.clear();
    SetTransportLink(&TransportLinks::statusLine, RecordStatusLine);
  }
  void TearDown() override {
    IP_Close(link_);
    Net_Layer_Close();
    SetTransportLink(&TransportLinks::statusLine, nullptr);
    platform::SetLocalIPv4AddressesForTest(nullptr);
  }
  void SetAddresses(std::vector<std::string> list) {
    addresses_ = std::move(list);
    platform::SetLocalIPv4AddressesForTest(&addresses_);
  }
  // Opens as an opening with the spreading multiplex_ does, and sends as its transport does.
  int Init(const char* decoder, const char* decoder2, int port, int fecMode = 0) {
    return IP_Init(link_, decoder, decoder2, port, fecMode, multiplex_);
  }
  int Send(const std::vector<uint8_t>& p) {
    return IP_SendPacket(link_, p.data(), static_cast<int>(p.size()), multiplex_);
  }
  // The session the sends are counted off in: the net layer opened over the empty transport, with no
  // sender to take the packets.
  std::shared_ptr<transport::NetSession> OpenCountingSession() {
    NET_LAYER_CONFIG config;
    EXPECT_EQ(Net_Layer_InitForTest(kNetModeNone, config, {.holdSender = true}), 1);
    return Net_Layer_OpenSessionForTest();
  }
  int multiplex_ = 2;  // the first decoder only
  static uint16_t SeqOf(const Datagram& d) { return static_cast<uint16_t>(d.bytes[0] | (d.bytes[1] << 8)); }

  std::vector<std::string> addresses_;
  IpLink link_;  // the opening under test
};

TEST_F(IpTransportTest, PacketCapacityFollowsPackSizeAndFec) {
  struct Case {
    int packSize, fec, capacity;
  } cases[] = {{1392, 0, 1356}, {1392, 1, 1342}, {1392, 2, 1340}, {1400, 0, 1356}, {1024, 0, 988}};
  UdpEndpoint decoder;
  for (const Case& c : cases) {
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = c.packSize; });
    ASSERT_EQ(Init("127.0.0.1", "", decoder.port(), c.fec), 1);
    EXPECT_EQ(IP_PacketCapacity(link_), c.capacity) << c.packSize << " fec " << c.fec;
    EXPECT_EQ(Net_Layer_CapacityForPackSize(c.packSize, c.fec), c.capacity);
    IP_Close(link_);
  }
}

// A host with no address but the loopback reaches a decoder on itself, from the loopback; a decoder
// elsewhere (or an address that is none) is not reached, and the reason is kept for the status line.
TEST_F(IpTransportTest, AHostWithOnlyLoopbackReachesALoopbackDecoderOnly) {
  UdpEndpoint decoder;
  for (const std::vector<std::string>& list : {std::vector<std::string>{}, std::vector<std::string>{"127.0.0.1"}}) {
    SetAddresses(list);
    ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1) << list.size();
    EXPECT_EQ(IP_LocalAddress(link_, 0), "127.0.0.1");
    EXPECT_EQ(IP_OpenFailure(link_), "");
    const std::vector<uint8_t> p = MakePacket(3, 100);
    ASSERT_EQ(Send(p), 108);
    Datagram d;
    ASSERT_TRUE(decoder.Receive(&d, 20000));
    EXPECT_EQ(d.bytes, p);
    IP_Close(link_);
  }
  const struct {
    const char* decoder;
    const char* why;
  } refused[] = {
      {"10.1.2.3", "this host has no IPv4 address but loopback to send to decoder 10.1.2.3 from"},
      {"0.0.0.01", "bad decoder address 0.0.0.01 (not an IPv4 address a.b.c.d)"},
  };
  for (const auto& r : refused) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Init(r.decoder, "", decoder.port()), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(link_.socket[0].load(), 0);
    EXPECT_EQ(IP_LocalAddress(link_, 0), "");
    EXPECT_EQ(gStatusLines.back(), "2:NO IP address");
    EXPECT_EQ(IP_OpenFailure(link_), r.why);
  }
  EXPECT_EQ(GetLocalIPCount(), 1);
  EXPECT_EQ(GetEncoderIP(0), "N/A");
}

TEST_F(IpTransportTest, LocalAddressesAreChosenInListOrder) {
  struct Case {
    std::vector<std::string> list;
    const char* second;  // second decoder address
    const char* ip1;
    const char* ip2;
  } cases[] = {
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "", "127.0.0.2", ""},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "127.0.0.1", "127.0.0.2", "127.0.0.3"},
      // The second interface may be 127.0.0.1; only the first skips it.
      {{"127.0.0.2", "127.0.0.1"}, "127.0.0.1", "127.0.0.2", "127.0.0.1"},
      {{"127.0.0.3"}, "127.0.0.1", "127.0.0.3", ""},
  };
  UdpEndpoint decoder;
  for (const Case& c : cases) {
    SetAddresses(c.list);
    ASSERT_EQ(Init("127.0.0.1", c.second, decoder.port()), 1);
    EXPECT_EQ(IP_LocalAddress(link_, 0), c.ip1);
    EXPECT_EQ(IP_LocalAddress(link_, 1), c.ip2);
    EXPECT_EQ(GetEncoderIP(0), c.ip1);
    EXPECT_EQ(GetLocalIPCount(), static_cast<int>(c.list.size()));
    IP_Close(link_);
  }
  EXPECT_EQ(gStatusLines[0], "1:Starting");
  EXPECT_EQ(gStatusLines[1], "2:IP protocol");
  bool dual = false;
  for (const std::string& s : gStatusLines) dual |= s == "1:dual-IP: 127.0.0.2,127.0.0.3";
  EXPECT_TRUE(dual);
  // With no transport open the display shows what an opening would choose: the first address that is
  // not 127.0.0.1, for the second interface the one listed after it, when there is one.
  const struct {
    std::vector<std::string> list;
    const char* first;
    const char* second;
  } shown[] = {{{"127.0.0.1", "127.0.0.9"}, "127.0.0.9", "127.0.0.9"},
               {{"127.0.0.1", "127.0.0.9", "127.0.0.8"}, "127.0.0.9", "127.0.0.8"},
               {{"127.0.0.1"}, "N/A", "N/A"}};
  for (const auto& c : shown) {
    SetAddresses(c.list);
    EXPECT_EQ(GetEncoderIP(0), c.first) << c.list.size();
    EXPECT_EQ(GetEncoderIP(1), c.second) << c.list.size();
  }
}

// The displays ask the open transport for the local address it chose and the time it last sent; once it
// is closed they show what an opening would choose (here none: a host with only the loopback) and no
// send.
TEST_F(IpTransportTest, TheDisplaysAskTheOpenTransportAndShowWhatAnOpeningWouldChooseOnceClosed) {
  UdpEndpoint decoder;
  SetAddresses({"127.0.0.1"});
  NET_LAYER_CONFIG config;
  snprintf(config.decoderIP, sizeof config.decoderIP, "127.0.0.1");
  config.decoderPort = decoder.port();
  std::unique_ptr<Transport> made = MakeTransport({kNetModeIP});
  const Transport* const given = made.get();
  ASSERT_EQ(Net_Layer_Open(std::move(made), config), 1);
  // Held, as the displays hold it while they ask: the object outlives the close below.
  const std::shared_ptr<Transport> open = Net_Layer_OpenTransport();
  ASSERT_EQ(open.get(), given);
  Transport& ip = *open;
  EXPECT_EQ(GetEncoderIP(0), "127.0.0.1");  // the loopback the opening chose
  EXPECT_EQ(ip.LocalAddress(0), "127.0.0.1");
  EXPECT_EQ(ip.LocalAddress(1), "");
  const uint32_t before = GetTimeMs();
  const std::vector<uint8_t> p = MakePacket(9, 200);
  ASSERT_EQ(ip.Send(p.data(), static_cast<int>(p.size())), 208);
  EXPECT_LT(ip.LastSendMs() - before, 1000u);
  Datagram d;
  ASSERT_TRUE(decoder.Receive(&d, 20000));
  Net_Layer_Close();
  EXPECT_EQ(GetEncoderIP(0), "N/A");
  EXPECT_EQ(ip.LocalAddress(0), "");
  EXPECT_EQ(ip.LastSendMs(), 0u);
  EXPECT_EQ(OpenIpLinkForTest(), nullptr);
}

TEST_F(IpTransportTest, UdpSendsOnePacketPerDatagramFromThePortBaseAndAccounts) {
  UdpEndpoint decoder;
  const int base = gIpLocalPortBase.load();
  const std::shared_ptr<transport::NetSession> session = OpenCountingSession();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  session->waitingBytes.store(10000);
  std::vector<uint8_t> p = MakePacket(7, 1356);
  uint32_t before = GetTimeMs();
  EXPECT_EQ(Send(p), 1364);
  EXPECT_EQ(session->waitingBytes.load(), 10000 - 1364);
  EXPECT_GE(link_.lastSendMs.load() - before, 0u);
  EXPECT_LT(link_.lastSendMs.load() - before, 1000u);
  Datagram d;
  ASSERT_TRUE(decoder.Receive(&d, 20000));
  EXPECT_EQ(d.bytes, p);
  EXPECT_EQ(ntohs(d.from.sin_port), base);
}

TEST_F(IpTransportTest, BusyPortFallsBackToAnyAndTheNextOpeningTriesTheNextPort) {
  UdpEndpoint decoder;
  UdpEndpoint blocker("0.0.0.0", 0);  // holds the port without address reuse
  gIpLocalPortBase.store(blocker.port());
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  EXPECT_EQ(gIpLocalPortBase.load(), blocker.port() + 1);
  ASSERT_EQ(Send(MakePacket(1, 100)), 108);
  Datagram d;
  ASSERT_TRUE(decoder.Receive(&d, 20000));
  EXPECT_NE(ntohs(d.from.sin_port), blocker.port());
  IP_Close(link_);
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  ASSERT_EQ(Send(MakePacket(2, 100)), 108);
  ASSERT_TRUE(decoder.Receive(&d, 20000));
  if (ntohs(d.from.sin_port) != blocker.port() + 1) {
    // Someone else may hold the next port by now; then the opening moved on once more.
    EXPECT_EQ(gIpLocalPortBase.load(), blocker.port() + 2);
  }
}

// Two decoders share the port on different loopback addresses.
struct TwoDecoders {
  uint16_t port = 0;
  std::unique_ptr<UdpEndpoint> first, second;
  TwoDecoders() {
    for (int attempt = 0; attempt < 20; attempt++) {
      first = std::make_unique<UdpEndpoint>("127.0.0.1", 0);
      second = std::make_unique<UdpEndpoint>("127.0.0.4", first->port());
      if (second->ok()) break;
    }
    port = first->port();
  }
};

TEST_F(IpTransportTest, AlternateModeStartsWithTheSecondDecoder) {
  TwoDecoders dec;
  multiplex_ = 1;
  ASSERT_EQ(Init("127.0.0.1", "127.0.0.4", dec.port), 1);
  ASSERT_NE(link_.socket[1].load(), 0);
  for (uint16_t s = 0; s < 8; s++) ASSERT_EQ(Send(MakePacket(s, 200)), 208);
  std::vector<Datagram> a = dec.first->ReceiveCount(4), b = dec.second->ReceiveCount(4);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(SeqOf(b[i]), 2 * i);
    EXPECT_EQ(SeqOf(a[i]), 2 * i + 1);
  }
}

TEST_F(IpTransportTest, DuplicateModeSendsEachPacketToBothSecondDecoderFirstAccountedOnce) {
  // One socket listens on every address, so its queue shows the order in which the two copies left.
  UdpEndpoint both("0.0.0.0", 0);
  ASSERT_TRUE(both.ok());
  multiplex_ = 0;
  const std::shared_ptr<transport::NetSession> session = OpenCountingSession();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(Init("127.0.0.1", "127.0.0.4", both.port()), 1);
  session->waitingBytes.store(0);
  for (uint16_t s = 0; s < 5; s++) ASSERT_EQ(Send(MakePacket(s, 300)), 308);
  EXPECT_EQ(session->waitingBytes.load(), -5 * 308);
  std::vector<Datagram> got = both.ReceiveCount(10);
  ASSERT_EQ(got.size(), 10u);
  for (int i = 0; i < 5; i++) {
    const Datagram& second = got[2 * i];
    const Datagram& first = got[2 * i + 1];
    char to2[INET_ADDRSTRLEN], to1[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &second.to, to2, sizeof to2);
    inet_ntop(AF_INET, &first.to, to1, sizeof to1);
    EXPECT_STREQ(to2, "127.0.0.4") << "packet " << i << " reached decoder 1 first";
    EXPECT_STREQ(to1, "127.0.0.1") << "packet " << i;
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_EQ(SeqOf(first), i);
  }
}

TEST_F(IpTransportTest, FirstOnlyModeIgnoresTheSecondDecoder) {
  TwoDecoders dec;
  multiplex_ = 2;
  ASSERT_EQ(Init("127.0.0.1", "127.0.0.4", dec.port), 1);
  EXPECT_EQ(link_.socket[1].load(), 0);
  for (uint16_t s = 0; s < 3; s++) ASSERT_EQ(Send(MakePacket(s, 50)), 58);
  EXPECT_EQ(dec.first->ReceiveCount(3).size(), 3u);
  EXPECT_EQ(dec.second->Drain(50).size(), 0u);
}

TEST_F(IpTransportTest, MulticastLeavesFromTheChosenInterfaceWithTheConfiguredTtl) {
  const char* group = "239.255.77.13";
  UdpEndpoint decoder("0.0.0.0", 0);
  ASSERT_TRUE(decoder.Join(group, "127.0.0.1"));
  AmendEncoderConfig([&](EncoderConfig& s) { s.TTL = 3; });
  ASSERT_EQ(Init(group, "", decoder.port()), 1);
  std::vector<uint8_t> p = MakePacket(9, 500);
  ASSERT_EQ(Send(p), 508);
  Datagram d;
  ASSERT_TRUE(decoder.Receive(&d, 20000));
  EXPECT_EQ(d.bytes, p);
  EXPECT_EQ(d.ttl, 3);
  char from[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &d.from.sin_addr, from, sizeof from);
  EXPECT_STREQ(from, "127.0.0.2");
}

class IpTcpTest : public IpTransportTest {
 protected:
  void SetUp() override {
    IpTransportTest::SetUp();
    WriteSettingInt("TCP", 1);
  }
};

TEST_F(IpTcpTest, EachPacketIsPrecededByItsLengthLowByteFirst) {
  TcpListener decoder;
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  EXPECT_EQ(link_.useTcp, true);
  int conn = decoder.Accept();
  ASSERT_GE(conn, 0);
  std::vector<uint8_t> p = MakePacket(3, 1356);
  ASSERT_EQ(Send(p), 1364);
  std::vector<uint8_t> got(1366);
  size_t have = 0;
  while (have < got.size()) {
    ssize_t n = recv(conn, got.data() + have, got.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got[0], 0x54);
  EXPECT_EQ(got[1], 0x05);
  EXPECT_TRUE(std::equal(p.begin(), p.end(), got.begin() + 2));
}

TEST_F(IpTcpTest, FramingStaysIntactUnderASlowReader) {
  TcpListener decoder;
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  int conn = decoder.Accept(4096);
  ASSERT_GE(conn, 0);
  const int kPackets = 300;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < kPackets; i++) sent.push_back(MakePacket(static_cast<uint16_t>(i), 1 + (i * 397) % 1356));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (auto& p : sent) EXPECT_EQ(Send(p), static_cast<int>(p.size()));
    done = true;
  });
  // Reads in small, irregular pieces with pauses, so sends are cut short again and again.
  ReferenceReceiver rx;
  std::vector<uint8_t> buf(700);
  int64_t total = 0, expected = 0;
  for (auto& p : sent) expected += static_cast<int64_t>(p.size()) + 2;
  for (int i = 0; total < expected; i++) {
    ssize_t n = recv(conn, buf.data(), 1 + (i * 131) % buf.size(), 0);
    ASSERT_GT(n, 0);
    rx.FeedFramed(buf.data(), static_cast<size_t>(n));
    total += n;
    if (i % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();
  EXPECT_TRUE(done);
  std::vector<RxPacket> got = rx.Arrivals();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(got[i].bytes, sent[i]) << i;
  EXPECT_EQ(rx.Stats().malformed, 0);
}

TEST_F(IpTcpTest, ALostConnectionDropsPacketsAndAsksForARestart) {
  TcpListener decoder;
  ASSERT_EQ(Init("127.0.0.1", "", decoder.port()), 1);
  ASSERT_GE(decoder.Accept(), 0);
  gRestartPending.store(0);
  decoder.CloseConn();
  // The receive thread sees the end of the connection; sends then fail or are dropped, never block.
  std::vector<uint8_t> p = MakePacket(1, 1000);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; i++) EXPECT_EQ(Send(p), 1008);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  for (int i = 0; i < 2000 && gRestartPending.load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gRestartPending.load(), 1);
  gRestartPending.store(0);
}

// A decoder that starts listening after the encoder: the opening succeeds, the packets meanwhile are
// dropped (taken, so the sender goes on), the receive thread tries the connection again until the
// decoder accepts, and from then on the packets reach it whole.
TEST_F(IpTcpTest, ADecoderThatListensLateIsConnectedWhenItDoes) {
  uint16_t port;
  {
    TcpListener gone;
    port = gone.port();
  }
  ASSERT_EQ(Init("127.0.0.1", "", port), 1);
  EXPECT_EQ(link_.socket[0].load(), 0);
  const std::vector<uint8_t> early = MakePacket(1, 500);
  for (int i = 0; i < 20; i++) EXPECT_EQ(Send(early), 508);

  TcpListener decoder(port);
  const int conn = decoder.Accept(0, 30000);
  ASSERT_GE(conn, 0) << "the encoder never tried again";
  // The connection is handed to the send hook right after the decoder accepted it.
  for (int i = 0; i < 3000 && link_.socket[0].load() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(link_.socket[0].load(), 0);
  ReferenceReceiver rx;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 5; i++) {
    sent.push_back(MakePacket(static_cast<uint16_t>(100 + i), 700 + i));
    EXPECT_EQ(Send(sent.back()), static_cast<int>(sent.back().size()));
  }
  std::vector<uint8_t> buf(4096);
  while (rx.Arrivals().size() < sent.size()) {
    pollfd p{conn, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    const ssize_t n = recv(conn, buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    rx.FeedFramed(buf.data(), static_cast<size_t>(n));
  }
  const std::vector<RxPacket> got = rx.Arrivals();
  ASSERT_EQ(got.size(), sent.size());  // nothing of what was dropped before the connection
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(got[i].bytes, sent[i]) << i;
}

// Whether a TCP opening's packets reach no decoder, for each spreading and each set of decoders that
// listen at the opening (the first at 127.0.0.1, the second at 127.0.0.4, on one port): the packets
// reach one as long as a decoder they go to is connected; the second counts only when the spreading
// uses it.
TEST_F(IpTcpTest, NoDecoderConnectedOnlyWhileEveryDecoderThePacketsGoToIsNotConnected) {
  struct Case {
    int multiplex;
    bool firstListens, secondListens;
  };
  for (const Case c : {Case{2, false, false}, Case{2, true, false}, Case{2, false, true}, Case{0, false, false},
                       Case{0, true, false}, Case{0, false, true}, Case{0, true, true}, Case{1, false, false},
                       Case{1, false, true}, Case{1, true, false}}) {
    SCOPED_TRACE("multiplex " + std::to_string(c.multiplex) + ", first " + std::to_string(c.firstListens) +
                 ", second " + std::to_string(c.secondListens));
    uint16_t port;
    {
      TcpListener gone;
      port = gone.port();
    }
    std::unique_ptr<TcpListener> first, second;
    if (c.firstListens) first = std::make_unique<TcpListener>(port);
    if (c.secondListens) second = std::make_unique<TcpListener>(port, "127.0.0.4");
    multiplex_ = c.multiplex;
    ASSERT_EQ(Init("127.0.0.1", "127.0.0.4", port), 1);
    const bool secondUsed = c.multiplex != 2;
    EXPECT_EQ(IP_NoDecoderConnected(link_, multiplex_), !c.firstListens && !(secondUsed && c.secondListens));
    IP_Close(link_);
  }
  multiplex_ = 2;
}

// A decoder that did not accept at the opening: no decoder is connected until it accepts, and again
// once its connection is lost. Over UDP a decoder is never awaited.
TEST_F(IpTcpTest, NoDecoderConnectedUntilTheAwaitedDecoderAcceptsAndAgainOnceItsConnectionIsLost) {
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  uint16_t port;
  {
    TcpListener gone;
    port = gone.port();
  }
  ASSERT_EQ(Init("127.0.0.1", "", port), 1);
  EXPECT_TRUE(IP_NoDecoderConnected(link_, multiplex_));
  TcpListener decoder(port);
  ASSERT_GE(decoder.Accept(0, 30000), 0) << "the encoder never tried again";
  EXPECT_TRUE(waitFor([&] { return !IP_NoDecoderConnected(link_, multiplex_); }));
  gRestartPending.store(0);
  decoder.CloseConn();
  EXPECT_TRUE(waitFor([&] { return IP_NoDecoderConnected(link_, multiplex_); }));
  EXPECT_EQ(gRestartPending.exchange(0), 1);
  IP_Close(link_);

  WriteSettingInt("TCP", 0);
  ASSERT_EQ(Init("127.0.0.1", "", port), 1);
  EXPECT_FALSE(IP_NoDecoderConnected(link_, multiplex_));
}

TEST_F(IpTcpTest, DecoderThatNeverAcceptsHoldsTheOpeningOnlyForTheConnectTimeLimitAndTheCloseNotAtAll) {
  // A listener whose accept queue is full drops further connection requests, so a connect to it
  // waits as for a decoder that does not answer.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = LoopbackAddress("127.0.0.1", 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; i++) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  usleep(50000);
  link_.tcpConnectTimeoutMs.store(300);
  const uint64_t t0 = platform::MonotonicNs();
  EXPECT_EQ(Init("127.0.0.1", "", ntohs(a.sin_port)), 1);
  const double ms = static_cast<double>(platform::MonotonicNs() - t0) / 1e6;
  EXPECT_GE(ms, 250.0);
  EXPECT_LT(ms, 2000.0);
  EXPECT_EQ(link_.socket[0].load(), 0);
  // The tries go on in the receive thread, each waiting up to the time limit; a close in the middle
  // of one does not wait for its end. (The next try starts a second after the opening: the close
  // comes later than that, within a try of two minutes, unless the machine stalls.)
  link_.tcpConnectTimeoutMs.store(120000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const uint64_t t1 = platform::MonotonicNs();
  IP_Close(link_);
  EXPECT_LT(static_cast<double>(platform::MonotonicNs() - t1) / 1e6, 30000.0);
  link_.tcpConnectTimeoutMs.store(5000);
  EXPECT_EQ(link_.socket[0].load(), 0);
  for (int c : fillers) close(c);
  close(listener);
}

}  // namespace
