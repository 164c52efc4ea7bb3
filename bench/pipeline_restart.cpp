// Time of one encoder restart while the built-in source streams over loopback UDP to a receiver:
// the source, the codec and the net layer closed and opened again (a small picture, plain IP). Each
// iteration times one restart; between restarts (untimed) pictures of the new stream are awaited.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "pipeline/restart.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

using namespace qmtest;

namespace {

// The test fixture's set-up and close, as a plain object.
struct RestartFrame : qmtest::LoopbackPipelineTest {
  void TestBody() override {}
  using LoopbackPipelineTest::ClosePipeline;
  using LoopbackPipelineTest::StartReceiver;
  using LoopbackPipelineTest::UseLoopbackInterface;
  using LoopbackPipelineTest::WritePlainStreamSettings;
};

bool AwaitDatagrams(const ReferenceReceiver& rx, int64_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rx.Stats().datagrams < count) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void EncoderRestart(benchmark::State& state) {
  RestartFrame frame;
  frame.UseLoopbackInterface();
  gMultiplexMode = 2;
  RestartFrame::WritePlainStreamSettings();
  WriteSettingInt("resolution", 0);
  EnableNetworkSend = 1;
  ReferenceReceiver rx;
  if (!RestartFrame::StartReceiver(rx)) {
    state.SkipWithError("the receiver did not open");
    return;
  }
  for (auto _ : state) {
    if (RestartVideoEncoder(1) != 1) {
      state.SkipWithError("the restart failed");
      break;
    }
    state.PauseTiming();
    const bool flowing = AwaitDatagrams(rx, rx.Stats().datagrams + 40);
    state.ResumeTiming();
    if (!flowing) {
      state.SkipWithError("no pictures after a restart");
      break;
    }
  }
  RestartFrame::ClosePipeline(true);
  rx.StopThreadWhenQuiet();
  platform::SetLocalIPv4AddressesForTest(nullptr);
  ResetTransportGlobals();
}
BENCHMARK(EncoderRestart)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
