// Resends and the back channel under stress, on loopback: the stream goes through the impairment relay
// at 0 to 20 % loss with a decoder that asks for every gap (and for packets it has not seen yet), and a
// flood of valid and random back-channel datagrams from the decoder's own address. What must hold: no
// resend of a packet before it first left, no datagram above the packet-size limits, a byte count of
// the ring that never goes negative and returns to 0, and a stream delay within its latency budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/log_limit.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/test_access.h"

using namespace qmtest;

namespace {

uint16_t SeqOf(const uint8_t* d) { return static_cast<uint16_t>(d[0] | (d[1] << 8)); }

// Samples the ring's byte count every millisecond and keeps the smallest value seen.
class CounterWatch {
 public:
  CounterWatch() : thread_([this] {
    while (run_) {
      min_ = std::min(min_.load(), Net_Layer_WaitingBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~CounterWatch() { Stop(); }
  int32_t Stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
    return min_;
  }

 private:
  std::atomic<bool> run_{true};
  std::atomic<int32_t> min_{0};
  std::thread thread_;
};

class ResendRelayTest : public IpTransportTest {
 protected:
  void SetUp() override {
    SetUpIpTransport();
    ResetTransportLogLimitsForTest();
    WriteSettingInt("Enable IP Monitor", 1);
    WriteSettingString("MonitorIP", "127.0.0.1");
    SetProgramLog(true);
    AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor_.port(); });
  }
  void TearDown() override {
    Net_Layer_Close();
    SetProgramLog(false);
    TearDownIpTransport();
  }
  // Submits `count` full payloads at `kbps` (paced by the clock, so a slow machine submits late, never
  // faster), each stamped with its submission time in milliseconds.
  static void Stream(int count, int kbps, const std::atomic<bool>* stop = nullptr) {
    const int size = Net_Layer_PacketCapacity();
    std::vector<uint8_t> p(static_cast<size_t>(size));
    const auto start = std::chrono::steady_clock::now();
    const double perPacketUs = size * 8.0 * 1e6 / (kbps * 1024.0);
    for (int i = 0; i < count && !(stop && *stop); i++) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i * perPacketUs)));
      for (int k = 0; k < size; k++) p[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 3 + k);
      ASSERT_EQ(Net_Layer_Send(p.data(), size, 50, GetTimeMs()), 1);
    }
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  // The log's lines about resend requests and resends (the first `most`), for a failure's message:
  // they tell a request that never came from one refused, and why.
  std::string ResendLines(int most = 20) const {
    std::istringstream log(LogText());
    std::string line, lines;
    for (int n = 0; n < most && std::getline(log, line);)
      if (line.find("esend") != std::string::npos || line.find("Seq~") != std::string::npos) {
        lines += line + "\n";
        ++n;
      }
    return lines.empty() ? "no resend line in the log" : lines;
  }

  UdpEndpoint monitor_;
};

// What the relay saw leave the encoder, before any loss.
struct WireTap {
  std::mutex mu;
  std::map<uint16_t, int> copies;
  std::vector<uint16_t> firstSeen;  // sequences in the order of their first copy
  size_t largest = 0;
  void Add(const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> lk(mu);
    largest = std::max(largest, n);
    if (n < 8) return;
    if (copies[SeqOf(d)]++ == 0) firstSeen.push_back(SeqOf(d));
  }
};

TEST_F(ResendRelayTest, LossUpToTwentyPercentWithResendsKeepsEveryLimit) {
  for (double loss : {0.0, 0.05, 0.10, 0.20}) {
    SCOPED_TRACE(loss);
    ReferenceReceiver rx;
    ASSERT_TRUE(rx.Open());
    ASSERT_TRUE(rx.StartThread());
    WireTap tap;
    ImpairmentConfig cfg;
    cfg.seed = 3;
    cfg.dropRate = loss;
    cfg.dropFilter = [&](const uint8_t* d, size_t n, uint64_t) {
      tap.Add(d, n);
      return false;
    };
    ImpairmentRelay relay;
    ASSERT_TRUE(relay.Start(cfg, rx.Port()));
    // GF parity packets are the largest datagrams; the stream runs at 60 % of the target rate.
    gTargetBitrate.store(8000);
    ASSERT_EQ(OpenIp(relay.Port(), FecLayout(2, 10, 2)), 1);
    ASSERT_EQ(Net_Layer_PacketCapacity(), 1340);
    CounterWatch watch;

    // The decoder asks for every gap, and for the 20 packets after the newest it saw, which have
    // mostly not left yet: the encoder must not send those ahead of their turn.
    std::atomic<bool> asking{true};
    std::thread decoder([&] {
      while (asking) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto from = rx.LastSender();
        if (!from) continue;
        std::vector<int64_t> missing = rx.Missing();
        for (size_t i = 0; i < missing.size();) {
          size_t j = i + 1;
          while (j < missing.size() && missing[j] == missing[j - 1] + 1) j++;
          rx.SendResendRequest(static_cast<uint16_t>(missing[i]), static_cast<uint16_t>(j - i), 1, &*from);
          i = j;
        }
        std::vector<RxPacket> got = rx.Arrivals();
        if (!got.empty()) {
          uint16_t newest = got.back().sequence;
          rx.SendResendRequest(static_cast<uint16_t>(newest + 1), 20, 2, &*from);
        }
      }
    });
    const uint16_t first = gNetSequence.load();
    const int kPackets = 400;
    Stream(kPackets, 4800);
    const uint16_t end = gNetSequence.load();
    // Wait until every packet arrived or was rebuilt (a packet lost four times stays lost).
    // The data packets (and the stream description) received or rebuilt; FEC packets not counted.
    auto missingData = [&] {
      rx.Recover();
      int have = 0;
      for (const RxPacket& p : rx.Packets()) have += static_cast<uint16_t>(p.sequence - first) < static_cast<uint16_t>(end - first);
      return kPackets + 1 - have;
    };
    WaitUntil([&] { return missingData() == 0; }, 10000);
    asking = false;
    decoder.join();
    EXPECT_LE(missingData(), kPackets / 100) << ResendLines();
    ASSERT_TRUE(WaitUntil([] {
      return Net_Layer_WaitingPackets() == 0 && Net_Layer_GetResendQueueLength() == 0 &&
             Net_Layer_WaitingBytes() == 0;
    }, 30000)) << "bytes waiting " << Net_Layer_WaitingBytes();
    EXPECT_GE(watch.Stop(), 0);
    Net_Layer_Close();
    rx.StopThread();

    std::lock_guard<std::mutex> lk(tap.mu);
    // Plain order: every packet's first copy leaves in sequence order; a resend of a packet that had
    // not left would show up as a first copy ahead of its turn.
    for (size_t i = 1; i < tap.firstSeen.size(); i++)
      ASSERT_EQ(tap.firstSeen[i], static_cast<uint16_t>(tap.firstSeen[i - 1] + 1)) << i;
    EXPECT_LE(tap.largest, 8u + 1340u + 16u);
    EXPECT_LE(tap.largest, 1392u);
    int resent = 0;
    for (const auto& [seq, n] : tap.copies) {
      EXPECT_LE(n, 1 + kMaxResendsPerPacket) << seq;
      resent += n - 1;
    }
    if (loss > 0) {
      EXPECT_GT(resent, 0) << ResendLines();
    }
  }
}

// The decoder: records each data packet's delay from its submission, at its first copy (a resend
// carries the time stamp of the packet it repeats), and counts the copies.
class DelayRecorder {
 public:
  DelayRecorder() : copies_(65536, 0), thread_([this] {
    Datagram d;
    while (receiving_) {
      if (!endpoint.Receive(&d, 50) || d.bytes.size() < 8 || d.bytes[3] != 50) continue;
      const uint32_t ts = d.bytes[4] | (d.bytes[5] << 8) | (d.bytes[6] << 16) | (static_cast<uint32_t>(d.bytes[7]) << 24);
      std::lock_guard<std::mutex> lk(mu_);
      if (copies_[SeqOf(d.bytes.data())]++ == 0) delays_.push_back(GetTimeMs() - ts);
    }
  }) {}
  ~DelayRecorder() { Stop(); }
  // Ends the receiving; the delays of the packets received.
  std::vector<uint32_t> Stop() {
    receiving_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lk(mu_);
    return delays_;
  }
  int Resent() {
    std::lock_guard<std::mutex> lk(mu_);
    int resent = 0;
    for (int n : copies_) resent += n > 1 ? n - 1 : 0;
    return resent;
  }
  UdpEndpoint endpoint{"127.0.0.1", 0};

 private:
  std::mutex mu_;
  std::vector<uint32_t> delays_;
  std::vector<int> copies_;
  std::atomic<bool> receiving_{true};
  std::thread thread_;
};

TEST_F(ResendRelayTest, BackChannelFloodFromTheDecoderKeepsTheDelayWithinTheLatencyBudget) {
  DelayRecorder rx;
  codecBufferSizeSeconds.store(1.0f);  // the latency budget
  gTargetBitrate.store(4000);
  ASSERT_EQ(OpenIp(rx.endpoint.port()), 1);

  // Half a second of stream first, so the requests name packets that left.
  std::atomic<bool> stop{false};
  std::thread stream([&] { Stream(1000000, 2400, &stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // From the decoder's address to the encoder's socket: 20 requests for 6144 packets each (most of
  // them not sent yet), then random datagrams at about 4 Mbit/s for three seconds.
  int flood = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = LoopbackAddress("127.0.0.1", 0);
  ASSERT_EQ(bind(flood, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  const sockaddr_in encoder = LoopbackAddress("127.0.0.1", static_cast<uint16_t>(gIpLocalPortBase.load()));
  for (int i = 0; i < 20; i++) {
    auto req = ReferenceReceiver::MakeResendRequest(static_cast<uint16_t>(gNetSequence.load() - 100), 6144,
                                                    static_cast<uint16_t>(i));
    sendto(flood, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&encoder), sizeof encoder);
  }
  std::mt19937 rng(9);
  std::vector<uint8_t> junk(500);
  const auto floodEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int sentJunk = 0;
  for (auto next = std::chrono::steady_clock::now(); next < floodEnd; next += std::chrono::milliseconds(1)) {
    std::this_thread::sleep_until(next);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (sentJunk % 10 == 0) junk[0] = kPacketResendRequest;  // a tenth look like requests
    sendto(flood, junk.data(), 7 + rng() % 494, 0, reinterpret_cast<const sockaddr*>(&encoder), sizeof encoder);
    sentJunk++;
  }
  close(flood);
  stop = true;
  stream.join();
  const std::vector<uint32_t> delays = rx.Stop();

  // A sanitizer build's slowed threads deliver fewer of the stream's packets in the same time.
  ASSERT_GT(delays.size(), qmtest::kShortRuns ? 100u : 500u);
  std::vector<uint32_t> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(sorted.back(), 1000u) << "median " << sorted[sorted.size() / 2];
  // The monitor got at most its share of the random datagrams.
  const std::vector<Datagram> forwarded = monitor_.Drain(0);
  EXPECT_LE(forwarded.size(), static_cast<size_t>(kMonitorMessagesPerSecond * 5));
  EXPECT_GT(forwarded.size(), 0u);
  // A few log lines a second, not one per datagram.
  const std::string log = LogText();
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 400) << sentJunk << " datagrams sent";
}

// A stream close to the target (90 % of it, the pacer's own headroom less the packets' overhead)
// and ten valid requests a second from the decoder's address, each for the last thousand packets: the
// resends take only what the pacer spares, the rest of each request is dropped, and every packet of
// the stream still reaches the decoder well within the latency budget.
TEST_F(ResendRelayTest, ValidRequestsAtTenASecondLeaveTheStreamOnTime) {
  DelayRecorder rx;
  codecBufferSizeSeconds.store(1.0f);
  gTargetBitrate.store(4000);
  ASSERT_EQ(OpenIp(rx.endpoint.port()), 1);

  std::atomic<bool> stop{false};
  std::thread stream([&] { Stream(1000000, 3600, &stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a measured second of stream first
  int flood = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = LoopbackAddress("127.0.0.1", 0);
  ASSERT_EQ(bind(flood, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  const sockaddr_in encoder = LoopbackAddress("127.0.0.1", static_cast<uint16_t>(gIpLocalPortBase.load()));
  const int requests = qmtest::RunLength(40, 10);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; i++) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * i));
    auto req = ReferenceReceiver::MakeResendRequest(static_cast<uint16_t>(gNetSequence.load() - 1000), 1000,
                                                    static_cast<uint16_t>(i));
    sendto(flood, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&encoder), sizeof encoder);
  }
  close(flood);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  stream.join();
  const std::vector<uint32_t> delays = rx.Stop();

  ASSERT_GT(delays.size(), qmtest::kShortRuns ? 100u : 1000u);
  EXPECT_GT(rx.Resent(), 0);
  EXPECT_NE(LogText().find("the rest dropped"), std::string::npos);
  if (!qmtest::kShortRuns) {
    std::vector<uint32_t> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    // Well within the 1-s budget: three quarters of it for the 99th percentile, which leaves room for a
    // busy machine's late wake-ups of the sender (the pacer's own delay is a few milliseconds).
    EXPECT_LT(sorted[sorted.size() * 99 / 100], 750u) << "median " << sorted[sorted.size() / 2];
    EXPECT_LT(sorted.back(), 1000u);
  }
}

}  // namespace
