// MPUDP when a path goes silent for two seconds and comes back, with the default (automatic) timing:
// over a single path the ring never holds more than the latency's worth, the packets that can no
// longer be in time are dropped and named in the status line, the pipeline's network figure counts
// the backlog, and the stream goes on once the path answers; over two paths the stream moves to the
// live one, the silent one is probed and carries data again once it answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/run_length.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport_services.h"

namespace e2e_mpudp_outage_test {

using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPayload = 1000;
constexpr int kRate = 250;  // packets per second: 2 Mbit/s
constexpr uint32_t kMarker = 0x4F555447;
constexpr int64_t kSilentFromMs = 1500;
constexpr int64_t kSilentForMs = 2000;
constexpr int kSeconds = 6;

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// What the producer saw of the net layer while it ran.
struct RingWatch {
  int32_t mostWaiting = 0;      // packets waiting in the ring
  int64_t mostBeyondRing = 0;   // the network figure above the ring's own bytes: the backlog counted
};

class MpudpOutageTest : public TempSettingsTest {
 protected:
  // `paths` configures the decoder's paths before the transport opens: its flows probe at once, and a
  // path configured after that may already have answered.
  void Open(const std::vector<std::string>& addresses, float latencySeconds,
            const std::function<void()>& paths = {}) {
    EnsureClockRunning();
    ResetTransportGlobals();
    addresses_ = addresses;
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    gTargetBitrate = 2 * kRate * kPayload * 8 / 1000;  // the sender's pace: twice the stream
    codecBufferSizeSeconds = latencySeconds;
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingInt("ManualTVKR", 0);
    ASSERT_TRUE(decoder_.Start());
    if (paths) paths();
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
    cfg.decoderPort = decoder_.Port();
    cfg.codingKbps = kRate * kPayload * 8 / 1000;  // the coder's rate: the stream handed over below
    ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);
  }
  void TearDown() override { ResetTransportState(); }
  // Hands over kSeconds of packets at kRate, each with the marker, its index and its hand-over time on
  // the decoder's clock, and watches the ring.
  RingWatch Produce(int seconds = kSeconds) {
    RingWatch w;
    produced_ = seconds * kRate;
    std::vector<uint8_t> payload(kPayload, 0x21);
    const auto start = Clock::now();
    for (int i = 0; i < produced_; i++) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * i / kRate));
      const int64_t now = decoder_.NowUs();
      std::memcpy(payload.data(), &kMarker, 4);
      std::memcpy(payload.data() + 4, &i, 4);
      std::memcpy(payload.data() + 8, &now, 8);
      EXPECT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
      const int32_t waiting = Net_Layer_WaitingPackets();
      w.mostWaiting = std::max(w.mostWaiting, waiting);
      w.mostBeyondRing =
          std::max<int64_t>(w.mostBeyondRing, Net_Layer_WaitingBytes() - int64_t{waiting} * (kPayload + 8));
    }
    return w;
  }
  // Indexes of the test's packets that reached the decoder's output, with how often.
  std::vector<int> Arrivals() {
    std::vector<int> seen(static_cast<size_t>(produced_), 0);
    for (const auto& p : decoder_.Output()) {
      if (p.size() < 16 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
      const uint32_t index = Get32(p.data() + 12);
      if (index < seen.size()) seen[index]++;
    }
    return seen;
  }

  std::vector<std::string> addresses_;
  int produced_ = 0;
  MpudpTestDecoder decoder_;
};

TEST_F(MpudpOutageTest, OneSilentPathKeepsTheRingWithinTheLatencyAndTheStreamGoesOnAfterIt) {
  constexpr float kLatency = 0.5f;
  ASSERT_NO_FATAL_FAILURE(Open({"127.0.22.2"}, kLatency));
  MpudpSourceConfig silent;
  silent.blackholeFromMs = kSilentFromMs;
  silent.blackholeForMs = kSilentForMs;
  decoder_.Configure(inet_addr("127.0.22.2"), silent);
  const RingWatch w = Produce();
  // Everything handed over a latency after the path came back arrives, once; nothing arrives twice.
  // The sanitizer builds' slowed threads hold no real-time deadline, and half a second is one.
  const int firstAfter = static_cast<int>((kSilentFromMs + kSilentForMs) * kRate / 1000) + kRate;
  auto arrivedAfter = [&] {
    const std::vector<int> seen = Arrivals();
    return std::all_of(seen.begin() + firstAfter, seen.end(), [](int n) { return n >= 1; });
  };
  if (!qmtest::kShortRuns) {
    ASSERT_TRUE(WaitUntil(arrivedAfter, 30000)) << [&] {
      const std::vector<int> seen = Arrivals();
      int missing = 0, first = -1, last = -1;
      for (int i = firstAfter; i < static_cast<int>(seen.size()); i++) {
        if (seen[i] != 0) continue;
        missing++;
        if (first < 0) first = i;
        last = i;
      }
      return std::to_string(missing) + " of the packets from " + std::to_string(firstAfter) + " missing, " +
             std::to_string(first) + " to " + std::to_string(last);
    }();
  }
  for (int n : Arrivals()) EXPECT_LE(n, 1);

  // The ring held no more than the latency's worth (twice over, for a busy machine's turns); the
  // silence cost packets that could no longer be in time, the status line says so, and meanwhile
  // the pipeline's network figure counted what the path was late with.
  EXPECT_LE(w.mostWaiting, static_cast<int32_t>(2 * kLatency * kRate));
  const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
  ASSERT_NE(m, nullptr);
  EXPECT_GT(m->late_drops.load(), 0u);
  char status[kMpudpStatusTextSize];
  GetMpudpStatusText(status, sizeof status);
  EXPECT_NE(std::string(status).find(" LATE~"), std::string::npos) << status;
  EXPECT_GT(w.mostBeyondRing, 0);
  // Once the path answers again the backlog is made good and leaves the figure.
  ASSERT_TRUE(WaitUntil([&] { return m->backlog_bytes.load() == 0; }, 10000));
}

// A sender that falls behind (a stalled thread, a burst from the pipeline) leaves packets in the ring
// that can no longer be in time: they leave at once rather than at the pace, which would make every
// packet behind them late too. Here the pace lets one packet go a second, the burst is far more than
// the latency holds, and even the stream description that opens the ring is too late to be sent.
TEST_F(MpudpOutageTest, PacketsTooLateLeaveTheRingAtOnceAndTheStreamGoesOnAfterThem) {
  constexpr int kBurst = 200;
  ASSERT_NO_FATAL_FAILURE(Open({"127.0.22.2"}, 0.5f));
  const int32_t pace = gTargetBitrate.load();
  gTargetBitrate = 8;  // kbit/s: 1000 bytes a second
  std::vector<uint8_t> payload(kPayload, 0x33);
  for (int i = 0; i < kBurst; i++) {
    std::memcpy(payload.data(), &kMarker, 4);
    std::memcpy(payload.data() + 4, &i, 4);
    ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
  }
  // At the pace the burst would take minutes; a busy machine's turns take far less.
  ASSERT_TRUE(WaitUntil([] { return Net_Layer_WaitingPackets() == 0; }, 60000)) << Net_Layer_WaitingPackets() << " waiting";
  const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
  ASSERT_NE(m, nullptr);
  EXPECT_GE(m->late_drops.load(), static_cast<uint32_t>(kBurst / 2));

  // At the stream's pace again, what is handed over now arrives: the flow found its path with the
  // stream description it kept from the late one.
  gTargetBitrate = pace;
  for (int i = kBurst; i < kBurst + 20; i++) {
    std::memcpy(payload.data() + 4, &i, 4);
    ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
  }
  auto arrived = [&](int i) {
    for (const auto& p : decoder_.Output())
      if (p.size() >= 16 && p[3] == 50 && Get32(p.data() + 8) == kMarker && Get32(p.data() + 12) == static_cast<uint32_t>(i))
        return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return arrived(kBurst + 19); }, 30000));
}

TEST_F(MpudpOutageTest, TheStreamMovesToTheLivePathAndTheSilentOneIsTakenBackWhenItAnswers) {
  const uint32_t dying = inet_addr("127.0.22.2");
  MpudpSourceConfig silent;
  silent.blackholeFromMs = kSilentFromMs;
  silent.blackholeForMs = kSilentForMs;
  // The other path answers only from a while before the silence (its first few probes are lost, fewer
  // than its window holds, so it probes on): until then the dying one is the only path in use and
  // carries the stream, whichever round trip a busy machine measures on the two.
  MpudpSourceConfig late;
  late.blackholeFromMs = 0;
  late.blackholeForMs = kSilentFromMs / 3;
  // Its acknowledgements also come back later than the other path's: once the silent path answers
  // again, it has the lower round trip and is the one new packets go to.
  late.ackDelayMs = 20;
  // A latency that no resend comes near: every packet is due.
  ASSERT_NO_FATAL_FAILURE(Open({"127.0.22.2", "127.0.22.3"}, 10.0f, [&] {
    decoder_.Configure(dying, silent);
    decoder_.Configure(inet_addr("127.0.22.3"), late);
  }));
  // The silent path probes with as many probes as its least window holds and waits for the oldest up
  // to three time-outs: it may be taken back that long after it answers again, so the stream goes on
  // well past that.
  Produce(kSeconds + 3);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<int> seen = Arrivals();
    return std::all_of(seen.begin(), seen.end(), [](int n) { return n >= 1; });
  }, 30000));
  for (int n : Arrivals()) EXPECT_LE(n, 1);

  // The silent path was probed while silent and, once it answered, carried new data packets again.
  const int64_t backUs = (kSilentFromMs + kSilentForMs) * 1000;
  size_t probesWhileSilent = 0, newDataAfter = 0, newDataBefore = 0;
  int64_t firstBackUs = -1;
  std::vector<bool> sentBefore(65536, false);
  for (const MpudpDatagramRecord& r : decoder_.Records()) {
    if (r.from.sin_addr.s_addr != dying) {
      if (!r.probe) sentBefore[r.id] = true;
      continue;
    }
    if (r.probe) {
      probesWhileSilent += r.lost && r.timeUs > kSilentFromMs * 1000;
      continue;
    }
    const bool first = !sentBefore[r.id];
    sentBefore[r.id] = true;
    if (!first) continue;
    newDataBefore += r.timeUs < kSilentFromMs * 1000;
    newDataAfter += r.timeUs > backUs;
    if (r.timeUs > backUs && firstBackUs < 0) firstBackUs = r.timeUs;
  }
  // When each path took part is a matter of real time, which the sanitizer builds do not hold.
  if (qmtest::kShortRuns) return;
  EXPECT_GT(newDataBefore, 0u);
  EXPECT_GT(probesWhileSilent, 0u);
  EXPECT_GT(newDataAfter, 0u) << "the path answered again " << backUs / 1000 << " ms in";
  std::printf("new data on the returning path: %zu, the first %lld ms after it answered\n", newDataAfter,
              static_cast<long long>(firstBackUs < 0 ? -1 : (firstBackUs - backUs) / 1000));
}

}  // namespace

}  // namespace e2e_mpudp_outage_test
