// Speed of each processor-specific variant of the small-block kernels against its plain version, in ns
// per call: small-block SADs, mean matching and interlace test, the 8x8, 8x4 and 4x4 predictions, the
// overlapped blends, the block moves and reconstruction, the deringing and the loop filter. Each
// benchmark is named <slot>_<level>; levels this processor lacks are skipped. Reference blocks walk the
// positions of a 720-wide plane (unaligned rows); packed blocks are 16-byte aligned.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_kernels.h"
#include "codec/common/block_metrics.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/copy_kernels.h"
#include "codec/common/edge_smooth_kernels.h"
#include "codec/common/halfpel_kernels.h"
#include "codec/common/loop_filter_kernels.h"
#include "codec/common/obmc.h"
#include "codec/common/reference_planes.h"
#include "codec/common/sad_kernels.h"
#include "codec/common/strip_kernels.h"
#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/block_move_variants.h"
#include "codec/x86/dering_variants.h"
#include "codec/x86/edge_smooth_variants.h"
#include "codec/x86/loop_filter_variants.h"

namespace {

// Each benchmark function here is a timing loop for one kernel signature: it hands the kernel
// blocks from a single shared Data object, and the registrations at the end bind it to a kernel
// and a level. Kernels that return a value loop by themselves after asking Usable; those that
// write memory go through RunWriting, which asks Usable for them. The plane, the packed blocks and
// the output buffer are filled once from a fixed seed, so runs start from the same bytes. Several
// kernels write into these buffers and nothing refills them, so a later benchmark sees what
// earlier ones left. Only LoopFilter builds and restores blocks of its own.
struct Data {
  Data() : plane(kStride * 64 + 64) {
    std::mt19937 rng(1);
    for (auto& b : plane) b = static_cast<uint8_t>(rng());
    for (auto& b : a) b = static_cast<uint8_t>(rng());
    for (auto& b : b2) b = static_cast<uint8_t>(rng());
    // Values from -300 to 300: a remainder of 0 gives -300 and 600 gives 300. The generator
    // returns an unsigned type, so the cast has to come before the subtraction to keep the
    // arithmetic signed.
    for (auto& r : residual) r = static_cast<int16_t>(static_cast<int32_t>(rng() % 601) - 300);
    // A work block of two noisy levels: the deringing smooths most of it.
    for (int i = 0; i < 100; ++i) work[i] = static_cast<uint8_t>((i % 10 < 5 ? 60 : 190) + rng() % 5);
  }
  // There is no bounds check. Rows 0 to 63 exist, and callers stay away from the borders so that
  // kernels reading a little around their block remain inside the vector: At(50, 64) is byte 36064
  // of 46144.
  uint8_t* At(int32_t row, int32_t column) { return plane.data() + row * kStride + column; }
  std::vector<uint8_t> plane;
  // 256 bytes serve as one 16x16 block, as the start of an 8x8 block, or as four 64-byte blocks in
  // Blend, which uses the array up to its last byte.
  alignas(16) std::array<uint8_t, 256> a;
  alignas(16) std::array<uint8_t, 256> b2;
  alignas(16) std::array<int16_t, 64> residual;
  // The constructor fills 100 bytes, ten rows of ten. The 12 bytes after them leave room for wide
  // reads: 16 bytes taken from the last row, at 90, end at 106.
  alignas(16) std::array<uint8_t, 112> work;
  // Shared output area. The constructor does not set it, but the one instance has static storage,
  // so it starts as zeros.
  alignas(16) std::array<uint8_t, 4096> out;
};

// The object is built at the first call and lives until the program ends, so pointers into it stay
// valid across benchmarks. Later calls cost only the check that it is built, and that check is
// part of the timed loops.
Data& D() {
  static Data data;
  return data;
}

void PackedSad(benchmark::State& state, Sad4x4Proc fn, int level) {
  // The return has to come before the loop: in builds for other processors than x86-64 VARIANT
  // makes fn a null pointer, which must not be called.
  if (!Usable(state, fn, level)) return;
  for (auto _ : state) {
    // Passing the pointer through DoNotOptimize makes the compiler treat it as unknown in every
    // iteration, so it can neither inline the kernel nor move the call on unchanging inputs out of
    // the loop. The second DoNotOptimize keeps the returned sum in use.
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(D().a.data(), D().b2.data()));
  }
}

void StridedSad(benchmark::State& state, Sad8x8Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  int32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(D().At(8, 24 + offset), D().a.data(), kStride, 16));
    // Runs 0 to 15 and back to 0, so the reference starts at columns 24 to 39 and sixteen calls
    // meet each alignment modulo 16 once. As 720 is 45 times 16, all rows of one call share the
    // same alignment.
    offset = (offset + 1) & 15;
  }
}

void MatchMean(benchmark::State& state, MatchMean256Proc fn, int level) {
  // The lambda calls its parameter f, not the captured fn: f is the pointer that RunWriting has
  // passed through DoNotOptimize. Both blocks are the shared ones, so whatever the kernel changes
  // in them stays for the next call.
  RunWriting(state, fn, level, [&](MatchMean256Proc f) {
    f(D().b2.data(), D().a.data());
  });
}

void Interlace(benchmark::State& state, InterlaceTest16x16Proc fn, int level) {
  if (!Usable(state, fn, level)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(D().a.data()));
  }
}

void Prediction(benchmark::State& state, McCopy8x8Proc fn, int level) {
  int32_t offset = 0;
  // The offset is captured by reference so that it advances from call to call, as in StridedSad.
  // RunWriting makes the level check, so none is needed before it.
  RunWriting(state, fn, level, [&](McCopy8x8Proc f) {
    f(D().At(8, 24 + offset), D().out.data(), kStride, 16);
    offset = (offset + 1) & 15;
  });
}

void Average(benchmark::State& state, AverageBlocks8Proc fn, int level) {
  RunWriting(state, fn, level, [&](AverageBlocks8Proc f) {
    // At(8, 32) is byte 5792 of the plane, a multiple of 16, so the position within the plane is
    // fixed and does not walk as in Prediction.
    f(D().a.data(), D().b2.data(), D().At(8, 32), kStride);
  });
}

void Blend(benchmark::State& state, BlendOverlapped8x8Proc fn, int level) {
  const uint8_t* p = D().a.data();
  RunWriting(state, fn, level, [&](BlendOverlapped8x8Proc f) {
    // Four inputs of 64 bytes each, at 0, 64, 128 and 192, take up all 256 bytes of the array; the
    // fifth input comes from the other packed block. All of these starts are 16-byte aligned.
    f(p, p + 64, p + 128, p + 192, D().b2.data(), D().out.data());
  });
}

void AddResidual(benchmark::State& state, AddResidualClip8x8Proc fn, int level) {
  // The block in the plane is not reset, so what one call leaves there is the input of the next
  // one.
  RunWriting(state, fn, level, [](AddResidualClip8x8Proc f) { f(D().residual.data(), D().At(16, 64), kStride); });
}
void LoadWork(benchmark::State& state, LoadBlock10x10Proc fn, int level) {
  // Row 16 and column 64 leave plane on all sides, so a kernel that also reads a row above or a
  // column to the left stays inside the buffer.
  RunWriting(state, fn, level, [](LoadBlock10x10Proc f) { f(D().At(16, 64), D().work.data() + 0, kStride); });
}
void StoreWork(benchmark::State& state, CopyFromWorkProc fn, int level) {
  RunWriting(state, fn, level, [](CopyFromWorkProc f) { f(D().work.data(), D().At(24, 64), kStride); });
}
void Store8(benchmark::State& state, Store8x8Proc fn, int level) {
  RunWriting(state, fn, level, [](Store8x8Proc f) { f(D().a.data(), D().At(24, 64), kStride); });
}
void Copy8(benchmark::State& state, Copy8x8Proc fn, int level) {
  RunWriting(state, fn, level, [](Copy8x8Proc f) { f(D().At(24, 64), D().out.data(), kStride); });
}
void Fill(benchmark::State& state, FillBytesProc fn, int level) {
  // The start is 3 bytes past a 16-byte boundary, so a kernel storing in aligned 16-byte steps has
  // to handle both ends: 13 bytes up to the boundary, 44 full steps, then 3 bytes, 720 in all.
  RunWriting(state, fn, level, [](FillBytesProc f) { f(D().out.data() + 3, 128, 720); });
}
void Dwords(benchmark::State& state, CopyDwordsProc fn, int level) {
  // 752 is a multiple of 16, and even counted in four-byte units it comes to 3008 bytes, within
  // the 4096 of the output.
  RunWriting(state, fn, level, [](CopyDwordsProc f) { f(D().plane.data(), D().out.data(), 752); });
}
void Gather(benchmark::State& state, GatherMacroblock6Proc fn, int level) {
  RunWriting(state, fn, level, [](GatherMacroblock6Proc f) {
    uint8_t* w = D().out.data();
    // The outputs lie 100 bytes apart, room for a packed 10x10 block each, 600 bytes in all. Most
    // of them are therefore not 16-byte aligned: 100 is 4 past a boundary, 200 is 8 past and 300
    // is 12 past, while 400 is aligned again. The three sources share one plane and one stride,
    // with rows 40 and 50 far enough apart for ten-row blocks.
    f(D().At(16, 64), D().At(40, 64), D().At(50, 64), w, w + 100, w + 200, w + 300, w + 400, w + 500, kStride);
  });
}
void IntraDc(benchmark::State& state, IntraDcValueProc fn, int level) {
  alignas(16) std::array<int16_t, 64> dst;
  RunWriting(state, fn, level, [&](IntraDcValueProc f) {
    // This kernel returns a value and is also given a destination, so the value is kept here while
    // RunWriting's ClobberMemory keeps the memory writes.
    benchmark::DoNotOptimize(f(D().residual.data(), dst.data(), 0));
  });
}

// The deringing rewrites the block from the work block each time (the work block stays as loaded).
void Dering(benchmark::State& state, DeringBlock8x8Proc fn, int level) {
  RunWriting(state, fn, level, [&](DeringBlock8x8Proc f) {
    f(D().work.data(), D().out.data(), 16, 16);
  });
}

// The loop filter on a soft edge between two flat sides, restored before each call with one 16-byte
// store per row over columns -8..7 of the edge (the area both orientations read), as a reconstruction
// that has just written the rows leaves it.
void LoopFilter(benchmark::State& state, LoopFilterEdgeAProc fn, int level) {
  if (!Usable(state, fn, level)) return;
  alignas(16) std::array<uint8_t, 16 * 32> edge;
  // The quadrants alternate, so the point at row 8, column 16 has a step both across the row edge
  // and across the column edge, and one block serves both orientations. There the value is 110,
  // while the pixel above (row 7, column 16) and the one to the left (row 8, column 15) are both
  // 100 + 23 % 3 = 102. The low quadrants ripple between 100 and 102, so the step is 8 to 10.
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c) edge[r * 32 + c] = static_cast<uint8_t>((r < 8) != (c < 16) ? 100 + (r + c) % 3 : 110);
  // The full copy also sets the columns outside 8 to 23, which the restoring in the loop never
  // touches.
  alignas(16) std::array<uint8_t, 16 * 32> copy = edge;
  for (auto _ : state) {
    // Without this, calls after the first would filter an edge that is already filtered. The
    // sixteen stores are inside the timed loop, so each variant's figure contains them and ratios
    // between variants come out closer than those of the kernels alone.
    for (int r = 0; r < 16; ++r) std::memcpy(copy.data() + r * 32 + 8, edge.data() + r * 32 + 8, 16);
    benchmark::DoNotOptimize(fn);
    // Points at row 8, column 16, where the four quadrants meet.
    fn(copy.data() + 8 * 32 + 16, 32, 8, 0, 0, 1);
    benchmark::ClobberMemory();
  }
}

void Smooth(benchmark::State& state, SmoothHorizontalEdgeProc fn, int level) {
  // Unlike in LoopFilter, nothing is restored between calls: from the second call on the kernel
  // meets the block as its previous call left it.
  RunWriting(state, fn, level, [](SmoothHorizontalEdgeProc f) { f(D().At(24, 64), kStride); });
}

// The reported name is the function, a slash and the second argument, so a filter of Sad4x4 picks
// these four. The last argument is the level HostRuns tests and has to match the kernel's
// instruction set. On x86-64 HostRuns accepts all levels below 5 without asking the processor, and
// this list uses 0, 1, 2 and 4; elsewhere only the plain kernels run.
BENCHMARK_CAPTURE(PackedSad, Sad4x4_plain, Sad4x4Plain, 0);
BENCHMARK_CAPTURE(PackedSad, Sad4x4_MMX, VARIANT(Sad4x4Mmx), 1);
BENCHMARK_CAPTURE(PackedSad, Sad4x4_MMXext, VARIANT(Sad4x4MmxExt), 2);
BENCHMARK_CAPTURE(PackedSad, Sad4x4_SSE2, VARIANT(Sad4x4Sse2), 4);
// These share the signature of the 4x4 kernels, so the same loop times them on the same two
// blocks.
BENCHMARK_CAPTURE(PackedSad, Sad8x8Packed_plain, Sad8x8PackedPlain, 0);
BENCHMARK_CAPTURE(PackedSad, Sad8x8Packed_MMX, VARIANT(Sad8x8PackedMmx), 1);
BENCHMARK_CAPTURE(PackedSad, Sad8x8Packed_MMXext, VARIANT(Sad8x8PackedMmxExt), 2);
BENCHMARK_CAPTURE(PackedSad, Sad8x8Packed_SSE2, VARIANT(Sad8x8PackedSse2), 4);

// Needs all four functions to exist under the base name with the endings Plain, Mmx, MmxExt and
// Sse2. The last line has no semicolon, so each use supplies it.
#define STRIDED_SAD(name)                                                \
  BENCHMARK_CAPTURE(StridedSad, name##_plain, name##Plain, 0);           \
  BENCHMARK_CAPTURE(StridedSad, name##_MMX, VARIANT(name##Mmx), 1);      \
  BENCHMARK_CAPTURE(StridedSad, name##_MMXext, VARIANT(name##MmxExt), 2); \
  BENCHMARK_CAPTURE(StridedSad, name##_SSE2, VARIANT(name##Sse2), 4)
STRIDED_SAD(Sad8x8);
STRIDED_SAD(SadHalfPelH8x8);
STRIDED_SAD(SadHalfPelV8x8);
STRIDED_SAD(SadHalfPelHV8x8);

BENCHMARK_CAPTURE(MatchMean, MatchMean256_plain, MatchMean256Plain, 0);
BENCHMARK_CAPTURE(MatchMean, MatchMean256_MMX, VARIANT(MatchMean256Mmx), 1);
BENCHMARK_CAPTURE(MatchMean, MatchMean256_SSE2, VARIANT(MatchMean256Sse2), 4);
BENCHMARK_CAPTURE(Interlace, InterlaceTest16x16_plain, InterlaceTest16x16Plain, 0);
BENCHMARK_CAPTURE(Interlace, InterlaceTest16x16_SSE2, VARIANT(InterlaceTest16x16Sse2), 4);

// Written out because PREDICTION would also name an MmxExt function, and only three levels are
// registered for this kernel.
BENCHMARK_CAPTURE(Prediction, McCopy8x8_plain, McCopy8x8Plain, 0);
BENCHMARK_CAPTURE(Prediction, McCopy8x8_MMX, VARIANT(McCopy8x8Mmx), 1);
BENCHMARK_CAPTURE(Prediction, McCopy8x8_SSE2, VARIANT(McCopy8x8Sse2), 4);
#define PREDICTION(name)                                                 \
  BENCHMARK_CAPTURE(Prediction, name##_plain, name##Plain, 0);           \
  BENCHMARK_CAPTURE(Prediction, name##_MMX, VARIANT(name##Mmx), 1);      \
  BENCHMARK_CAPTURE(Prediction, name##_MMXext, VARIANT(name##MmxExt), 2); \
  BENCHMARK_CAPTURE(Prediction, name##_SSE2, VARIANT(name##Sse2), 4)
PREDICTION(McHalfPelH8x8);
PREDICTION(McHalfPelV8x8);
PREDICTION(McHalfPelHV8x8);
PREDICTION(PredHalfPelH8);
PREDICTION(PredHalfPelV8);
PREDICTION(PredHalfPelHV8);
BENCHMARK_CAPTURE(Prediction, PredCopy8_plain, PredCopy8Plain, 0);
BENCHMARK_CAPTURE(Prediction, PredCopy8_MMX, VARIANT(PredCopy8Mmx), 1);
BENCHMARK_CAPTURE(Prediction, PredCopy8_SSE2, VARIANT(PredCopy8Sse2), 4);
// PREDICTION without the MMXext entry. The 4x4 kernels take the same arguments as the 8x8 ones and
// so run in the same loop.
#define PREDICTION4(name)                                                \
  BENCHMARK_CAPTURE(Prediction, name##_plain, name##Plain, 0);           \
  BENCHMARK_CAPTURE(Prediction, name##_MMX, VARIANT(name##Mmx), 1);      \
  BENCHMARK_CAPTURE(Prediction, name##_SSE2, VARIANT(name##Sse2), 4)
PREDICTION4(McHalfPelH4x4);
PREDICTION4(McHalfPelV4x4);
PREDICTION4(McHalfPelHV4x4);
BENCHMARK_CAPTURE(Prediction, McCopy4x4_plain, McCopy4x4Plain, 0);
BENCHMARK_CAPTURE(Prediction, McCopy4x4_SSE2, VARIANT(McCopy4x4Sse2), 4);
BENCHMARK_CAPTURE(Average, AverageBlocks8_plain, AverageBlocks8Plain, 0);
BENCHMARK_CAPTURE(Average, AverageBlocks8_MMXext, VARIANT(AverageBlocks8MmxExt), 2);
BENCHMARK_CAPTURE(Average, AverageBlocks8_SSE2, VARIANT(AverageBlocks8Sse2), 4);
BENCHMARK_CAPTURE(Blend, BlendOverlapped8x8_plain, BlendOverlapped8x8Plain, 0);
BENCHMARK_CAPTURE(Blend, BlendOverlapped8x8_MMX, VARIANT(BlendOverlapped8x8Mmx), 1);
// The 4x4 kernels get the same pointers as the 8x8 ones, with their inputs still 64 bytes apart.
BENCHMARK_CAPTURE(Blend, BlendOverlapped4x4_plain, BlendOverlapped4x4Plain, 0);
BENCHMARK_CAPTURE(Blend, BlendOverlapped4x4_MMX, VARIANT(BlendOverlapped4x4Mmx), 1);

BENCHMARK_CAPTURE(AddResidual, AddResidualClip8x8_plain, AddResidualClip8x8Plain, 0);
BENCHMARK_CAPTURE(AddResidual, AddResidualClip8x8_MMX, VARIANT(AddResidualClip8x8Mmx), 1);
BENCHMARK_CAPTURE(AddResidual, AddResidualClip8x8_SSE2, VARIANT(AddResidualClip8x8Sse2), 4);
BENCHMARK_CAPTURE(LoadWork, LoadBlock10x10_plain, LoadBlock10x10Plain, 0);
BENCHMARK_CAPTURE(LoadWork, LoadBlock10x10_MMX, VARIANT(LoadBlock10x10Mmx), 1);
BENCHMARK_CAPTURE(StoreWork, CopyFromWork_plain, CopyFromWorkPlain, 0);
BENCHMARK_CAPTURE(StoreWork, CopyFromWork_MMX, VARIANT(CopyFromWorkMmx), 1);
// Has no plain version under its own name; it runs on the same blocks as CopyFromWork, so
// CopyFromWork_plain is the figure to set it against.
BENCHMARK_CAPTURE(StoreWork, CopyFromWork2_MMXext, VARIANT(CopyFromWork2MmxExt), 2);
BENCHMARK_CAPTURE(StoreWork, CopyFromWork_SSE2, VARIANT(CopyFromWorkSse2), 4);
BENCHMARK_CAPTURE(Store8, Store8x8_plain, Store8x8Plain, 0);
BENCHMARK_CAPTURE(Store8, Store8x8_MMXext, VARIANT(Store8x8MmxExt), 2);
BENCHMARK_CAPTURE(Store8, Store8x8_SSE2, VARIANT(Store8x8Sse2), 4);
BENCHMARK_CAPTURE(Copy8, Copy8x8_plain, Copy8x8Plain, 0);
BENCHMARK_CAPTURE(Copy8, Copy8x8_MMX, VARIANT(Copy8x8Mmx), 1);
BENCHMARK_CAPTURE(Copy8, Copy8x8_SSE2, VARIANT(Copy8x8Sse2), 4);
BENCHMARK_CAPTURE(Fill, FillBytes_plain, FillBytesPlain, 0);
BENCHMARK_CAPTURE(Fill, FillBytes_MMX, VARIANT(FillBytesMmx), 1);
BENCHMARK_CAPTURE(Dwords, CopyDwords_plain, CopyDwordsPlain, 0);
BENCHMARK_CAPTURE(Dwords, CopyDwords_MMXext, VARIANT(CopyDwordsMmxExt), 2);
BENCHMARK_CAPTURE(Dwords, CopyDwords_SSE2, VARIANT(CopyDwordsSse2), 4);
BENCHMARK_CAPTURE(Gather, GatherMacroblock6_plain, GatherMacroblock6Plain, 0);
BENCHMARK_CAPTURE(Gather, GatherMacroblock6_MMX, VARIANT(GatherMacroblock6Mmx), 1);
BENCHMARK_CAPTURE(IntraDc, IntraDcValue_plain, IntraDcValuePlain, 0);
BENCHMARK_CAPTURE(IntraDc, IntraDcValue_MMX, VARIANT(IntraDcValueMmx), 1);
BENCHMARK_CAPTURE(IntraDc, IntraDcValue_SSE2, VARIANT(IntraDcValueSse2), 4);

BENCHMARK_CAPTURE(Dering, DeringBlock8x8_plain, DeringBlock8x8Plain, 0);
BENCHMARK_CAPTURE(Dering, DeringBlock8x8_MMXext, VARIANT(DeringBlock8x8MmxExt), 2);
BENCHMARK_CAPTURE(Dering, DeringBlock8x8_SSE2, VARIANT(DeringBlock8x8Sse2), 4);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeA_plain, LoopFilterEdgeAPlain, 0);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeA_MMX, VARIANT(LoopFilterEdgeAMmx), 1);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeA_MMXext, VARIANT(LoopFilterEdgeAMmxExt), 2);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeA_SSE2, VARIANT(LoopFilterEdgeASse2), 4);
// Both edge kernels get the same call at the same point, which works because the test block has a
// step in either direction.
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeB_plain, LoopFilterEdgeBPlain, 0);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeB_MMX, VARIANT(LoopFilterEdgeBMmx), 1);
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeB_MMXext, VARIANT(LoopFilterEdgeBMmxExt), 2);
BENCHMARK_CAPTURE(Smooth, SmoothHorizontalEdge_plain, SmoothHorizontalEdgePlain, 0);
BENCHMARK_CAPTURE(Smooth, SmoothHorizontalEdge_MMXext, VARIANT(SmoothHorizontalEdgeMmxExt), 2);
BENCHMARK_CAPTURE(Smooth, SmoothVerticalEdge_plain, SmoothVerticalEdgePlain, 0);
BENCHMARK_CAPTURE(Smooth, SmoothVerticalEdge_MMXext, VARIANT(SmoothVerticalEdgeMmxExt), 2);
// Benchmarks run in the order of registration, so this line appears after the Smooth results. The
// place does not affect its input, as LoopFilter uses only its own blocks.
BENCHMARK_CAPTURE(LoopFilter, LoopFilterEdgeB_SSE2, VARIANT(LoopFilterEdgeBSse2), 4);

}  // namespace
