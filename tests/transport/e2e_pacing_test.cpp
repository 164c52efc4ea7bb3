// Pacing over the IP transport: with the ring kept full for ten seconds at 1000 kbit/s, the bytes on
// the wire (datagram plus 28 bytes of IP and UDP header) come to 128000 a second, and the smoothed
// output rate settles near the target. Takes about ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/capture_transport.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"
#include "transport/shell_state_link.h"
#include "transport/transport.h"

using namespace qmtest;

namespace {

// The sender's state both tests start from: one local address, 1392-byte packets, no stuffing,
// 1000 kbit/s. The address list lives as long as the process, as the transport keeps a pointer to it.
void StartAtOneMegabit() {
  static std::vector<std::string> addresses = {"127.0.0.2"};
  EnsureClockRunning();
  ResetTransportGlobals();
  platform::SetLocalIPv4AddressesForTest(&addresses);
  gIpTransport.gLocalPortBase.store(FreeUdpPort());
  gMultiplexMode.store(2);
  gIPPackSize.store(1392);
  gEnableStuffing.store(0);
  gEncodingEnabled.store(1);
  gTargetBitrate.store(1000);
  gNetSendRate.store(0.0f);
}

// Opens the net layer over IP to the decoder (through `transport`, which opens as IP does).
bool OpenIpTo(const UdpEndpoint& decoder, Transport& transport = TransportForMode(kNetModeIP)) {
  NET_LAYER_CONFIG cfg;
  snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "127.0.0.1");
  cfg.decoderPort = decoder.port();
  return Net_Layer_Open(transport, cfg) == 1;
}

// Keeps the ring from running dry while it lives: at least `waiting` packets of the packet capacity.
class RingFeeder {
 public:
  explicit RingFeeder(int waiting, int pauseMs = 5)
      : thread_([this, waiting, pauseMs] {
          const int capacity = gPacketCapacity.load();
          std::vector<uint8_t> payload(static_cast<size_t>(capacity), 0x5A);
          uint32_t ts = 0;
          while (run_) {
            while (netLayerIndex.load() < waiting) Net_Layer_Send(payload.data(), capacity, 50, ts += 33);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
          }
        }) {}
  ~RingFeeder() {
    run_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> run_{true};
  std::thread thread_;
};

}  // namespace

TEST(Pacing, TenSecondsAtOneMegabitKeepTheWireRateWithinThreePercent) {
  TempSettingsDir settings;
  StartAtOneMegabit();

  UdpEndpoint decoder;
  ASSERT_TRUE(OpenIpTo(decoder));
  ASSERT_EQ(gPacketOverhead.load(), 36);
  auto feeder = std::make_unique<RingFeeder>(50);

  // Counts the wire bytes that arrive between one and ten seconds after the first packet.
  const int64_t kSecond = 1000000000;
  int64_t first = 0, bytes = 0;
  Datagram d;
  while (decoder.Receive(&d, 2000)) {
    if (first == 0) first = d.kernelNs;
    int64_t t = d.kernelNs - first;
    if (t >= 10 * kSecond) break;
    if (t >= kSecond) bytes += static_cast<int64_t>(d.bytes.size()) + 28;
  }
  feeder.reset();
  float rate = gNetSendRate.load();
  Net_Layer_Close();
  platform::SetLocalIPv4AddressesForTest(nullptr);
  ResetTransportGlobals();

  // A sanitizer build paces the same way but its slowed threads cannot keep a wire rate to 3 %: the
  // figures are held in the normal build.
  if (qmtest::kShortRuns) return;
  double perSecond = static_cast<double>(bytes) / 9.0;
  EXPECT_NEAR(perSecond, 128000.0, 128000.0 * 0.03);
  // The rate figure counts 44 bytes per packet besides the datagram (1 % above the wire) and each
  // window holds one packet more than its intervals (32 packets over 31 gaps, 3 %): about 1040.
  EXPECT_NEAR(rate, 1000.0f, 60.0f);
}

namespace {

// A transport whose sending thread loses the processor for 80 ms at every 24th packet, as a busy
// machine does to it: the time of each packet handed over, and its wire bytes.
std::atomic<int> gStallPackets{0};
std::atomic<int64_t> gStallFirstNs{0}, gStallBytes{0};
std::atomic<bool> gStallCounting{true};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int StallingSend(const uint8_t*, int length) {
  const int64_t now = SteadyNs();
  int64_t zero = 0;
  gStallFirstNs.compare_exchange_strong(zero, now);
  const int64_t t = now - gStallFirstNs.load();
  // Counted between one and five seconds after the first packet.
  if (t >= 5000000000LL) gStallCounting = false;
  if (gStallCounting && t >= 1000000000LL) gStallBytes.fetch_add(length + 28);
  if (gStallPackets.fetch_add(1) % 24 == 23) std::this_thread::sleep_for(std::chrono::milliseconds(80));
  return length;
}
// Opens as IP does; the sender's packets go to StallingSend.
CaptureTransport gStallingIp(StallingSend, &TransportForMode(kNetModeIP));

}  // namespace

// The time a packet waited while the sending thread was held up is made good by the packets that
// follow, so the wire keeps the target rate over a window (a bucket that only empties gives back at
// most what it holds: held up like this, the wire comes to 80 % of the target). The 24 packets between
// two stalls take 266 ms at the pace: paid back at twice the pace, the 80 ms lost fit in the rest.
TEST(Pacing, AThreadHeldUpNowAndThenStillKeepsTheWireRate) {
  TempSettingsDir settings;
  StartAtOneMegabit();
  gStallPackets = 0;
  gStallFirstNs = 0;
  gStallBytes = 0;
  gStallCounting = true;

  UdpEndpoint decoder;
  ASSERT_TRUE(OpenIpTo(decoder, gStallingIp));
  ASSERT_EQ(gPacketOverhead.load(), 36);
  {
    RingFeeder feeder(50);
    EXPECT_TRUE(WaitUntil([] { return !gStallCounting.load(); }, 60000));
  }
  Net_Layer_Close();
  platform::SetLocalIPv4AddressesForTest(nullptr);
  ResetTransportGlobals();

  if (qmtest::kShortRuns) return;
  const double perSecond = static_cast<double>(gStallBytes.load()) / 4.0;
  EXPECT_NEAR(perSecond, 128000.0, 128000.0 * 0.03);
}

namespace {

// A transport that holds the sender once for 100 ms at its kStallAt-th packet, once the pacing runs
// steadily (past the first bucket's burst): the time each packet was handed over, and its wire bytes.
constexpr size_t kStallAt = 1000;
struct HeldOnce {
  std::mutex lock;
  std::vector<std::pair<int64_t, int>> sent;  // ns, bytes
};
HeldOnce gHeldOnce;

int HoldingOnceSend(const uint8_t*, int length) {
  size_t n;
  {
    std::lock_guard<std::mutex> lk(gHeldOnce.lock);
    gHeldOnce.sent.emplace_back(SteadyNs(), length + 28);
    n = gHeldOnce.sent.size();
  }
  if (n == kStallAt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return length;
}
CaptureTransport gHoldingOnceIp(HoldingOnceSend, &TransportForMode(kNetModeIP));

}  // namespace

// After the sender was held up, the time it owes the wire is paid at no more than twice the pace: a
// router's shallow queue drops what comes faster. Over every 20 ms after the stall the wire carries at
// most twice the pace's bytes, and a packet, and a tick or two that the thread may run late; with the
// small bucket of a standard picture and with the large one of HD (a fifteenth of a second).
TEST(Pacing, AfterAStallThePacerPaysWhatItOwesAtNoMoreThanTwiceThePace) {
  const struct {
    const char* what;
    int32_t kbps, bucket;
  } cases[] = {{"20 Mbit/s, a 4000-byte bucket", 20000, 4000}, {"20 Mbit/s, the HD bucket", 20000, 20000 * 128 / 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempSettingsDir settings;
    StartAtOneMegabit();
    gTargetBitrate.store(c.kbps);
    {
      std::lock_guard<std::mutex> lk(gHeldOnce.lock);
      gHeldOnce.sent.clear();
    }
    UdpEndpoint decoder;
    ASSERT_TRUE(OpenIpTo(decoder, gHoldingOnceIp));
    gNetLayer.gBucketSize.store(c.bucket);
    gBucketLevel.store(c.bucket);
    {
      RingFeeder feeder(400, 1);
      // Until half a second after the stall has been sent.
      EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> lk(gHeldOnce.lock);
        return gHeldOnce.sent.size() > kStallAt &&
               gHeldOnce.sent.back().first - gHeldOnce.sent[kStallAt - 1].first > 600000000LL;
      }, 60000));
    }
    Net_Layer_Close();
    platform::SetLocalIPv4AddressesForTest(nullptr);
    ResetTransportGlobals();

    std::vector<std::pair<int64_t, int>> sent;
    {
      std::lock_guard<std::mutex> lk(gHeldOnce.lock);
      sent = gHeldOnce.sent;
    }
    ASSERT_GT(sent.size(), kStallAt + 10);
    const double pacePerNs = c.kbps * 1024.0 / 8.0 / 1e9;
    const int64_t window = 20000000;  // 20 ms
    const double allowed = 2.0 * pacePerNs * window + 1500 + 2.0 * pacePerNs * 2000000;
    // The packets that follow the stalled one, over the time it is paid back.
    const int64_t stallEnd = sent[kStallAt].first;
    double most = 0;
    for (size_t i = kStallAt; i < sent.size() && sent[i].first - stallEnd < 300000000LL; i++) {
      double bytes = 0;
      for (size_t j = i; j < sent.size() && sent[j].first - sent[i].first < window; j++) bytes += sent[j].second;
      most = std::max(most, bytes);
    }
    EXPECT_LE(most, allowed) << "bytes in 20 ms after the stall; twice the pace is " << 2.0 * pacePerNs * window;
    // And it is paid: over the 300 ms after the stall the wire carries more than the pace alone.
    double after = 0;
    for (size_t i = kStallAt; i < sent.size() && sent[i].first - stallEnd < 300000000LL; i++) after += sent[i].second;
    EXPECT_GT(after, 1.1 * pacePerNs * 300000000.0);
  }
}
