// Speed of the hot plain kernels through their table slots: motion-search SADs, the transforms and the
// quantiser. The processor-specific variants are measured against the plain versions by bench/kernel_variants.cpp.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/common/quant.h"

namespace {

// Bytes from one row to the next, 1984, which leaves 64 bytes beyond a 1920-pixel row. The 96 rows
// held in each plane come to 190,464 bytes.
constexpr int kStride = 1920 + 64;

struct Planes {
  Planes() : reference(kStride * 96), current(kStride * 96) {
    // The fixed seed gives the same bytes in every run, so timings can be compared. One generator
    // fills both planes in turn, so the current plane does not repeat the reference plane.
    std::mt19937 rng(1);
    for (auto& b : reference) b = static_cast<uint8_t>(rng());
    for (auto& b : current) b = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> reference, current;
};

const Planes& TestPlanes() {
  // Built on the first call, which the benchmarks make ahead of their timed loops, so filling the
  // planes is not measured.
  static const Planes planes;
  return planes;
}

// Walks the candidate positions of a small search window so the kernel sees varying addresses.
template <typename Slot>
void StridedSad(benchmark::State& state, const Slot& slot) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 256> block;
  // Copies the 16x16 block at row 32, column 64 into a packed array of 16 bytes a row, which is
  // why the kernel gets 16 as its second stride and kStride as its first.
  for (int i = 0; i < 256; ++i) block[i] = p.current[(32 + i / 16) * kStride + 64 + i % 16];
  int offset = 0;
  for (auto _ : state) {
    // The search starts 8 rows above and 16 columns left of the block's own position. With the
    // largest offset, 31, a 16-wide block ends at column 94 of row 39, so there is room for the
    // extra row and column of a half-pel read.
    const uint8_t* ref = p.reference.data() + 24 * kStride + 48 + offset;
    benchmark::DoNotOptimize(slot(ref, block.data(), kStride, 16));
    // Steps one byte at a time and wraps from 31 to 0, so the reference pointer passes through
    // every alignment within 32 bytes.
    offset = (offset + 1) & 31;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Sad16x16(benchmark::State& s) { StridedSad(s, gCodecKernels.Sad16x16); }
void BM_SadHalfPelH16x16(benchmark::State& s) { StridedSad(s, gCodecKernels.SadHalfPelH16x16); }
void BM_SadHalfPelV16x16(benchmark::State& s) { StridedSad(s, gCodecKernels.SadHalfPelV16x16); }
void BM_SadHalfPelHV16x16(benchmark::State& s) { StridedSad(s, gCodecKernels.SadHalfPelHV16x16); }
void BM_Sad16x8(benchmark::State& s) { StridedSad(s, gCodecKernels.Sad16x8); }
void BM_SadHalfPelHV16x8(benchmark::State& s) { StridedSad(s, gCodecKernels.SadHalfPelHV16x8); }
void BM_Sad8x8(benchmark::State& s) { StridedSad(s, gCodecKernels.Sad8x8); }

void BM_Sad8x8Packed(benchmark::State& state) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 64> a, b;
  // Both blocks are 64 consecutive bytes without a stride, since the packed kernel takes two
  // pointers only.
  for (int i = 0; i < 64; ++i) {
    a[i] = p.reference[i];
    b[i] = p.current[i];
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(gCodecKernels.Sad8x8Packed(a.data(), b.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Sad16x16Avg(benchmark::State& state) {
  const Planes& p = TestPlanes();
  alignas(16) std::array<uint8_t, 256> a, b, c;
  // The second and third blocks come from bytes 0 to 255 and 1000 to 1255 of the reference plane,
  // so they do not overlap.
  for (int i = 0; i < 256; ++i) {
    a[i] = p.current[i];
    b[i] = p.reference[i];
    c[i] = p.reference[1000 + i];
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(gCodecKernels.Sad16x16Avg(a.data(), b.data(), c.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Residual-like blocks for the transforms and a transformed set for the inverses and the quantiser.
struct Blocks {
  static constexpr int kCount = 64;
  // The residuals must be filled before the forward transform runs over them. The transform goes
  // through the kernel table, so the Fdct8x8 slot has to be callable when the first transform or
  // quantiser benchmark starts.
  Blocks() {
    std::mt19937 rng(2);
    // Values run from -60 to 60. The remainder is made an int before 60 is taken off, so a
    // remainder of 0 gives -60 in signed arithmetic.
    for (auto& block : residual)
      for (auto& v : block) v = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
    for (int i = 0; i < kCount; ++i) gCodecKernels.Fdct8x8(residual[i].data(), coefficients[i].data());
  }
  alignas(16) std::array<std::array<int16_t, 64>, kCount> residual;
  alignas(16) std::array<std::array<int16_t, 64>, kCount> coefficients;
};

const Blocks& TestBlocks() {
  // Made on first use and not at program start, so the table is not called during static
  // initialisation.
  static const Blocks blocks;
  return blocks;
}

template <typename Slot>
void Transform(benchmark::State& state, const Slot& slot, bool forward) {
  const Blocks& b = TestBlocks();
  alignas(16) std::array<int16_t, 64> out;
  int i = 0;
  for (auto _ : state) {
    // A forward transform reads the raw residuals. An inverse reads the coefficients that the
    // forward one made from them, so it works on plausible input.
    slot(forward ? b.residual[i].data() : b.coefficients[i].data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    // Goes round the 64 blocks, so that one block's values do not decide the result.
    i = (i + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Fdct8x8(benchmark::State& s) { Transform(s, gCodecKernels.Fdct8x8, true); }
void BM_Idct8x8(benchmark::State& s) { Transform(s, gCodecKernels.Idct8x8, false); }
void BM_Idct8x8Sparse(benchmark::State& s) { Transform(s, gCodecKernels.Idct8x8Sparse, false); }
void BM_Idct8x8Unweighted(benchmark::State& s) { Transform(s, gCodecKernels.Idct8x8Unweighted, false); }

// The AC quantiser at a fine (code 2) and a coarse (code 12) inter step row.
void BM_QuantizeBlock(benchmark::State& state) {
  // The step and reciprocal rows are read in the loop below, so the tables must be built first,
  // outside the timing.
  BuildQuantTables();
  const Blocks& b = TestBlocks();
  const int q = static_cast<int>(state.range(0));
  alignas(16) std::array<int16_t, 64> levels;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gCodecKernels.QuantizeBlock(b.coefficients[i].data(), levels.data(),
                                                         gQuantSteps[QUANT_KIND_INTER][q],
                                                         gQuantReciprocals[QUANT_KIND_INTER][q]));
    benchmark::ClobberMemory();
    i = (i + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Sad16x16);
BENCHMARK(BM_SadHalfPelH16x16);
BENCHMARK(BM_SadHalfPelV16x16);
BENCHMARK(BM_SadHalfPelHV16x16);
BENCHMARK(BM_Sad16x8);
BENCHMARK(BM_SadHalfPelHV16x8);
BENCHMARK(BM_Sad8x8);
BENCHMARK(BM_Sad8x8Packed);
BENCHMARK(BM_Sad16x16Avg);
BENCHMARK(BM_Fdct8x8);
BENCHMARK(BM_Idct8x8);
BENCHMARK(BM_Idct8x8Sparse);
BENCHMARK(BM_Idct8x8Unweighted);
BENCHMARK(BM_QuantizeBlock)->Arg(2)->Arg(12);
