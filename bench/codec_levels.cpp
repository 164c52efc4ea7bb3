// Speed of the whole codec on one core at each processor level: 720x480 4:2:0 pictures of the built-in
// synthetic sequence (a textured scene that pans, a moving object, sensor noise) coded one after the
// other by one instance as the pipeline codes them (rate control at 1500 kbit/s and one second of
// latency, I frames every 300 pictures, P frames, and S frames where the budget drops one), with the
// kernels installed up to the level named (the cap that QM_KERNEL_LEVEL sets in the program): plain,
// MMX, MMX-ext, SSE, SSE2, SSE3. The second argument is the motion-search set-up: 1 the one-pass search
// the pipeline normally asks for, 0 the full search. The "fps" counter is pictures per second of
// processor time; a level's speed-up is its fps over the plain row's of the same set-up. Levels above
// what this processor has run as its best level.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "core/cpu_detect.h"
#include "picture/synthetic_sequence.h"

namespace {

constexpr int32_t kWidth = 720, kHeight = 480;
constexpr int kPictures = 60;  // prepared ahead, so that the loop measures coding only

struct Sequence {
  Sequence() {
    SYNTHETIC_SEQUENCE seq;
    seq.width = kWidth;
    seq.height = kHeight;
    seq.sceneCutFrame = -1;
    const size_t luma = static_cast<size_t>(kWidth) * kHeight;
    for (int i = 0; i < kPictures; ++i) {
      std::vector<uint8_t> p(luma + luma / 2);
      FillSyntheticFrame(seq, i, p.data(), p.data() + luma, p.data() + luma + luma / 4);
      pictures.push_back(std::move(p));
    }
  }
  std::vector<std::vector<uint8_t>> pictures;
};

const Sequence& Pictures() {
  static const Sequence sequence;
  return sequence;
}

// The inputs the pipeline copies into an instance before each picture.
void SetInputs(CODEC_CONTEXT* c, int32_t setup) {
  c->kbps = 1500;
  c->fps = 29.97f;
  c->latencySeconds = 1.0f;
  c->maxIFrameDistance = 300;
  c->qualityHint = 1;
  c->motionSearchSetup = setup;
  SetBenchCodingControls(c);
}

void BM_WholeCodec(benchmark::State& state) {
  const auto level = static_cast<CodecKernelLevel>(state.range(0));
  const int32_t setup = static_cast<int32_t>(state.range(1));
  const Sequence& sequence = Pictures();
  CpuInfo cpu;
  DetectCpu(&cpu);
  CodecReinstallKernelsForTest(cpu.capability, gCodecKernelVariants, level);
  BenchInstance inst(kWidth, kHeight);
  CODEC_CONTEXT* c = inst.ctx;
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  int n = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& p = sequence.pictures[static_cast<size_t>(n++ % kPictures)];
    c->inputY = const_cast<uint8_t*>(p.data());
    c->inputU = c->inputY + luma;
    c->inputV = c->inputU + luma / 4;
    SetInputs(c, setup);
    CodecEncodeFrame(c, -1);
    bytes += c->lastFrameBytes;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbps"] = static_cast<double>(bytes) * 8.0 * 29.97 / 1024.0 /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetLabel(CodecKernelLevelName(CodecInstalledLevel(cpu.capability, level)));
  // Leave the process's table as its own installation made it.
  CodecReinstallKernelsForTest(cpu.capability, gCodecKernelVariants);
}
BENCHMARK(BM_WholeCodec)
    ->ArgNames({"level", "onePass"})
    ->ArgsProduct({{kCodecLevelPlain, kCodecLevelMmx, kCodecLevelMmxExt, kCodecLevelSse, kCodecLevelSse2, kCodecLevelSse3,
                    kCodecLevelAvx2},
                   {1, 0}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
