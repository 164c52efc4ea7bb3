// Speed of P-frame coding on one core, at 720x480 and 1920x1088, with the plain kernels and with the
// best processor-specific kernels this processor runs: the whole frame
// through the instance (motion search, block sizes, prediction, the frame core, texture coding,
// reconstruction and the reference rotation) on a picture that pans by a pixel and a half per frame.
// The third argument picks the motion-search set-up: 1 the one-pass search the pipeline normally
// asks for, 0 the full search with the older picture, two-picture averages and block-size decisions;
// the fourth the kernels: 0 plain, 1 the processor's own installation. BM_SlicedPFrameCoding codes
// 1920x1088 as four linked slice instances of 272 rows on four threads, linked and rotated as the
// slice closed-loop test does it (each slice pads its reference from its neighbours', the references
// rotate after every slice of the picture is coded).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_instance.h"
#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/reference_planes.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_compress.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/pframe_flow.h"
#include "core/cpu_detect.h"

namespace {

// A canvas wider and taller than the picture; frame n is the window at (3n / 2, n / 2), bouncing back
// at the canvas edge so that the motion never jumps.
struct Canvas {
  static constexpr int kMargin = 256;
  Canvas(int w, int h) : width(w + kMargin), height(h + kMargin), y(static_cast<size_t>(width) * height) {
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        const double v = 128 + 60 * std::sin(c * 0.07) * std::cos(r * 0.05) + ((c / 24 + r / 24) % 2 ? 25 : -25);
        y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(v);
      }
  }
  void Window(int n, int w, int h, uint8_t* out) const {
    const int period = 2 * (kMargin - 2) / 3 * 2;
    int k = n % period;
    if (k > period / 2) k = period - k;
    const int x0 = 3 * k / 2, y0 = k / 2;
    for (int r = 0; r < h; ++r) std::memcpy(out + static_cast<size_t>(r) * w, &y[static_cast<size_t>(r + y0) * width + x0], w);
  }
  int width, height;
  std::vector<uint8_t> y;
};

using Instance = BenchInstance;

void BM_PFrameCoding(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int32_t setup = static_cast<int32_t>(state.range(2));
  Canvas canvas(w, h);
  Instance inst(w, h);
  CODEC_CONTEXT* c = inst.ctx;
  // Plain kernels only, or the processor's best.
  CpuInfo cpu;
  if (state.range(3) != 0) DetectCpu(&cpu);
  CodecReinstallKernelsForTest(cpu.capability, gCodecKernelVariants);

  c->analysisEnable = 1;
  c->kbps = w > 1000 ? 8000 : 2500;
  c->fps = 29.97f;
  c->latencySeconds = 1.0f;
  c->typeMode = 2;  // type and Q as given: every measured frame is a P frame
  c->qualityHint = 1;
  c->motionSearchSetup = setup;
  c->bufferControl = 0;
  c->budgetChecks = 1;
  c->MultipleCPU = 0;
  c->adaptiveIntra = 0;  // no scene-change I frames in a measured run
  int n = 0;
  canvas.Window(n++, w, h, c->inputY);
  c->frameType = kFrameTypeI;
  c->Q = 20;
  CodecEncodeFrame(c, 1);
  int64_t bytes = 0, pFrames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    canvas.Window(n++, w, h, c->inputY);
    c->frameType = kFrameTypeP;
    c->Q = 20;
    c->Buffer = 1 << 24;
    state.ResumeTiming();
    CodecEncodeFrame(c, 1);
    bytes += c->lastFrameBytes;
    pFrames += c->lastFrameType == kFrameTypeP ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["pShare"] = static_cast<double>(pFrames) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_PFrameCoding)
    ->ArgNames({"w", "h", "onePass", "best"})
    ->Args({720, 480, 1, 0})
    ->Args({720, 480, 1, 1})
    ->Args({720, 480, 0, 0})
    ->Args({720, 480, 0, 1})
    ->Args({1920, 1088, 1, 0})
    ->Args({1920, 1088, 1, 1})
    ->Args({1920, 1088, 0, 0})
    ->Args({1920, 1088, 0, 1})
    ->Unit(benchmark::kMillisecond);

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's own processor time.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The common settings of a measured instance.
void SetUpMeasured(CODEC_CONTEXT* c, int32_t kbps, int32_t setup) {
  c->analysisEnable = 1;
  c->kbps = kbps;
  c->fps = 29.97f;
  c->latencySeconds = 1.0f;
  c->typeMode = 2;
  c->qualityHint = 1;
  c->motionSearchSetup = setup;
  c->bufferControl = 0;
  c->budgetChecks = 1;
  c->MultipleCPU = 0;
  c->adaptiveIntra = 0;
}

void BM_SlicedPFrameCoding(benchmark::State& state) {
  constexpr int kW = 1920, kH = 1088, kSlices = 4, kRows = kH / kSlices;
  const int32_t setup = static_cast<int32_t>(state.range(0));
  Canvas canvas(kW, kH);
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH);
  std::unique_ptr<Instance> slices[kSlices];
  for (int k = 0; k < kSlices; ++k) slices[k] = std::make_unique<Instance>(kW, kRows);
  for (int k = 0; k < kSlices; ++k) {
    slices[k]->ctx->prevSlice = k > 0 ? slices[k - 1]->ctx : nullptr;
    slices[k]->ctx->nextSlice = k < kSlices - 1 ? slices[k + 1]->ctx : nullptr;
  }
  CpuInfo cpu;
  if (state.range(1) != 0) DetectCpu(&cpu);
  CodecReinstallKernelsForTest(cpu.capability, gCodecKernelVariants);
  for (auto& slice : slices) SetUpMeasured(slice->ctx, 8000 / kSlices, setup);
  int n = 0;
  // Where a frame's time goes: each slice's own processor time and wall time, the slowest slice's wall
  // time, and the whole frame's (the rest is the picture's copy, the threads and the rotation).
  double sliceCpuMs = 0, sliceWallMs = 0, slowestMs = 0, frameMs = 0;
  // Codes the next picture of the canvas as `type`: the four slices at once, then the rotation.
  auto codeFrame = [&](int32_t type) {
    const double frameStart = NowMs();
    canvas.Window(n++, kW, kH, picture.data());
    std::thread workers[kSlices];
    double cpu[kSlices] = {}, wall[kSlices] = {};
    for (int k = 0; k < kSlices; ++k) {
      CODEC_CONTEXT* c = slices[k]->ctx;
      std::memcpy(c->inputY, picture.data() + static_cast<size_t>(k) * kRows * kW, static_cast<size_t>(kRows) * kW);
      c->frameType = type;
      c->Q = 20;
      c->Buffer = 1 << 24;
      workers[k] = std::thread([c, &cpu, &wall, k] {
        const double cpuStart = ThreadCpuMs(), wallStart = NowMs();
        CodecEncodeFrame(c, 1);
        cpu[k] = ThreadCpuMs() - cpuStart;
        wall[k] = NowMs() - wallStart;
      });
    }
    for (auto& w : workers) w.join();
    for (auto& slice : slices) CodecSwapReference(slice->ctx, 0);
    double slowest = 0;
    for (int k = 0; k < kSlices; ++k) {
      sliceCpuMs += cpu[k] / kSlices;
      sliceWallMs += wall[k] / kSlices;
      slowest = std::max(slowest, wall[k]);
    }
    slowestMs += slowest;
    frameMs += NowMs() - frameStart;
  };
  codeFrame(kFrameTypeI);
  sliceCpuMs = sliceWallMs = slowestMs = frameMs = 0;
  for (auto _ : state) codeFrame(kFrameTypeP);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["sliceCpuMs"] = sliceCpuMs / frames;
  state.counters["sliceWallMs"] = sliceWallMs / frames;
  state.counters["slowestMs"] = slowestMs / frames;
  state.counters["frameMs"] = frameMs / frames;
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < kSlices) {
    state.SetLabel("only " + std::to_string(processors) + " processors: the figure is what they reach");
  }
}
BENCHMARK(BM_SlicedPFrameCoding)
    ->ArgNames({"onePass", "best"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
