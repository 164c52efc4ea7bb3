// What FEC interleaving costs each packet: an encoder's stream (90 % of a 4000 kbit/s target, 29.97
// pictures a second, each picture a burst of full packets, GF FEC of 16 data and 4 parity packets a
// group) goes through the net layer and its sender, paced at the target rate, to a send hook that
// notes when each packet left. Per latency setting, with 4 groups a window (interleaving asked for) and without: the share of
// packets that left after one with a higher sequence number (counter "out_of_order") and how long the
// packets waited between their submission and the hook (counters "wait_p50_ms", "wait_p99_ms"). A
// window that cannot fill within what the latency lets it hold is not interleaved, and then its
// packets must wait no longer than without interleaving.
//
//   bench_fec_interleave_wait [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "tests/support/capture_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKbps = 4000;
constexpr double kFps = 29.97;
constexpr int kSeconds = 6;
constexpr int kCapacity = 1356;
constexpr double kShare = 0.9;  // of the target the stream takes

std::mutex gLock;
std::vector<int64_t> gLeftUs(65536, -1);  // by sequence number
std::vector<uint16_t> gOrder;             // sequence numbers in the order they left
Clock::time_point gStart;

int64_t NowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gStart).count(); }

int NoteHook(const uint8_t* packet, int length) {
  const uint16_t seq = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
  std::lock_guard<std::mutex> lk(gLock);
  if (gLeftUs[seq] < 0) gLeftUs[seq] = NowUs();
  gOrder.push_back(seq);
  return length;
}

void InterleaveWait(benchmark::State& state) {
  const float latency = static_cast<float>(state.range(0)) / 1000.0f;
  const int shuffle = static_cast<int>(state.range(1));
  static const bool started = [] {
    StartTimerEvent();
    StartClock();
    return true;
  }();
  (void)started;
  double p50 = 0, p99 = 0, outOfOrder = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lk(gLock);
      std::fill(gLeftUs.begin(), gLeftUs.end(), -1);
      gOrder.clear();
    }
    EnableNetworkSend = 1;
    gEncodingEnabled = 1;
    gEnableStuffing = 0;
    codecBufferSizeSeconds = latency;
    gTargetBitrate = kKbps;
    NET_LAYER_CONFIG cfg;
    cfg.targetKbps = kKbps;
    cfg.fec.mode = 2;
    cfg.fec.distance = 16;
    cfg.fec.packets = 4;
    cfg.fec.shuffle = static_cast<int32_t>(shuffle);
    // Opens nothing and is paced as plain IP is.
    if (Net_Layer_Open(qmtest::MakeCapture(NoteHook, nullptr, MakeTransport({kNetModeIP})), cfg) != 1) {
      state.SkipWithError("the net layer did not open");
      return;
    }
    Net_Layer_SetPacketCapacity(kCapacity);
    gStart = Clock::now();

    // Pictures as the encoder sends them: its rate control keeps the stream, FEC included, a little
    // below the target the sender paces at; each picture a burst of full packets.
    std::vector<int64_t> submittedUs(65536, -1);
    const double pictureBytes = kShare * kKbps * 128.0 * 16.0 / 20.0 / kFps;
    std::vector<uint8_t> payload(kCapacity, 0x5A);
    const int pictures = static_cast<int>(kSeconds * kFps);
    for (int n = 0; n < pictures; n++) {
      std::this_thread::sleep_until(gStart + std::chrono::microseconds(static_cast<int64_t>(n * 1e6 / kFps)));
      for (double left = pictureBytes; left > 0; left -= kCapacity) {
        const int size = static_cast<int>(std::min<double>(left, kCapacity));
        const uint16_t seq = gNetSequence.load();
        submittedUs[seq] = NowUs();
        Net_Layer_Send(payload.data(), size, 50, static_cast<uint32_t>(n));
      }
    }
    Net_Layer_Close();

    std::vector<double> waits;
    std::lock_guard<std::mutex> lk(gLock);
    for (int s = 0; s < 65536; s++)
      if (submittedUs[s] >= 0 && gLeftUs[s] >= 0) waits.push_back((gLeftUs[s] - submittedUs[s]) / 1000.0);
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
      p50 = waits[waits.size() / 2];
      p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    int highest = -1, late = 0;
    const uint16_t first = gOrder.empty() ? 0 : gOrder.front();
    for (uint16_t s : gOrder) {
      const int n = static_cast<uint16_t>(s - first);
      if (n < highest) late++;
      highest = std::max(highest, n);
    }
    outOfOrder = gOrder.empty() ? 0 : static_cast<double>(late) / static_cast<double>(gOrder.size());
  }
  state.counters["out_of_order"] = outOfOrder;
  state.counters["wait_p50_ms"] = p50;
  state.counters["wait_p99_ms"] = p99;
}

BENCHMARK(InterleaveWait)
    ->ArgNames({"latency_ms", "groups"})
    ->ArgsProduct({{120, 300, 700, 1000, 1350, 2000, 3000}, {0, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
