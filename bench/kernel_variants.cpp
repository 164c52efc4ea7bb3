// Speed of each processor-specific kernel variant against its plain version, in ns per call: the
// motion-search SADs, interpolations, copy and loads, the transforms, the quantiser and the
// coefficient-block and row-pair kernels, and the field split and merge and Psnr on 720x480 planes. Each benchmark is named <slot>/<level>; levels
// this processor lacks are skipped. The reference walks the positions of a small search window in a
// 720-wide plane (unaligned rows), the block being coded and the destinations are 16-byte aligned.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_kernels.h"
#include "codec/common/block_metrics.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/copy_kernels.h"
#include "codec/common/field_kernels.h"
#include "codec/common/halfpel_kernels.h"
#include "codec/common/quant.h"
#include "codec/common/sad_kernels.h"
#include "codec/common/strip_kernels.h"
#include "codec/common/transform.h"
#include "codec/x86/motion_search_variants.h"
#include "codec/x86/transform_variants.h"

namespace {

// Shared input for the harnesses that read pixels: one strided plane to take reference rows from,
// and two packed 16x16 blocks. They draw from one generator in the order reference, block, second,
// so reordering the fills changes the data all of these harnesses measure on.
struct Planes {
  Planes() : reference(kStride * 64 + 64) {
    // The fixed seed gives the same bytes in each run, so times from different runs were taken on
    // the same data.
    std::mt19937 rng(1);
    for (auto& b : reference) b = static_cast<uint8_t>(rng());
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    for (auto& b : second) b = static_cast<uint8_t>(rng());
  }
  // A row start on a 16-byte boundary (the loads need it); the vector's storage is 16-byte aligned.
  const uint8_t* At(int32_t row, int32_t column) const { return reference.data() + row * kStride + column; }
  // Holds 64 rows plus 64 spare bytes. The harnesses start at row 8 or 16 and stay within the
  // first few hundred columns, so a 16-row kernel that reads one extra row or column is still
  // inside the storage.
  std::vector<uint8_t> reference;
  alignas(16) std::array<uint8_t, 256> block;
  alignas(16) std::array<uint8_t, 256> second;
};

// Built on the first call and then shared read-only, so one benchmark cannot change the input of
// the next. The harnesses call it before their timing loop, which keeps the construction out of
// the measured time.
const Planes& TestPlanes() {
  static const Planes planes;
  return planes;
}

// Times a kernel that returns its result, so the loop is written out here and the result is
// consumed directly. When Usable returns false the function leaves before the loop, and fn is not
// called.
void StridedSad(benchmark::State& state, Sad16x16Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  const Planes& p = TestPlanes();
  int32_t offset = 0;
  for (auto _ : state) {
    // Passing the pointer through DoNotOptimize is meant to keep the call indirect. Otherwise the
    // compiler could inline a plain version it can see and compare an inlined form with variants
    // that are really called.
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(p.At(8, 24 + offset), p.block.data(), kStride, 16));
    // The mask wraps 15 + 1 back to 0, so the reference column runs from 24 to 39 and each of the
    // 16 byte alignments gets an equal share. Offset 8 gives column 32, the one aligned case.
    offset = (offset + 1) & 15;
  }
}

// Unlike StridedSad, all three inputs are packed, 16-byte aligned and the same in each iteration,
// so no strides are passed.
void AverageSad(benchmark::State& state, Sad16x16AvgProc fn, int level) {
  if (!Usable(state, fn, level)) return;
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 256> a;
  // The first 256 bytes of the plane serve as a third packed block. The copy gives them the
  // alignment guaranteed by alignas, and it happens before the timing starts.
  for (int i = 0; i < 256; ++i) a[i] = p.reference[i];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(a.data(), p.block.data(), p.second.data()));
  }
}

// For kernels whose result is the block they write. The lambda makes one call and advances the
// position, while RunWriting is given the state, the form and its level. The output has room for
// 16 rows at the stride of 16 passed here.
void Prediction(benchmark::State& state, McPhaseProc fn, int level) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 256> out;
  int32_t offset = 0;
  RunWriting(state, fn, level, [&](McPhaseProc f) {
    f(p.At(8, 24 + offset), out.data(), kStride, 16);
    offset = (offset + 1) & 15;
  });
}

// Works like Prediction, but with source positions that stay on 16-byte boundaries and a
// destination without a stride argument, so a kernel used here must write no more than 256 bytes.
void Load(benchmark::State& state, Load16x16Proc fn, int level) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 256> out;
  int32_t column = 0;
  RunWriting(state, fn, level, [&](Load16x16Proc f) {
    f(p.At(16, 16 + column), out.data(), kStride);
    // Steps of 16 keep the alignment. The column goes 0, 16, ... 240, and then 240 + 16 = 256 is
    // masked to 0, so 16 positions are visited.
    column = (column + 16) & 255;
  });
}

// Registers one kernel at six levels by pasting a suffix to its name. The plain function is named
// directly and so must exist, while the others go through VARIANT. The last number is the level
// given to Usable and must match the suffix: 1 MMX, 2 MMX-ext, 4 SSE2, 5 SSE3, 6 AVX2. The library
// puts the harness name first, so a filter has to match names such as StridedSad/Sad16x16_MMX.
#define STRIDED_SAD(name)                                                          \
  BENCHMARK_CAPTURE(StridedSad, name##_plain, name##Plain, 0);                     \
  BENCHMARK_CAPTURE(StridedSad, name##_MMX, VARIANT(name##Mmx), 1);                \
  BENCHMARK_CAPTURE(StridedSad, name##_MMXext, VARIANT(name##MmxExt), 2);       \
  BENCHMARK_CAPTURE(StridedSad, name##_SSE2, VARIANT(name##Sse2), 4);              \
  BENCHMARK_CAPTURE(StridedSad, name##_SSE3, VARIANT(name##Sse3), 5);             \
  BENCHMARK_CAPTURE(StridedSad, name##_AVX2, VARIANT(name##Avx2), 6)
STRIDED_SAD(Sad16x16);
STRIDED_SAD(SadHalfPelH16x16);
STRIDED_SAD(SadHalfPelV16x16);
STRIDED_SAD(SadHalfPelHV16x16);
STRIDED_SAD(Sad16x8);
STRIDED_SAD(SadHalfPelH16x8);
STRIDED_SAD(SadHalfPelV16x8);
STRIDED_SAD(SadHalfPelHV16x8);

BENCHMARK_CAPTURE(AverageSad, Sad16x16Avg_plain, Sad16x16AvgPlain, 0);
BENCHMARK_CAPTURE(AverageSad, Sad16x16Avg_SSE2, VARIANT(Sad16x16AvgSse2), 4);
BENCHMARK_CAPTURE(AverageSad, Sad16x16Avg_AVX2, VARIANT(Sad16x16AvgAvx2), 6);

// The same six levels as STRIDED_SAD, but run through Prediction, since these kernels write a
// block instead of returning a sum.
#define INTERPOLATION(name)                                                        \
  BENCHMARK_CAPTURE(Prediction, name##_plain, name##Plain, 0);                     \
  BENCHMARK_CAPTURE(Prediction, name##_MMX, VARIANT(name##Mmx), 1);                \
  BENCHMARK_CAPTURE(Prediction, name##_MMXext, VARIANT(name##MmxExt), 2);       \
  BENCHMARK_CAPTURE(Prediction, name##_SSE2, VARIANT(name##Sse2), 4);              \
  BENCHMARK_CAPTURE(Prediction, name##_SSE3, VARIANT(name##Sse3), 5);             \
  BENCHMARK_CAPTURE(Prediction, name##_AVX2, VARIANT(name##Avx2), 6)
INTERPOLATION(InterpHalfPelH16x16);
INTERPOLATION(InterpHalfPelV16x16);
INTERPOLATION(InterpHalfPelHV16x16);

// Written out one by one because INTERPOLATION would also register MMX-ext and AVX2 forms, which
// are not measured for this kernel.
BENCHMARK_CAPTURE(Prediction, Copy16x16_plain, Copy16x16Plain, 0);
BENCHMARK_CAPTURE(Prediction, Copy16x16_MMX, VARIANT(Copy16x16Mmx), 1);
BENCHMARK_CAPTURE(Prediction, Copy16x16_SSE2, VARIANT(Copy16x16Sse2), 4);
BENCHMARK_CAPTURE(Prediction, Copy16x16_SSE3, VARIANT(Copy16x16Sse3), 5);

BENCHMARK_CAPTURE(Load, Load16x16_plain, Load16x16Plain, 0);
BENCHMARK_CAPTURE(Load, Load16x16_MMX, VARIANT(Load16x16Mmx), 1);
// Level 3 is SSE, which the two macros above leave out.
BENCHMARK_CAPTURE(Load, Load16x16_SSE, VARIANT(Load16x16Sse), 3);
BENCHMARK_CAPTURE(Load, Load16x16_SSE2, VARIANT(Load16x16Sse2), 4);
BENCHMARK_CAPTURE(Load, Load16x16_SSE3, VARIANT(Load16x16Sse3), 5);
BENCHMARK_CAPTURE(Load, Load16xN_plain, Load16xNPlain, 0);
BENCHMARK_CAPTURE(Load, Load16xN_MMX, VARIANT(Load16xNMmx), 1);
BENCHMARK_CAPTURE(Load, Load16xN_SSE, VARIANT(Load16xNSse), 3);
BENCHMARK_CAPTURE(Load, Load16xN_SSE2, VARIANT(Load16xNSse2), 4);

// ---- transforms, quantiser and coefficient blocks: 64 blocks of residuals -255..255 in turn ----

struct CoefficientBlocks {
  // The harnesses take their block index modulo this count. RowPairs also reads block i + 1, so
  // its wrap-around has to be checked if the count changes.
  static constexpr int kCount = 64;
  // Prepares each stage of the coding path once, with the plain kernels: residuals, their
  // coefficients, and the coefficients after quantising and scaling back. Using plain kernels here
  // means that each variant gets the same input whatever the processor supports.
  CoefficientBlocks() {
    std::mt19937 rng(3);
    // Must come before the first QuantizeBlockPlain call below, which reads the step and
    // reciprocal tables.
    BuildQuantTables();
    for (int i = 0; i < kCount; ++i) {
      // The remainder is 0..510, and subtracting 255 gives -255..255. The cast to int makes the
      // subtraction signed.
      for (int j = 0; j < 64; ++j) residual[i][j] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
      Fdct8x8Plain(residual[i].data(), coefficients[i].data());
      alignas(16) std::array<int16_t, 64> small;
      for (int j = 0; j < 64; ++j) small[j] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
      Fdct8x8Plain(small.data(), smallCoefficients[i].data());
      // Starts at zero, so an entry that the quantiser did not write would scale back to 0 and not
      // to a random value.
      alignas(16) std::array<int16_t, 64> levels{};
      QuantizeBlockPlain(coefficients[i].data(), levels.data(), gQuantSteps[2][4], gQuantReciprocals[2][4]);
      for (int j = 0; j < 64; ++j) {
        // A level is stored as sign and magnitude, with bit 15 as the sign and the low 15 bits as
        // the size. Reading it as an ordinary negative number would give a wrong magnitude.
        const int32_t m = levels[j] & 0x7FFF;
        // Scales back by step / 8, to the nearest integer with halves going down. Level 0x8005
        // with a step of 16 has magnitude 5, so (80 + 3) >> 3 = 10, stored as -10. The sign is
        // applied after the shift, so both signs round alike.
        const int32_t v = (m * gQuantSteps[2][4][j] + 3) >> 3;
        dequantised[i][j] = static_cast<int16_t>((levels[j] & 0x8000) != 0 ? -v : v);
      }
    }
  }
  // One block is 128 bytes, a multiple of 16, so aligning the outer array aligns each block in it.
  alignas(16) std::array<std::array<int16_t, 64>, kCount> residual, coefficients, dequantised;
  // The coefficients of residuals -4..4, as most inter blocks of a coded picture have: they quantise to
  // nothing at the scale the benchmark uses.
  alignas(16) std::array<std::array<int16_t, 64>, kCount> smallCoefficients;
};

// The first call also fills the global quantiser tables through the constructor. Quantize passes
// those tables without building them, so it depends on calling this first.
const CoefficientBlocks& TestBlocks() {
  static const CoefficientBlocks blocks;
  return blocks;
}

// A block-to-block kernel (the transforms): input block i of the chosen kind, aligned output.
void BlockToBlock(benchmark::State& state, Fdct8x8Proc fn, int level, int kind) {
  const CoefficientBlocks& b = TestBlocks();
  // Kind 0 selects residuals, 1 coefficients, and any other value the dequantised coefficients.
  // Both branches are references, so nothing is copied.
  const auto& in = kind == 0 ? b.residual : (kind == 1 ? b.coefficients : b.dequantised);
  alignas(16) std::array<int16_t, 64> out;
  int i = 0;
  RunWriting(state, fn, level, [&](Fdct8x8Proc f) {
    f(in[i].data(), out.data());
    i = (i + 1) % CoefficientBlocks::kCount;
  });
}

// The quantiser on the large residuals' coefficients (small = 0) or on the small ones' (1).
void Quantize(benchmark::State& state, QuantizeBlockProc fn, int level, int small) {
  if (!Usable(state, fn, level)) return;
  const CoefficientBlocks& b = TestBlocks();
  // Both inputs run with the same step tables, so a difference in time between them comes from the
  // coefficients alone.
  const auto& in = small != 0 ? b.smallCoefficients : b.coefficients;
  alignas(16) std::array<int16_t, 64> levels;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(in[i].data(), levels.data(), gQuantSteps[2][4], gQuantReciprocals[2][4]));
    i = (i + 1) % CoefficientBlocks::kCount;
  }
}

// Serves both BlockActivity64 and BlockSumSquares64, which take one block and return a value. The
// value is consumed so that the call cannot be dropped.
void Metric(benchmark::State& state, BlockActivity64Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  const CoefficientBlocks& b = TestBlocks();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(b.residual[i].data()));
    i = (i + 1) % CoefficientBlocks::kCount;
  }
}

void ClipStore(benchmark::State& state, ClipStore8x8Proc fn, int level) {
  const CoefficientBlocks& b = TestBlocks();
  // Eight rows are enough because the blocks are placed side by side. Column 8 * (i & 7) runs from
  // 0 to 56, so half of the destinations are 8 bytes off a 16-byte boundary.
  std::vector<uint8_t> plane(kStride * 8);
  int i = 0;
  RunWriting(state, fn, level, [&](ClipStore8x8Proc f) {
    f(b.residual[i].data(), plane.data() + 8 * (i & 7), kStride);
    i = (i + 1) % CoefficientBlocks::kCount;
  });
}

void Subtract(benchmark::State& state, SubtractPixels8x8Proc fn, int level) {
  const Planes& p = TestPlanes();
  const CoefficientBlocks& b = TestBlocks();
  alignas(16) std::array<int16_t, 64> out;
  int32_t column = 0;
  RunWriting(state, fn, level, [&](SubtractPixels8x8Proc f) {
    // The column selects both inputs: column 40 uses residual block 5 and the pixels at column 56.
    // Since the column stops at 248, the blocks used are 0 to 31.
    f(b.residual[column >> 3].data(), p.At(8, 16 + column), out.data(), kStride);
    column = (column + 8) & 255;
  });
}

void PairOfBlocks(benchmark::State& state, OrCoefficientMask64Proc fn, int level) {
  const CoefficientBlocks& b = TestBlocks();
  // Zeroed because a kernel that combines its input with what is already in the output needs
  // defined values at the first call. The contents then carry over from call to call.
  alignas(16) std::array<int16_t, 64> out{};
  int i = 0;
  RunWriting(state, fn, level, [&](OrCoefficientMask64Proc f) {
    f(b.coefficients[i].data(), out.data());
    i = (i + 1) % CoefficientBlocks::kCount;
  });
}

void Reorder(benchmark::State& state, ReorderCoeff64Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  // One array holds both blocks. The second starts 128 bytes in, so it is 16-byte aligned too.
  // Neither is refilled between iterations, so each call works on what the previous one left.
  alignas(16) std::array<int16_t, 128> pair;
  for (int i = 0; i < 128; ++i) pair[i] = static_cast<int16_t>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    fn(pair.data(), pair.data() + 64);
    // There is no return value to consume, so this barrier makes the compiler treat the writes to
    // the blocks as observed.
    benchmark::ClobberMemory();
  }
}

void CopyShorts(benchmark::State& state, Copy64ShortsProc fn, int level) {
  const CoefficientBlocks& b = TestBlocks();
  // Left uninitialised, so this harness suits only kernels that write the output without reading
  // it, unlike PairOfBlocks.
  alignas(16) std::array<int16_t, 64> out;
  int i = 0;
  RunWriting(state, fn, level, [&](Copy64ShortsProc f) {
    f(b.coefficients[i].data(), out.data());
    i = (i + 1) % CoefficientBlocks::kCount;
  });
}

// The last two numbers are the level and the input kind. The forward transform takes residuals
// (0), Idct8x8 and its sparse form take dequantised coefficients (2), and the unweighted inverse
// takes the coefficients directly (1).
BENCHMARK_CAPTURE(BlockToBlock, Fdct8x8_plain, Fdct8x8Plain, 0, 0);
BENCHMARK_CAPTURE(BlockToBlock, Fdct8x8_MMX, VARIANT(Fdct8x8Mmx), 1, 0);
BENCHMARK_CAPTURE(BlockToBlock, Fdct8x8_SSE2, VARIANT(Fdct8x8Sse2), 4, 0);
BENCHMARK_CAPTURE(BlockToBlock, Fdct8x8_AVX2, VARIANT(Fdct8x8Avx2), 6, 0);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8_plain, Idct8x8Plain, 0, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8_MMX, VARIANT(Idct8x8Mmx), 1, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8_MMXext, VARIANT(Idct8x8MmxExt), 2, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8_SSE2, VARIANT(Idct8x8Sse2), 4, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Sparse_plain, Idct8x8SparsePlain, 0, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Sparse_MMX, VARIANT(Idct8x8SparseMmx), 1, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Sparse_MMXext, VARIANT(Idct8x8SparseMmxExt), 2, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Sparse_SSE2, VARIANT(Idct8x8SparseSse2), 4, 2);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Unweighted_plain, Idct8x8UnweightedPlain, 0, 1);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Unweighted_MMX, VARIANT(Idct8x8UnweightedMmx), 1, 1);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Unweighted_MMXext, VARIANT(Idct8x8UnweightedMmxExt), 2, 1);
BENCHMARK_CAPTURE(BlockToBlock, Idct8x8Unweighted_SSE2, VARIANT(Idct8x8UnweightedSse2), 4, 1);
BENCHMARK_CAPTURE(ClipStore, ClipStore8x8_plain, ClipStore8x8Plain, 0);
BENCHMARK_CAPTURE(ClipStore, ClipStore8x8_MMX, VARIANT(ClipStore8x8Mmx), 1);
BENCHMARK_CAPTURE(ClipStore, ClipStore8x8_SSE2, VARIANT(ClipStore8x8Sse2), 4);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_plain, QuantizeBlockPlain, 0, 0);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_MMX, VARIANT(QuantizeBlockMmx), 1, 0);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_SSE2, VARIANT(QuantizeBlockSse2), 4, 0);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_AVX2, VARIANT(QuantizeBlockAvx2), 6, 0);
// The same four forms again, now on the small coefficients. The suffix keeps the names apart, so
// the two inputs can be filtered and compared separately.
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_plain_small, QuantizeBlockPlain, 0, 1);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_MMX_small, VARIANT(QuantizeBlockMmx), 1, 1);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_SSE2_small, VARIANT(QuantizeBlockSse2), 4, 1);
BENCHMARK_CAPTURE(Quantize, QuantizeBlock_AVX2_small, VARIANT(QuantizeBlockAvx2), 6, 1);
BENCHMARK_CAPTURE(PairOfBlocks, OrCoefficientMask64_plain, OrCoefficientMask64Plain, 0);
BENCHMARK_CAPTURE(PairOfBlocks, OrCoefficientMask64_MMX, VARIANT(OrCoefficientMask64Mmx), 1);
BENCHMARK_CAPTURE(PairOfBlocks, OrCoefficientMask64_SSE2, VARIANT(OrCoefficientMask64Sse2), 4);
BENCHMARK_CAPTURE(Metric, BlockActivity64_plain, BlockActivity64Plain, 0);
BENCHMARK_CAPTURE(Metric, BlockActivity64_MMX, VARIANT(BlockActivity64Mmx), 1);
BENCHMARK_CAPTURE(Metric, BlockActivity64_SSE2, VARIANT(BlockActivity64Sse2), 4);
BENCHMARK_CAPTURE(Metric, BlockActivity64_AVX2, VARIANT(BlockActivity64Avx2), 6);
BENCHMARK_CAPTURE(Metric, BlockSumSquares64_plain, BlockSumSquares64Plain, 0);
BENCHMARK_CAPTURE(Metric, BlockSumSquares64_MMX, VARIANT(BlockSumSquares64Mmx), 1);
BENCHMARK_CAPTURE(Metric, BlockSumSquares64_SSE2, VARIANT(BlockSumSquares64Sse2), 4);
BENCHMARK_CAPTURE(Metric, BlockSumSquares64_AVX2, VARIANT(BlockSumSquares64Avx2), 6);
BENCHMARK_CAPTURE(Reorder, ReorderCoeff64_plain, ReorderCoeff64Plain, 0);
BENCHMARK_CAPTURE(Reorder, ReorderCoeff64_MMX, VARIANT(ReorderCoeff64Mmx), 1);
BENCHMARK_CAPTURE(Reorder, ReorderCoeff64_SSE2, VARIANT(ReorderCoeff64Sse2), 4);
BENCHMARK_CAPTURE(Subtract, SubtractPixels8x8_plain, SubtractPixels8x8Plain, 0);
BENCHMARK_CAPTURE(Subtract, SubtractPixels8x8_MMX, VARIANT(SubtractPixels8x8Mmx), 1);
BENCHMARK_CAPTURE(Subtract, SubtractPixels8x8_SSE2, VARIANT(SubtractPixels8x8Sse2), 4);
BENCHMARK_CAPTURE(CopyShorts, Copy64Shorts_plain, Copy64ShortsPlain, 0);
BENCHMARK_CAPTURE(CopyShorts, Copy64Shorts_MMX, VARIANT(Copy64ShortsMmx), 1);
BENCHMARK_CAPTURE(CopyShorts, Copy64Shorts_SSE, VARIANT(Copy64ShortsSse), 3);

void LoadPixels(benchmark::State& state, LoadPixelsToShorts8x8Proc fn, int level) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<int16_t, 64> out;
  int32_t column = 0;
  RunWriting(state, fn, level, [&](LoadPixelsToShorts8x8Proc f) {
    f(p.At(8, 16 + column), out.data(), kStride);
    // Steps of 8 alternate between aligned and unaligned sources: column 0 reads at 16, column 8
    // reads at 24. After 248 the mask returns it to 0.
    column = (column + 8) & 255;
  });
}

void MeanCompensated(benchmark::State& state, MeanCompensatedDistance64Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  const Planes& p = TestPlanes();
  int32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(p.block.data(), p.reference.data() + offset));
    // The plane is read here as a run of packed 64-byte blocks, without its stride. Offsets go
    // from 0 to 4032 and then wrap, which gives 64 different blocks.
    offset = (offset + 64) & 4095;
  }
}

void DeadZone(benchmark::State& state, DeadZoneThresholdProc fn, int level) {
  const CoefficientBlocks& b = TestBlocks();
  CODEC_CONTEXT ctx{};
  alignas(16) std::array<int16_t, 64> table;
  // The table and Q have to be set before SetupDeadZoneTable, which gets nothing but the context.
  // The context points into this local array, so the array must live as long as the loop.
  ctx.deadZoneTable = table.data();
  ctx.Q = 40;
  SetupDeadZoneTable(&ctx);
  alignas(16) std::array<int16_t, 64> block;
  int i = 0;
  RunWriting(state, fn, level, [&](DeadZoneThresholdProc f) {
    // A fresh copy for each call, so that a kernel changing the block in place does not get its
    // own result as the next input. The copy is part of the measured call for all forms alike,
    // which pulls their times slightly closer together.
    block = b.coefficients[i];
    f(&ctx, block.data());
    i = (i + 1) % CoefficientBlocks::kCount;
  });
}

// A template so that the two row-pair kernels can share the harness even if their pointer types
// differ.
template <typename Proc>
void RowPairs(benchmark::State& state, Proc fn, int level) {
  const CoefficientBlocks& b = TestBlocks();
  alignas(16) std::array<int16_t, 64> out;
  int i = 0;
  RunWriting(state, fn, level, [&](Proc f) {
    f(b.coefficients[i].data(), b.coefficients[i + 1].data(), out.data());
    // Taking the remainder by 63 keeps i at 62 or below, so block i + 1 exists. The index goes 0,
    // 2, ... 62, then 64 % 63 = 1, 3, ... 61, and then 63 % 63 = 0, which covers all 63
    // neighbouring pairs.
    i = (i + 2) % (CoefficientBlocks::kCount - 1);
  });
}

BENCHMARK_CAPTURE(RowPairs, RowPairDifference_plain, RowPairDifferencePlain, 0);
BENCHMARK_CAPTURE(RowPairs, RowPairDifference_MMX, VARIANT(RowPairDifferenceMmx), 1);
BENCHMARK_CAPTURE(RowPairs, RowPairDifference_SSE2, VARIANT(RowPairDifferenceSse2), 4);
BENCHMARK_CAPTURE(RowPairs, RowPairDifferenceInterleave_plain, RowPairDifferenceInterleavePlain, 0);
BENCHMARK_CAPTURE(RowPairs, RowPairDifferenceInterleave_MMX, VARIANT(RowPairDifferenceInterleaveMmx), 1);
BENCHMARK_CAPTURE(RowPairs, RowPairDifferenceInterleave_SSE2, VARIANT(RowPairDifferenceInterleaveSse2), 4);
BENCHMARK_CAPTURE(LoadPixels, LoadPixelsToShorts8x8_plain, LoadPixelsToShorts8x8Plain, 0);
BENCHMARK_CAPTURE(LoadPixels, LoadPixelsToShorts8x8_MMX, VARIANT(LoadPixelsToShorts8x8Mmx), 1);
BENCHMARK_CAPTURE(LoadPixels, LoadPixelsToShorts8x8_SSE2, VARIANT(LoadPixelsToShorts8x8Sse2), 4);
BENCHMARK_CAPTURE(MeanCompensated, MeanCompensatedDistance64_plain, MeanCompensatedDistance64Plain, 0);
BENCHMARK_CAPTURE(MeanCompensated, MeanCompensatedDistance64_MMX, VARIANT(MeanCompensatedDistance64Mmx), 1);
BENCHMARK_CAPTURE(MeanCompensated, MeanCompensatedDistance64_SSE2, VARIANT(MeanCompensatedDistance64Sse2), 4);
BENCHMARK_CAPTURE(DeadZone, DeadZoneThreshold_plain, DeadZoneThresholdPlain, 0);
BENCHMARK_CAPTURE(DeadZone, DeadZoneThreshold_MMX, VARIANT(DeadZoneThresholdMmx), 1);

// ---- whole 720x480 planes: the field kernels and Psnr ----

constexpr int32_t kPlaneWidth = 720, kPlaneHeight = 480;

// Two similar pictures and an output plane of the same size. The initialisers of b and out call
// a.size(), so a must stay the first member declared.
struct PicturePlanes {
  PicturePlanes() : a(kPlaneWidth * kPlaneHeight), b(a.size()), out(a.size()) {
    std::mt19937 rng(5);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<uint8_t>(rng());
      // Moves each pixel by -3..3, so that the two planes are close but not equal. The cast keeps
      // the low 8 bits: 254 + 3 becomes 1.
      b[i] = static_cast<uint8_t>(a[i] + static_cast<int>(rng() % 7) - 3);
    }
  }
  std::vector<uint8_t> a, b, out;
};

// Not const, because Split and Merge write into the shared out plane. Planes a and b are only
// inputs and must stay unchanged between benchmarks.
PicturePlanes& TestPictures() {
  static PicturePlanes planes;
  return planes;
}

void Split(benchmark::State& state, FieldSplitProc fn, int level) {
  if (!Usable(state, fn, level)) return;
  PicturePlanes& p = TestPictures();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    fn(p.a.data(), p.out.data(), kPlaneWidth, kPlaneHeight);
    benchmark::ClobberMemory();
  }
}

// Reads picture a and not the output of Split, so the two benchmarks can run alone or in either
// order.
void Merge(benchmark::State& state, FieldMergeProc fn, int level) {
  if (!Usable(state, fn, level)) return;
  PicturePlanes& p = TestPictures();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    fn(p.a.data(), p.out.data(), kPlaneWidth, kPlaneWidth, kPlaneHeight);
    benchmark::ClobberMemory();
  }
}

// Compares a with its slightly changed copy. It writes to no plane, so consuming the returned
// value is enough and no memory barrier is needed.
void PlanePsnr(benchmark::State& state, PsnrProc fn, int level) {
  if (!Usable(state, fn, level)) return;
  const PicturePlanes& p = TestPictures();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(p.a.data(), p.b.data(), kPlaneWidth, kPlaneHeight));
  }
}

BENCHMARK_CAPTURE(Split, FieldSplit_plain, FieldSplitPlain, 0);
BENCHMARK_CAPTURE(Split, FieldSplit_MMX, VARIANT(FieldSplitMmx), 1);
BENCHMARK_CAPTURE(Split, FieldSplit_SSE2, VARIANT(FieldSplitSse2), 4);
BENCHMARK_CAPTURE(Merge, FieldMerge_plain, FieldMergePlain, 0);
BENCHMARK_CAPTURE(Merge, FieldMerge_MMX, VARIANT(FieldMergeMmx), 1);
BENCHMARK_CAPTURE(Merge, FieldMerge_SSE2, VARIANT(FieldMergeSse2), 4);
BENCHMARK_CAPTURE(PlanePsnr, Psnr_plain, PsnrPlain, 0);
BENCHMARK_CAPTURE(PlanePsnr, Psnr_MMX, VARIANT(PsnrMmx), 1);

}  // namespace
