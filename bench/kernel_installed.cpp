// The installed form of every kernel-table slot against its plain version, at every processor level
// this processor runs: which form the installation puts into the slot under each level cap
// (QM_KERNEL_LEVEL), and its speed against the plain version.
//
// For every slot that some level's variant set holds a variant for (the codec's sets and those the
// picture stage registers), each distinct variant this processor runs is measured against the slot's
// plain version on the inputs the slot's callers give it (blocks in 720-byte-wide planes at unaligned
// positions, packed blocks 16-byte aligned, 720x480 pictures for the conversions and the plane kernels,
// 1920x1080 to 1440x1080 for the scaled conversions). The two are timed in pairs of short blocks of
// calls, side by side (see Loop), so that the load of other programs on the machine meets both alike;
// each benchmark's "vs_plain" counter is the plain version's time over the variant's (above 1: the
// variant is faster), "ns" the variant's time per call. The benchmarks run in random order and are
// repeated (5 times unless --benchmark_repetitions says otherwise). The summary at the end has a line per
// slot: under each level cap, the form installed and its speed against plain (the median of the
// repetitions), then the variants that no cap installs with theirs; it ends with the installed forms
// slower than plain, which should be none. A slot that holds a variant but has no measurement here is
// named there too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/common/block_metrics.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/quant.h"
#include "core/cpu_detect.h"
#include "picture/picture_kernels.h"

namespace {

constexpr int32_t kStride = 720;
constexpr int32_t kWidth = 720, kHeight = 480;

// A 64-byte aligned byte buffer.
struct Buffer {
  explicit Buffer(size_t n) : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))), size(n) {
    std::memset(bytes, 0, (n + 63) / 64 * 64);
  }
  ~Buffer() { std::free(bytes); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* bytes;
  size_t size;
};

struct Data {
  Data()
      : plane(kStride * 96 + 64), picture(kWidth * kHeight * 3 / 2), second(kWidth * kHeight * 3 / 2),
        packed(1920 * 1080 * 4), out(1920 * 1080 * 4) {
    std::mt19937 rng(1);
    for (size_t i = 0; i < plane.size; ++i) plane.bytes[i] = static_cast<uint8_t>(rng());
    for (auto& b : a) b = static_cast<uint8_t>(rng());
    for (auto& b : b2) b = static_cast<uint8_t>(rng());
    for (auto& b : c) b = static_cast<uint8_t>(rng());
    // Pictures: a smooth gradient with noise, the second a slightly changed copy.
    for (int32_t r = 0; r < kHeight * 3 / 2; ++r)
      for (int32_t x = 0; x < kWidth; ++x) {
        const size_t i = static_cast<size_t>(r) * kWidth + x;
        picture.bytes[i] = static_cast<uint8_t>((x + r) / 5 + rng() % 9);
        second.bytes[i] = static_cast<uint8_t>(picture.bytes[i] + rng() % 7 - 3);
      }
    for (size_t i = 0; i < packed.size; ++i) packed.bytes[i] = static_cast<uint8_t>(rng());
    for (auto& r : residual) r = static_cast<int16_t>(static_cast<int32_t>(rng() % 601) - 300);
    // A work block of two noisy levels: the deringing smooths most of it.
    for (int i = 0; i < 100; ++i) work[i] = static_cast<uint8_t>((i % 10 < 5 ? 60 : 190) + rng() % 5);
    BuildQuantTables();
    std::array<int16_t, 64> flatLevels{};
    for (int i = 0; i < kBlocks; ++i) {
      for (int j = 0; j < 64; ++j) residuals[i][j] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
      CODEC_KERNELS plain;
      CodecFillPlainKernels(&plain);
      plain.Fdct8x8(residuals[i].data(), coefficients[i].data());
      plain.QuantizeBlock(coefficients[i].data(), flatLevels.data(), gQuantSteps[2][4], gQuantReciprocals[2][4]);
      for (int j = 0; j < 64; ++j) {
        const int32_t m = flatLevels[j] & 0x7FFF;
        const int32_t v = (m * gQuantSteps[2][4][j] + 3) >> 3;
        dequantised[i][j] = static_cast<int16_t>((flatLevels[j] & 0x8000) != 0 ? -v : v);
      }
    }
  }
  uint8_t* At(int32_t row, int32_t column) { return plane.bytes + row * kStride + column; }
  static constexpr int kBlocks = 64;
  Buffer plane, picture, second, packed, out;
  alignas(16) std::array<uint8_t, 1024> a;
  alignas(16) std::array<uint8_t, 1024> b2;
  alignas(16) std::array<uint8_t, 1024> c;
  alignas(16) std::array<uint8_t, 4096> scratch;
  alignas(16) std::array<int16_t, 128> residual;
  alignas(16) std::array<uint8_t, 112> work;
  alignas(16) std::array<std::array<int16_t, 64>, kBlocks> residuals, coefficients, dequantised;
};

Data& D() {
  static Data data;
  return data;
}

// The pair a measurement compares, and the one its calls go to now. The harnesses below call a slot's
// dispatcher (Dispatch<slot>::Call), which calls the active form, so that one harness drives both.
CodecAnyKernel gPlain = nullptr, gForm = nullptr, gActive = nullptr;

template <int Slot, typename Fn>
struct Dispatch;
template <int Slot, typename R, typename... A>
struct Dispatch<Slot, R(A...)> {
  static R Call(A... a) { return reinterpret_cast<R (*)(A...)>(gActive)(a...); }
};

double Nanoseconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

// Paired measurement: each iteration times a block of calls to the plain version and a block of calls
// to the form (about 2 us each, in alternating order), so that both meet the same state of a loaded
// machine. The form's speed against plain is the median over the iterations of the plain block's time
// over the form's; a block that a preemption or an interrupt lengthened only moves one ratio.
template <typename Call>
void Loop(benchmark::State& state, Call call) {
  int32_t calls = 0;
  {
    gActive = gForm;
    const auto start = std::chrono::steady_clock::now();
    do {
      call();
      ++calls;
    } while (Nanoseconds(start, std::chrono::steady_clock::now()) < 2000.0 && calls < 100000);
  }
  auto block = [&](CodecAnyKernel fn) {
    gActive = fn;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < calls; ++k) call();
    benchmark::ClobberMemory();
    return Nanoseconds(start, std::chrono::steady_clock::now());
  };
  std::vector<double> ratios, formTimes;
  bool plainFirst = true;
  for (auto _ : state) {
    double plain = 0, form = 0;
    if (plainFirst) {
      plain = block(gPlain);
      form = block(gForm);
    } else {
      form = block(gForm);
      plain = block(gPlain);
    }
    plainFirst = !plainFirst;
    if (form > 0) ratios.push_back(plain / form);
    formTimes.push_back(form / calls);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["vs_plain"] = median(ratios);
  state.counters["ns"] = median(formTimes);
}

// ---- harnesses, one per argument form; each takes the form to measure ----

// Strided SADs: the reference walks 16 byte offsets of a plane row, the block is packed (stride 16).
void StridedSad(benchmark::State& s, Sad16x16Proc f) {
  int32_t o = 0;
  Loop(s, [&] {
    benchmark::DoNotOptimize(f(D().At(8, 24 + o), D().a.data(), kStride, 16));
    o = (o + 1) & 15;
  });
}
void PackedPair(benchmark::State& s, Sad4x4Proc f) {
  Loop(s, [&] { benchmark::DoNotOptimize(f(D().a.data(), D().b2.data())); });
}
void AverageSad(benchmark::State& s, Sad16x16AvgProc f) {
  Loop(s, [&] { benchmark::DoNotOptimize(f(D().a.data(), D().b2.data(), D().c.data())); });
}
// Predictions and interpolations from the plane into a packed block.
void Prediction(benchmark::State& s, McCopy8x8Proc f) {
  int32_t o = 0;
  Loop(s, [&] {
    f(D().At(8, 24 + o), D().scratch.data(), kStride, 16);
    o = (o + 1) & 15;
  });
}
// Moves from the plane into a packed or work block, and back.
void PlaneToPacked(benchmark::State& s, Load16x16Proc f) {
  int32_t o = 0;
  Loop(s, [&] {
    f(D().At(16, 16 + o), D().scratch.data(), kStride);
    o = (o + 16) & 255;
  });
}
void PackedToPlane(benchmark::State& s, Load16x16Proc f) {
  Loop(s, [&] { f(D().work.data(), D().At(24, 64), kStride); });
}
void Average(benchmark::State& s, AverageBlocks8Proc f) {
  Loop(s, [&] { f(D().a.data(), D().b2.data(), D().At(8, 32), kStride); });
}
void ResidualIntoPlane(benchmark::State& s, AddResidualClip8x8Proc f) {
  int i = 0;
  Loop(s, [&] {
    f(D().residuals[static_cast<size_t>(i)].data(), D().At(16, 64 + 8 * (i & 7)), kStride);
    i = (i + 1) % Data::kBlocks;
  });
}
void ResidualPair(benchmark::State& s, AddResidualClipPairProc f) {
  Loop(s, [&] { f(D().residual.data(), D().At(16, 64), D().At(16, 128), kStride); });
}
void SplitStore(benchmark::State& s, StoreSplit8x4Proc f) {
  Loop(s, [&] { f(D().a.data(), D().At(16, 64), D().At(16, 128), kStride); });
}
void Gather(benchmark::State& s, GatherMacroblock6Proc f) {
  uint8_t* w = D().scratch.data();
  Loop(s, [&] { f(D().At(16, 64), D().At(40, 64), D().At(50, 64), w, w + 100, w + 200, w + 300, w + 400, w + 500, kStride); });
}
void Scatter(benchmark::State& s, ScatterMacroblock6Proc f) {
  const uint8_t* w = D().a.data();
  Loop(s, [&] { f(w, w + 100, w + 200, w + 300, w + 400, w + 500, D().At(16, 64), D().At(40, 64), D().At(50, 64), kStride); });
}
void LoadShorts(benchmark::State& s, LoadPixelsToShorts8x8Proc f) {
  int32_t o = 0;
  alignas(16) std::array<int16_t, 64> out;
  Loop(s, [&] {
    f(D().At(8, 16 + o), out.data(), kStride);
    o = (o + 8) & 255;
  });
}
void Subtract(benchmark::State& s, SubtractPixels8x8Proc f) {
  int32_t o = 0;
  alignas(16) std::array<int16_t, 64> out;
  Loop(s, [&] {
    f(D().residuals[static_cast<size_t>(o >> 3)].data(), D().At(8, 16 + o), out.data(), kStride);
    o = (o + 8) & 255;
  });
}
// Block to block: input block i of the kind (0 residuals, 1 coefficients, 2 dequantised coefficients).
template <int Kind>
void BlockToBlock(benchmark::State& s, Fdct8x8Proc f) {
  const auto& in = Kind == 0 ? D().residuals : (Kind == 1 ? D().coefficients : D().dequantised);
  alignas(16) std::array<int16_t, 64> out{};
  int i = 0;
  Loop(s, [&] {
    f(in[static_cast<size_t>(i)].data(), out.data());
    i = (i + 1) % Data::kBlocks;
  });
}
void Clear(benchmark::State& s, ClearBlock64Proc f) {
  alignas(16) std::array<int16_t, 64> block;
  Loop(s, [&] { benchmark::DoNotOptimize(f(block.data())); });
}
void Reorder(benchmark::State& s, ReorderCoeff64Proc f) {
  alignas(16) std::array<int16_t, 128> pair;
  for (int i = 0; i < 128; ++i) pair[static_cast<size_t>(i)] = static_cast<int16_t>(i);
  Loop(s, [&] { f(pair.data(), pair.data() + 64); });
}
void IntraDc(benchmark::State& s, IntraDcValueProc f) {
  alignas(16) std::array<int16_t, 64> dst;
  Loop(s, [&] { benchmark::DoNotOptimize(f(D().residual.data(), dst.data(), 0)); });
}
void RowPairs(benchmark::State& s, RowPairDifferenceProc f) {
  alignas(16) std::array<int16_t, 64> out;
  int i = 0;
  Loop(s, [&] {
    f(D().coefficients[static_cast<size_t>(i)].data(), D().coefficients[static_cast<size_t>(i + 1)].data(), out.data());
    i = (i + 2) % (Data::kBlocks - 1);
  });
}
void Fill(benchmark::State& s, FillBytesProc f) {
  Loop(s, [&] { f(D().scratch.data() + 3, 128, 720); });
}
void Dwords(benchmark::State& s, CopyDwordsProc f) {
  Loop(s, [&] { f(D().plane.bytes, D().scratch.data(), 752); });
}
void Smooth(benchmark::State& s, SmoothHorizontalEdgeProc f) {
  Loop(s, [&] { f(D().At(24, 64), kStride); });
}
void Dering(benchmark::State& s, DeringBlock8x8Proc f) {
  Loop(s, [&] { f(D().work.data(), D().scratch.data(), 16, 16); });
}
// The loop filter on a soft edge between two flat sides, restored before each call.
void LoopFilter(benchmark::State& s, LoopFilterEdgeAProc f) {
  alignas(16) std::array<uint8_t, 16 * 32> edge;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c)
      edge[static_cast<size_t>(r * 32 + c)] = static_cast<uint8_t>((r < 8) != (c < 16) ? 100 + (r + c) % 3 : 110);
  alignas(16) std::array<uint8_t, 16 * 32> copy = edge;
  Loop(s, [&] {
    for (int r = 0; r < 16; ++r) std::memcpy(copy.data() + r * 32 + 8, edge.data() + r * 32 + 8, 16);
    benchmark::DoNotOptimize(f(copy.data() + 8 * 32 + 16, 32, 8, 0, 0, 1));
  });
}
void PlanePsnr(benchmark::State& s, PsnrProc f) {
  Loop(s, [&] { benchmark::DoNotOptimize(f(D().picture.bytes, D().second.bytes, kWidth, kHeight)); });
}
void Metric(benchmark::State& s, BlockActivity64Proc f) {
  int i = 0;
  Loop(s, [&] {
    benchmark::DoNotOptimize(f(D().residuals[static_cast<size_t>(i)].data()));
    i = (i + 1) % Data::kBlocks;
  });
}
void DeadZone(benchmark::State& s, DeadZoneThresholdProc f) {
  CODEC_CONTEXT ctx{};
  alignas(16) std::array<int16_t, 64> table{};
  ctx.deadZoneTable = table.data();
  ctx.Q = 40;
  SetupDeadZoneTable(&ctx);
  alignas(16) std::array<int16_t, 64> block;
  int i = 0;
  Loop(s, [&] {
    block = D().coefficients[static_cast<size_t>(i)];
    f(&ctx, block.data());
    i = (i + 1) % Data::kBlocks;
  });
}
void PackedMetric(benchmark::State& s, BlockMean8x8Proc f) {
  Loop(s, [&] { benchmark::DoNotOptimize(f(D().a.data())); });
}
void MatchMean(benchmark::State& s, MatchMean256Proc f) {
  Loop(s, [&] { f(D().b2.data(), D().scratch.data()); });
}
void Blend(benchmark::State& s, BlendOverlapped8x8Proc f) {
  const uint8_t* p = D().a.data();
  Loop(s, [&] { f(p, p + 64, p + 128, p + 192, D().b2.data(), D().scratch.data()); });
}
void Denoise(benchmark::State& s, SpatialDenoiseProc f) {
  Loop(s, [&] { f(D().picture.bytes, D().out.bytes, kHeight, kWidth, 12, 0); });
}
void Quantize(benchmark::State& s, QuantizeBlockProc f) {
  alignas(16) std::array<int16_t, 64> levels;
  int i = 0;
  Loop(s, [&] {
    benchmark::DoNotOptimize(f(D().coefficients[static_cast<size_t>(i)].data(), levels.data(), gQuantSteps[2][4], gQuantReciprocals[2][4]));
    i = (i + 1) % Data::kBlocks;
  });
}
void Split(benchmark::State& s, FieldSplitProc f) {
  Loop(s, [&] { f(D().picture.bytes, D().out.bytes, kWidth, kHeight); });
}
void Merge(benchmark::State& s, FieldMergeProc f) {
  Loop(s, [&] { f(D().picture.bytes, D().out.bytes, kWidth, kWidth, kHeight); });
}
void CoefficientSad(benchmark::State& s, SadCoeff64Proc f) {
  int i = 0;
  Loop(s, [&] {
    benchmark::DoNotOptimize(f(D().coefficients[static_cast<size_t>(i)].data(), D().dequantised[static_cast<size_t>(i)].data()));
    i = (i + 1) % Data::kBlocks;
  });
}
void ResidualSum(benchmark::State& s, SumAbsResidualCoeff64Proc f) {
  int32_t largest = 0;
  int i = 0;
  Loop(s, [&] {
    const size_t k = static_cast<size_t>(i);
    benchmark::DoNotOptimize(f(D().coefficients[k].data(), D().dequantised[k].data(), D().residuals[k].data(), &largest));
    i = (i + 1) % Data::kBlocks;
  });
}
// Conversions: a 720x480 packed picture (pitch per form) into 720x480 planes, and back.
template <int32_t BytesPerPixel>
void Capture(benchmark::State& s, UYVYToPlanar420Proc f) {
  uint8_t* y = D().out.bytes;
  Loop(s, [&] {
    f(D().packed.bytes, y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4, kWidth, kHeight, kWidth, kHeight,
      BytesPerPixel * kWidth);
  });
}
void Scaled(benchmark::State& s, UYVYToPlanar420ScaledProc f) {
  uint8_t* y = D().out.bytes;
  Loop(s, [&] { f(D().packed.bytes, y, y + 1440 * 1080, y + 1440 * 1080 * 3 / 2, 1920, 1080, 1440, 1080, 2 * 1920); });
}
void Output(benchmark::State& s, YUV420ToYUY2Proc f) {
  const uint8_t* y = D().picture.bytes;
  Loop(s, [&] {
    f(y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4, D().out.bytes, kWidth, kHeight, kWidth, kHeight, 4 * kWidth);
  });
}
void Line(benchmark::State& s, UYVYLineToPlanar422Proc f) {
  uint8_t* y = D().out.bytes;
  Loop(s, [&] { f(D().packed.bytes, y, y + 1024, y + 1536, kWidth); });
}
void Swap(benchmark::State& s, SwapBytes16Proc f) {
  Loop(s, [&] { f(D().packed.bytes, D().out.bytes, 2 * kWidth * kHeight); });
}

// ---- the table of slots and their harnesses ----

using Harness = std::function<void(benchmark::State&, CodecAnyKernel)>;
std::map<int, Harness>& Harnesses() {
  static std::map<int, Harness> table;
  return table;
}
// A slot's harness, called with the slot's dispatcher; the registered benchmark sets the pair first.
template <typename Proc, typename Fn>
bool Add(int slot, Proc dispatcher, Fn harness) {
  Harnesses()[slot] = [harness, dispatcher](benchmark::State& s, CodecAnyKernel) { harness(s, dispatcher); };
  return true;
}
#define HARNESS(slot, harness)                                                                              \
  [[maybe_unused]] const bool k##slot =                                                                     \
      Add<slot##Proc>(kKernelSlot##slot, &Dispatch<kKernelSlot##slot, slot##Fn>::Call, harness)

HARNESS(Sad16x16, StridedSad);
HARNESS(SadHalfPelH16x16, StridedSad);
HARNESS(SadHalfPelV16x16, StridedSad);
HARNESS(SadHalfPelHV16x16, StridedSad);
HARNESS(Sad16x8, StridedSad);
HARNESS(SadHalfPelH16x8, StridedSad);
HARNESS(SadHalfPelV16x8, StridedSad);
HARNESS(SadHalfPelHV16x8, StridedSad);
HARNESS(Sad8x8, StridedSad);
HARNESS(SadHalfPelH8x8, StridedSad);
HARNESS(SadHalfPelV8x8, StridedSad);
HARNESS(SadHalfPelHV8x8, StridedSad);
HARNESS(Sad16x16Avg, AverageSad);
HARNESS(Sad4x4, PackedPair);
HARNESS(Sad8x8Packed, PackedPair);
HARNESS(MeanCompensatedDistance64, PackedPair);
HARNESS(SadCoeff64, CoefficientSad);
HARNESS(SumAbsResidualCoeff64, ResidualSum);
HARNESS(InterpHalfPelH16x16, Prediction);
HARNESS(InterpHalfPelV16x16, Prediction);
HARNESS(InterpHalfPelHV16x16, Prediction);
HARNESS(Copy16x16, Prediction);
HARNESS(McCopy8x8, Prediction);
HARNESS(McHalfPelH8x8, Prediction);
HARNESS(McHalfPelV8x8, Prediction);
HARNESS(McHalfPelHV8x8, Prediction);
HARNESS(PredCopy8, Prediction);
HARNESS(PredHalfPelH8, Prediction);
HARNESS(PredHalfPelV8, Prediction);
HARNESS(PredHalfPelHV8, Prediction);
HARNESS(McHalfPelH4x4, Prediction);
HARNESS(McHalfPelV4x4, Prediction);
HARNESS(McHalfPelHV4x4, Prediction);
HARNESS(McCopy4x4, Prediction);
HARNESS(Load16x16, PlaneToPacked);
HARNESS(Load16xN, PlaneToPacked);
HARNESS(Load4x4, PlaneToPacked);
HARNESS(LoadBlock10x10, PlaneToPacked);
HARNESS(CopyToWork, PlaneToPacked);
HARNESS(Copy8x8, PlaneToPacked);
HARNESS(CopyFromWork, PackedToPlane);
HARNESS(CopyFromWork2, PackedToPlane);
HARNESS(Store4x4, PackedToPlane);
HARNESS(Store8x8, PackedToPlane);
HARNESS(AverageBlocks8, Average);
HARNESS(AddResidualClip8x8, ResidualIntoPlane);
HARNESS(ClipStore8x8, ResidualIntoPlane);
HARNESS(AddResidualClipPair, ResidualPair);
HARNESS(StoreSplit8x4, SplitStore);
HARNESS(GatherMacroblock6, Gather);
HARNESS(ScatterMacroblock6, Scatter);
HARNESS(LoadPixelsToShorts8x8, LoadShorts);
HARNESS(SubtractPixels8x8, Subtract);
HARNESS(Fdct8x8, BlockToBlock<0>);
HARNESS(Idct8x8, BlockToBlock<2>);
HARNESS(Idct8x8Sparse, BlockToBlock<2>);
HARNESS(Idct8x8Unweighted, BlockToBlock<1>);
HARNESS(Copy64Shorts, BlockToBlock<1>);
HARNESS(ClipShorts64, BlockToBlock<0>);
HARNESS(OrCoefficientMask64, BlockToBlock<1>);
HARNESS(ClearBlock64, Clear);
HARNESS(ReorderCoeff64, Reorder);
HARNESS(IntraDcValue, IntraDc);
HARNESS(RowPairDifference, RowPairs);
HARNESS(RowPairDifferenceInterleave, RowPairs);
HARNESS(FillBytes, Fill);
HARNESS(CopyDwords, Dwords);
HARNESS(SmoothVerticalEdge, Smooth);
HARNESS(SmoothHorizontalEdge, Smooth);
HARNESS(DeringBlock8x8, Dering);
HARNESS(LoopFilterEdgeA, LoopFilter);
HARNESS(LoopFilterEdgeB, LoopFilter);
HARNESS(Psnr, PlanePsnr);
HARNESS(BlockActivity64, Metric);
HARNESS(BlockSumSquares64, Metric);
HARNESS(DeadZoneThreshold, DeadZone);
HARNESS(BlockMean8x8, PackedMetric);
HARNESS(InterlaceTest16x16, PackedMetric);
HARNESS(MatchMean256, MatchMean);
HARNESS(BlendOverlapped8x8, Blend);
HARNESS(BlendOverlapped4x4, Blend);
HARNESS(SpatialDenoise, Denoise);
HARNESS(QuantizeBlock, Quantize);
HARNESS(FieldSplit, Split);
HARNESS(FieldMerge, Merge);
HARNESS(UYVYToPlanar420, Capture<2>);
HARNESS(UYVYToPlanar420EvenChroma, Capture<2>);
HARNESS(UYVYToPlanar422, Capture<2>);
HARNESS(YUY2ToPlanar422, Capture<2>);
HARNESS(YUY2ToPlanar420, Capture<2>);
HARNESS(UYVYHalfFieldsToPlanar420, Capture<4>);
HARNESS(RGB32ToPlanar420, Capture<4>);
HARNESS(XRGBToPlanar420, Capture<4>);
HARNESS(RGB24ToPlanar420, Capture<3>);
HARNESS(R8G8B8ToPlanar420, Capture<3>);
HARNESS(UYVYToPlanar422Scaled, Scaled);
HARNESS(UYVYToPlanar420Scaled, Scaled);
HARNESS(YUV420InterleavedToYUY2, Output);
HARNESS(YUV420ToXRGB32, Output);
HARNESS(YUV420ToRGB24BottomUp, Output);
HARNESS(YUV420ToRGB24TopDown, Output);
HARNESS(YUV420ToUYVY, Output);
HARNESS(YUV420ToYUY2, Output);
HARNESS(UYVYLineToPlanar422, Line);
HARNESS(SwapBytes16, Swap);

// ---- forms, levels and the installation under each cap ----

constexpr const char* kSetNames[] = {"MMX", "MMX-ext", "SSE", "SSE2", "SSE2-3DNow", "SSE3", "AVX2"};

struct Host {
  Host() {
    DetectCpu(&cpu);
    best = CodecInstalledLevel(cpu.capability, kCodecLevelAvx2);
  }
  CpuInfo cpu;
  CodecKernelLevel best;
};

const Host& H() {
  static const Host host;
  return host;
}

// The variant sets of a level (index into kSetNames): the codec's own and the registered one.
const CODEC_KERNELS* GivenSet(const CODEC_KERNEL_VARIANTS& v, int set) {
  const CODEC_KERNELS* sets[] = {v.mmx, v.mmxExt, v.sse, v.sse2, v.sse2With3DNow, v.sse3, v.avx2};
  return sets[set];
}
// The last level a variant set needs (the 3DNow! set runs wherever SSE2 does).
CodecKernelLevel SetLevel(int set) {
  const CodecKernelLevel levels[] = {kCodecLevelMmx, kCodecLevelMmxExt, kCodecLevelSse,
                                     kCodecLevelSse2, kCodecLevelSse2, kCodecLevelSse3, kCodecLevelAvx2};
  return levels[set];
}

struct Slot {
  int index;
  CodecAnyKernel plain;
  std::vector<std::pair<std::string, CodecAnyKernel>> variants;  // distinct, in level order, this host runs
  std::vector<CodecAnyKernel> installed;                         // under caps mmx .. best
};

std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

std::string FormName(const Slot& slot, CodecAnyKernel fn) {
  if (fn == slot.plain) return "plain";
  for (const auto& [name, variant] : slot.variants)
    if (variant == fn) return name;
  return "?";
}

std::vector<std::string>& Unmeasured() {
  static std::vector<std::string> names;
  return names;
}

void CollectSlots() {
  RegisterPictureKernels();
  CodecInitKernels(nullptr);
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  const CODEC_KERNEL_VARIANTS registered = CodecRegisteredKernelVariants();
  std::vector<CODEC_KERNELS> capped(static_cast<size_t>(H().best) + 1);
  for (int cap = kCodecLevelMmx; cap <= H().best; ++cap)
    CodecInstallKernels(&capped[static_cast<size_t>(cap)], H().cpu.capability, gCodecKernelVariants,
                        static_cast<CodecKernelLevel>(cap));
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    Slot slot{i, CodecKernelSlotValue(plain, i), {}, {}};
    bool anyVariant = false;
    for (int set = 0; set < static_cast<int>(std::size(kSetNames)); ++set) {
      for (const CODEC_KERNEL_VARIANTS* v : {&gCodecKernelVariants, &registered}) {
        const CODEC_KERNELS* table = GivenSet(*v, set);
        const CodecAnyKernel fn = table != nullptr ? CodecKernelSlotValue(*table, i) : nullptr;
        if (fn == nullptr || fn == slot.plain) continue;
        anyVariant = true;
        if (SetLevel(set) > H().best) continue;
        const bool known = std::any_of(slot.variants.begin(), slot.variants.end(),
                                       [fn](const auto& f) { return f.second == fn; });
        if (!known) slot.variants.emplace_back(kSetNames[set], fn);
      }
    }
    if (!anyVariant) continue;
    if (Harnesses().count(i) == 0) {
      Unmeasured().push_back(CodecKernelSlotName(i));
      continue;
    }
    for (int cap = kCodecLevelMmx; cap <= H().best; ++cap)
      slot.installed.push_back(CodecKernelSlotValue(capped[static_cast<size_t>(cap)], i));
    Slots().push_back(slot);
  }
}

void RegisterAll() {
  for (const Slot& slot : Slots()) {
    const Harness harness = Harnesses()[slot.index];
    for (const auto& [name, fn] : slot.variants) {
      const CodecAnyKernel form = fn, plain = slot.plain;
      benchmark::RegisterBenchmark((std::string(CodecKernelSlotName(slot.index)) + "/" + name).c_str(),
                                   [harness, form, plain](benchmark::State& s) {
                                     gPlain = plain;
                                     gForm = form;
                                     harness(s, form);
                                   })
          ->MinTime(0.05);
    }
  }
}

// ---- the summary ----

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      const auto ratio = run.counters.find("vs_plain");
      if (ratio != run.counters.end()) ratio_[run.run_name.function_name] = ratio->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nInstalled form of each slot under each level cap, and its speed against plain (plain time / its time;\n"
                "median of the interleaved runs); then the variants no cap installs. Processor's best level: %s.\n",
                CodecKernelLevelName(H().best));
    std::printf("%-28s", "slot");
    for (int cap = kCodecLevelMmx; cap <= H().best; ++cap) std::printf(" %-17s", CodecKernelLevelName(static_cast<CodecKernelLevel>(cap)));
    std::printf(" not installed\n");
    std::vector<std::string> slower;
    for (const Slot& slot : Slots()) {
      const std::string name = CodecKernelSlotName(slot.index);
      std::printf("%-28s", name.c_str());
      for (size_t c = 0; c < slot.installed.size(); ++c) {
        const std::string form = FormName(slot, slot.installed[c]);
        const double ratio = form == "plain" ? 1.0 : Ratio(name + "/" + form);
        char cell[64];
        std::snprintf(cell, sizeof cell, "%s %.2f", form.c_str(), ratio);
        std::printf(" %-17s", cell);
        if (ratio < 1.0) {
          std::snprintf(cell, sizeof cell, "%s under %s: %s %.2f", name.c_str(),
                        CodecKernelLevelName(static_cast<CodecKernelLevel>(c + 1)), form.c_str(), ratio);
          slower.push_back(cell);
        }
      }
      for (const auto& [form, fn] : slot.variants) {
        if (std::find(slot.installed.begin(), slot.installed.end(), fn) != slot.installed.end()) continue;
        std::printf(" %s %.2f", form.c_str(), Ratio(name + "/" + form));
      }
      std::printf("\n");
    }
    std::printf("\nInstalled forms slower than plain: %s\n", slower.empty() ? "none" : "");
    for (const std::string& s : slower) std::printf("  %s\n", s.c_str());
    if (!Unmeasured().empty()) {
      std::printf("Slots with a variant and no measurement here:");
      for (const std::string& n : Unmeasured()) std::printf(" %s", n.c_str());
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  // The median of the repetitions' speeds against plain; 0 when not measured.
  double Ratio(const std::string& name) const {
    const auto it = ratio_.find(name);
    return it != ratio_.end() ? it->second : 0;
  }
  std::map<std::string, double> ratio_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  CollectSlots();
  RegisterAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
