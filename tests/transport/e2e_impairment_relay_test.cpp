// The impairment relay is a fixture the transport tests trust for loss and reordering: check that it
// drops, duplicates, reorders and returns the back channel as configured, and the same way for a seed.
#include "tests/support/impairment_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"

namespace {

struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    int big = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~Udp() { close(fd); }
  void SendTo(uint16_t p, uint32_t value) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p);
    sendto(fd, &value, sizeof value, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Receives 4-byte values until `count` came (or 20 s passed: a hung test).
  std::vector<uint32_t> ReceiveCount(size_t count) {
    std::vector<uint32_t> out;
    while (out.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return out;
      uint32_t v = 0;
      if (recv(fd, &v, sizeof v, 0) == 4) out.push_back(v);
    }
    return out;
  }
  // Receives 4-byte values until nothing comes for quietMs.
  std::vector<uint32_t> Drain(int quietMs, sockaddr_in* from = nullptr) {
    std::vector<uint32_t> out;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return out;
      uint32_t v = 0;
      socklen_t len = sizeof(sockaddr_in);
      sockaddr_in src{};
      if (recvfrom(fd, &v, sizeof v, 0, reinterpret_cast<sockaddr*>(&src), &len) == 4) out.push_back(v);
      if (from) *from = src;
    }
  }
};

using qmtest::WaitUntil;

// Sends count values through the relay, 50 at a time once the relay has taken the ones before (so no
// socket buffer overflows on a slow machine), and returns what reached the target: everything the
// relay forwarded.
std::vector<uint32_t> RunThrough(const qmtest::ImpairmentConfig& cfg, int count) {
  Udp sender, target;
  qmtest::ImpairmentRelay relay;
  EXPECT_TRUE(relay.Start(cfg, target.port));
  for (int i = 0; i < count; i++) {
    sender.SendTo(relay.Port(), static_cast<uint32_t>(i));
    if (i % 50 == 49 || i == count - 1) {
      EXPECT_TRUE(WaitUntil([&] { return relay.Counts().received >= static_cast<uint64_t>(i + 1); }, 20000));
    }
  }
  // Held and delayed datagrams leave within 20 ms of the relay's clock; wait for all of them.
  EXPECT_TRUE(WaitUntil([&] {
    qmtest::ImpairmentCounts c = relay.Counts();
    return c.forwarded == c.received - c.dropped + c.duplicated;
  }, 20000));
  return target.ReceiveCount(static_cast<size_t>(relay.Counts().forwarded));
}

}  // namespace

TEST(ImpairmentRelay, PassesEverythingInOrderWithoutImpairment) {
  std::vector<uint32_t> got = RunThrough({}, 500);
  ASSERT_EQ(got.size(), 500u);
  for (uint32_t i = 0; i < 500; i++) EXPECT_EQ(got[i], i);
}

TEST(ImpairmentRelay, SeededLossIsNearTheRateAndRepeatsForTheSameSeed) {
  qmtest::ImpairmentConfig cfg;
  cfg.seed = 42;
  cfg.dropRate = 0.03;
  std::vector<uint32_t> a = RunThrough(cfg, 2000);
  std::vector<uint32_t> b = RunThrough(cfg, 2000);
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 1880u);
  EXPECT_LT(a.size(), 1980u);
}

TEST(ImpairmentRelay, DuplicatesAndReordersWithoutLosingAnything) {
  qmtest::ImpairmentConfig cfg;
  cfg.seed = 7;
  cfg.duplicateRate = 0.05;
  cfg.reorderRate = 0.05;
  std::vector<uint32_t> got = RunThrough(cfg, 1000);
  std::vector<int> seen(1000, 0);
  int outOfOrder = 0;
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_LT(got[i], 1000u);
    seen[got[i]]++;
    if (i > 0 && got[i] < got[i - 1]) outOfOrder++;
  }
  for (int s : seen) EXPECT_GE(s, 1);
  EXPECT_GT(got.size(), 1010u);
  EXPECT_GT(outOfOrder, 10);
}

TEST(ImpairmentRelay, FilterDropsChosenDatagramsAndBackChannelReturnsToSender) {
  Udp sender, target;
  qmtest::ImpairmentConfig cfg;
  cfg.dropFilter = [](const uint8_t*, size_t, uint64_t index) { return index % 2 == 1; };
  cfg.delayMs = 30;
  qmtest::ImpairmentRelay relay;
  ASSERT_TRUE(relay.Start(cfg, target.port));
  for (uint32_t i = 0; i < 6; i++) sender.SendTo(relay.Port(), i);
  sockaddr_in from{};
  ASSERT_TRUE(WaitUntil([&] { return relay.Counts().forwarded == 3; }, 20000));
  EXPECT_EQ(target.Drain(200, &from), (std::vector<uint32_t>{0, 2, 4}));
  // The target answers the relay; the answer reaches the original sender.
  uint32_t answer = 0xABCD;
  sendto(target.fd, &answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ASSERT_TRUE(WaitUntil([&] { return relay.Counts().returned == 1; }, 20000));
  EXPECT_EQ(sender.Drain(200), (std::vector<uint32_t>{0xABCD}));
  EXPECT_EQ(relay.Counts().dropped, 3u);
  EXPECT_EQ(relay.Counts().returned, 1u);
}

TEST(ImpairmentRelay, BurstLossesAreShortAndKeepTheirDistance) {
  qmtest::ImpairmentConfig cfg;
  cfg.seed = 5;
  cfg.dropRate = 0.2;
  cfg.burstMax = 4;
  cfg.minGap = 30;
  std::vector<uint32_t> got = RunThrough(cfg, 2000);
  std::vector<bool> lost(2000, true);
  for (uint32_t v : got) lost[v] = false;
  int run = 0, lastStart = -1000, runs = 0;
  for (int i = 0; i < 2000; i++) {
    if (lost[static_cast<size_t>(i)]) {
      if (run == 0) {
        EXPECT_GE(i - lastStart, 30) << i;
        lastStart = i;
        runs++;
      }
      run++;
      EXPECT_LE(run, 4) << i;
    } else {
      run = 0;
    }
  }
  EXPECT_GT(runs, 40);
}

TEST(PerSourceRelay, EachSourceKeepsItsOwnPathSettingsAndAddress) {
  using namespace qmtest;
  UdpEndpoint target("127.0.0.1");
  PerSourceRelay relay;
  ImpairmentConfig lossy;
  lossy.seed = 3;
  lossy.returnDropRate = 0.5;
  relay.SetSource("127.0.30.2", lossy);
  ImpairmentConfig dead;
  dead.blackholeFromMs = 0;
  relay.SetSource("127.0.30.3", dead);
  ASSERT_TRUE(relay.Start(target.port()));

  UdpEndpoint a("127.0.30.2"), b("127.0.30.3"), c("127.0.30.4");
  const sockaddr_in to = LoopbackAddress("127.0.0.1", relay.Port());
  const uint8_t byte = 1;
  for (int i = 0; i < 100; i++) {
    for (UdpEndpoint* e : {&a, &b, &c})
      sendto(e->fd(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The target sees each path under its own address; nothing of the blackholed one.
  std::map<std::string, int> seen;
  Datagram d;
  while (target.Receive(&d, 200)) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.from.sin_addr, text, sizeof text);
    seen[text]++;
    // Every datagram is answered; the lossy path loses about half of the answers on the way back.
    sendto(target.fd(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&d.from), sizeof d.from);
  }
  EXPECT_EQ(seen["127.0.30.2"], 100);
  EXPECT_EQ(seen["127.0.30.4"], 100);
  EXPECT_EQ(seen.count("127.0.30.3"), 0u);
  EXPECT_EQ(relay.Counts("127.0.30.3").dropped, 100u);
  EXPECT_EQ(c.Drain(100).size(), 100u);
  const size_t back = a.Drain(100).size();
  EXPECT_GT(back, 30u);
  EXPECT_LT(back, 70u);
  EXPECT_EQ(relay.Counts("127.0.30.2").returned, back);
}
