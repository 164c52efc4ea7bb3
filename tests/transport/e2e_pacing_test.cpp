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
  gIpLocalPortBase.store(FreeUdpPort());
  gMultiplexMode.store(2);
  AmendEncoderConfig([&](EncoderConfig& s) {
    s.IP_PackSize = 1392;
    s.multiplexMode = 2;
  });
  WriteSettingInt("EnableStuffing", 0);
  gEncodingEnabled.store(1);
  gTargetBitrate.store(1000);
}

// Opens the net layer over IP to the decoder (through `transport`, which opens as IP does; by default
// a new plain IP transport).
bool OpenIpTo(const UdpEndpoint& decoder, std::unique_ptr<Transport> transport = MakeTransport({kNetModeIP})) {
  NET_LAYER_CONFIG cfg;
  snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "127.0.0.1");
  cfg.decoderPort = decoder.port();
  return Net_Layer_Open(std::move(transport), cfg) == 1;
}

// Keeps the ring from running dry while it lives: at least `waiting` packets of the packet capacity.
class RingFeeder {
 public:
  explicit RingFeeder(int waiting, int pauseMs = 5)
      : thread_([this, waiting, pauseMs] {
          const int capacity = Net_Layer_PacketCapacity();
          std::vector<uint8_t> payload(static_cast<size_t>(capacity), 0x5A);
          uint32_t ts = 0;
          while (run_) {
            while (Net_Layer_WaitingPackets() < waiting) Net_Layer_Send(payload.data(), capacity, 50, ts += 33);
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
  ASSERT_EQ(Net_Layer_PacketOverhead(), 36);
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
  float rate = Net_Layer_SendRateKbps();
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
  // Opens as IP does; the sender's packets go to StallingSend.
  ASSERT_TRUE(OpenIpTo(decoder, MakeCapture(StallingSend, MakeTransport({kNetModeIP}))));
  ASSERT_EQ(Net_Layer_PacketOverhead(), 36);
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
