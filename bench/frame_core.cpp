// Speed of I-frame coding with the plain kernels, at 720x480 and 1920x1088: the whole frame as the
// instance codes it (rate control, frame core, texture coding, reconstruction and reference rotation),
// the frame core alone with a texture coder that writes nothing (its share of a frame), and the
// pre-coding filters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_instance.h"
#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/smooth_filters.h"
#include "picture/synthetic_sequence.h"

namespace {

struct Picture {
  Picture(int w, int h) : width(w), height(h), y(static_cast<size_t>(w) * h), u(y.size() / 4), v(y.size() / 4) {
    std::mt19937 rng(5);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x)
        y[static_cast<size_t>(row) * w + x] = static_cast<uint8_t>((x + row) / 4 + rng() % 12);
    for (auto& s : u) s = static_cast<uint8_t>(120 + rng() % 8);
    for (auto& s : v) s = static_cast<uint8_t>(130 + rng() % 8);
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

int32_t NoTexture(CODEC_CONTEXT*, int32_t, int32_t, uint8_t*, int32_t) { return 0; }

// The plain kernels, whatever the processor would install.
void UsePlainKernels() {
  const uint32_t none[kCpuCapabilityWords] = {};
  CodecReinstallKernelsForTest(none, CODEC_KERNEL_VARIANTS{});
}

struct Instance : BenchInstance {
  Instance(int w, int h) : BenchInstance(w, h) {
    UsePlainKernels();
    ctx->analysisEnable = 1;
    ctx->Q = 20;
    ctx->frameCount = 1;
    ctx->kbps = 20000;
    ctx->fps = 25;
    ctx->latencySeconds = 1.0f;
    ctx->Buffer = 1 << 30;
  }
};

// Whole I frames of the synthetic sequence through CodecEncodeFrame at a bitrate that suits the size
// (about 0.18 bit per luma sample and frame at 25 fps: 1518 kbit/s at 720x480; every frame an I
// frame); reports the mean coded bytes, re-coding attempts of the texture loop included.
void BM_IFrameEncode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Instance inst(w, h);
  CODEC_CONTEXT* ctx = inst.ctx;
  CodecInitCompressor(ctx, w, h);  // a fresh rate control
  UsePlainKernels();
  SYNTHETIC_SEQUENCE seq;
  seq.width = w;
  seq.height = h;
  seq.sceneCutFrame = -1;
  // A few pictures prepared ahead, so that the loop measures coding only.
  constexpr int kPictures = 8;
  std::vector<std::vector<uint8_t>> pictures;
  const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
  for (int i = 0; i < kPictures; ++i) {
    std::vector<uint8_t> p(luma + 2 * chroma);
    FillSyntheticFrame(seq, i, p.data(), p.data() + luma, p.data() + luma + chroma);
    pictures.push_back(std::move(p));
  }
  const int32_t kbps = static_cast<int32_t>(static_cast<int64_t>(w) * h * 45 / 10240);
  int64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<uint8_t>& p = pictures[static_cast<size_t>(frames % kPictures)];
    std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(luma), ctx->inputY);
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(luma), p.begin() + static_cast<std::ptrdiff_t>(luma + chroma),
              ctx->inputU);
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(luma + chroma), p.end(), ctx->inputV);
    ctx->kbps = kbps;
    ctx->fps = 25.0f;
    ctx->latencySeconds = 1.0f;
    ctx->analysisEnable = 1;
    ctx->bufferControl = 1;
    ctx->budgetChecks = 1;
    ctx->maxIFrameDistance = 1;
    state.ResumeTiming();
    CodecEncodeFrame(ctx, -1);
    bytes += ctx->lastFrameBytes;
    ++frames;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/frame"] = frames != 0 ? static_cast<double>(bytes) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BM_IFrameEncode)->Args({720, 480})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

void BM_IFrameCore(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture pic(w, h);
  Instance inst(w, h);
  SetFrameTextureCoder(NoTexture);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeFrameCore(inst.ctx, pic.y.data(), pic.u.data(), pic.v.data(), nullptr, nullptr,
                                             nullptr, inst.ctx->outputBuffer + 7, 1 << 20));
  }
  SetFrameTextureCoder(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IFrameCore)->Args({720, 480})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

void BM_SpatialDenoise(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture pic(w, h);
  std::vector<int16_t> work(static_cast<size_t>(w) * h), weights(kDenoiseWeightEntries);
  BuildDenoiseWeights(weights.data());
  PublishDenoiseBlocks(work.data(), w * h, weights.data());
  std::vector<uint8_t> out(pic.y.size());
  for (auto _ : state) SpatialDenoisePlain(pic.y.data(), out.data(), h, w, 100, 0);
  PublishDenoiseBlocks(nullptr, 0, nullptr);
}
BENCHMARK(BM_SpatialDenoise)->Args({720, 480})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

void BM_MinMaxFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture pic(w, h);
  for (auto _ : state) MinMaxFilter(pic.y.data(), w, h, 18);
}
BENCHMARK(BM_MinMaxFilter)->Args({720, 480})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

void BM_SoftFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture pic(w, h);
  for (auto _ : state) SoftFilter(pic.y.data(), w, h, 10);
}
BENCHMARK(BM_SoftFilter)->Args({720, 480})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

}  // namespace
