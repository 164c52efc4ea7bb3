// SAD and activity kernels: known answers, and cross-checks against the interpolation kernels that
// catch offset and stride errors.
#include "codec/common/sad_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// These tests pin down the plain versions, which define every result, at any alignment and stride. The
// processor-specific variants need the callers' alignment and strides; the kernel-check harness
// (tests/codec/x86) proves them equal to these inside that domain.
const CODEC_KERNELS& Plain() {
  // One table serves all the tests. The comma expression turns the fill call into the initializer
  // of a static, so the table is filled once, on the first call, and later calls only return it.
  static CODEC_KERNELS table;
  static const bool filled = (CodecFillPlainKernels(&table), true);
  (void)filled;
  return table;
}

// A random plane with a margin, so that kernels may read one row above and one column to the left.
struct Plane {
  // Stride equals width and nothing is added around the given size. The margin is what the caller
  // leaves: a kernel that averages with the row above and the column to the left needs At with y
  // and x of at least 1.
  Plane(int width, int height, uint32_t seed)
      : stride(width), rows(height), bytes(static_cast<size_t>(width) * height) {
    // A fixed seed gives the same bytes on each run, so the checks that two sums differ do not
    // depend on chance from run to run.
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  uint8_t* At(int y, int x) { return bytes.data() + static_cast<ptrdiff_t>(y) * stride + x; }
  int stride, rows;
  std::vector<uint8_t> bytes;
};

struct Phase {
  const char* name;
  int fx, fy;
};
// The order matters: the kernel arrays below list HV, V, H and full in the same places, so one
// index picks the matching kernels and the name to print.
constexpr Phase kPhases[] = {{"HV", 1, 1}, {"V", 0, 1}, {"H", 1, 0}, {"full", 0, 0}};

TEST(SadKernelsTest, IdenticalAndOppositeBlocks) {
  std::array<uint8_t, 256> zeros{}, ones;
  ones.fill(255);
  // Each sample differs by 255, so the sums are 16 * 255 = 4080, 64 * 255 = 16320 and 256 * 255 =
  // 65280. The last no longer fits a signed 16-bit value.
  EXPECT_EQ(Plain().Sad4x4(zeros.data(), ones.data()), 4080);
  EXPECT_EQ(Plain().Sad8x8Packed(zeros.data(), ones.data()), 16320);
  EXPECT_EQ(Plain().Sad16x16Avg(zeros.data(), ones.data(), ones.data()), 65280);
  EXPECT_EQ(Plain().Sad8x8Packed(ones.data(), ones.data()), 0);
  // The strided family on a plane of 255 against a block of 0, every phase.
  Plane plane(48, 40, 1);
  // Averaging neighbours on a constant plane gives 255 again, so all four phases must return the
  // same sum.
  std::fill(plane.bytes.begin(), plane.bytes.end(), 255);
  // count is the number of samples in the block: 16 x 8 has 128 and expects 255 * 128 = 32640.
  const struct {
    const KernelSlot<Sad16x16Fn>* slot;
    int count;
  } strided[] = {
      {&Plain().Sad16x16, 256},
      {&Plain().SadHalfPelH16x16, 256},
      {&Plain().SadHalfPelV16x16, 256},
      {&Plain().SadHalfPelHV16x16, 256},
      {&Plain().Sad16x8, 128},
      {&Plain().SadHalfPelH16x8, 128},
      {&Plain().SadHalfPelV16x8, 128},
      {&Plain().SadHalfPelHV16x8, 128},
      {&Plain().Sad8x8, 64},
      {&Plain().SadHalfPelH8x8, 64},
      {&Plain().SadHalfPelV8x8, 64},
      {&Plain().SadHalfPelHV8x8, 64},
  };
  for (const auto& s : strided) {
    // The last two arguments are the strides of the reference and of the block, in that order.
    EXPECT_EQ((*s.slot)(plane.At(8, 8), zeros.data(), plane.stride, 16), 255 * s.count);
    EXPECT_EQ((*s.slot)(plane.At(8, 8), plane.At(8, 8), plane.stride, plane.stride) == 0, true);
  }
}

// Each half-pel SAD equals the SAD of the block against the matching interpolated prediction.
TEST(SadKernelsTest, HalfPelSadsMatchTheirInterpolatedBlocks) {
  Plane reference(64, 96, 2), current(64, 96, 3);  // tall enough for the field reads at twice the stride
  const KernelSlot<Sad16x16Fn>* sad16x16[4] = {&Plain().SadHalfPelHV16x16,
                                               &Plain().SadHalfPelV16x16,
                                               &Plain().SadHalfPelH16x16, &Plain().Sad16x16};
  const KernelSlot<Sad16x16Fn>* sad16x8[4] = {&Plain().SadHalfPelHV16x8, &Plain().SadHalfPelV16x8,
                                              &Plain().SadHalfPelH16x8, &Plain().Sad16x8};
  const KernelSlot<Sad16x16Fn>* sad8x8[4] = {&Plain().SadHalfPelHV8x8, &Plain().SadHalfPelV8x8,
                                             &Plain().SadHalfPelH8x8, &Plain().Sad8x8};
  const KernelSlot<McCopy8x8Fn>* interp16[4] = {&Plain().InterpHalfPelHV16x16,
                                                &Plain().InterpHalfPelV16x16,
                                                &Plain().InterpHalfPelH16x16, &Plain().Copy16x16};
  const KernelSlot<McCopy8x8Fn>* mc8[4] = {&Plain().McHalfPelHV8x8, &Plain().McHalfPelV8x8,
                                           &Plain().McHalfPelH8x8, &Plain().McCopy8x8};
  std::mt19937 rng(4);
  for (int n = 0; n < 40; ++n) {
    // y starts at 2 because the field reads below go one row up at twice the stride, which is two
    // plane rows. The lowest row read is 25 + 30 = 55 of 96, and the rightmost column is 40 + 15 =
    // 55 of 64. The block is read without neighbours, so its position may start at 0.
    const int y = 2 + static_cast<int>(rng() % 24), x = 1 + static_cast<int>(rng() % 40);
    const int by = static_cast<int>(rng() % 32), bx = static_cast<int>(rng() % 48);
    uint8_t* ref = reference.At(y, x);
    const uint8_t* blk = current.At(by, bx);
    for (int p = 0; p < 4; ++p) {
      std::array<uint8_t, 256> predicted;
      (*interp16[p])(ref, predicted.data(), reference.stride, 16);
      EXPECT_EQ((*sad16x16[p])(ref, blk, reference.stride, current.stride),
                Plain().Sad16x16(predicted.data(), blk, 16, current.stride))
          << kPhases[p].name;
      // The 16 x 8 sum uses the upper eight rows of the 16 x 16 prediction.
      EXPECT_EQ((*sad16x8[p])(ref, blk, reference.stride, current.stride),
                Plain().Sad16x8(predicted.data(), blk, 16, current.stride))
          << kPhases[p].name;
      // One field of each: the reference and the block read at twice the stride.
      (*interp16[p])(ref, predicted.data(), 2 * reference.stride, 16);
      EXPECT_EQ((*sad16x8[p])(ref, blk, 2 * reference.stride, 2 * current.stride),
                Plain().Sad16x8(predicted.data(), blk, 16, 2 * current.stride))
          << kPhases[p].name;
      std::array<uint8_t, 64> predicted8;
      (*mc8[p])(ref, predicted8.data(), reference.stride, 8);
      std::array<uint8_t, 64> packed;
      // The packed kernel takes no strides, so the block is first gathered into 64 consecutive
      // bytes, laid out like the prediction.
      Plain().Copy8x8(blk, packed.data(), current.stride);
      EXPECT_EQ((*sad8x8[p])(ref, blk, reference.stride, current.stride),
                Plain().Sad8x8Packed(predicted8.data(), packed.data()))
          << kPhases[p].name;
    }
  }
}

TEST(SadKernelsTest, HalfPelUsesTwoStageRounding) {
  // Upper-left neighbour 1, the other three 0, block 0: the two-stage average is 1.
  std::array<uint8_t, 18 * 18> ref{};
  const int stride = 18;
  // This sample lies above and to the left of the window, which starts at row 1, column 1, so just
  // the first predicted sample sees it. Averaging in pairs gives (1 + 0 + 1) >> 1 = 1 and then 1
  // again, where a single step over all four, (1 + 2) >> 2, would give 0.
  ref[0] = 1;
  std::array<uint8_t, 256> zeros{};
  EXPECT_EQ(Plain().SadHalfPelHV16x16(ref.data() + stride + 1, zeros.data(), stride, 16), 1);
  EXPECT_EQ(Plain().SadHalfPelHV8x8(ref.data() + stride + 1, zeros.data(), stride, 8), 1);
  EXPECT_EQ(Plain().SadHalfPelHV16x8(ref.data() + stride + 1, zeros.data(), stride, 16), 1);
  // Pairs 0 and 1 round up to 1; 254 and 255 to 255.
  std::array<uint8_t, 18 * 18> pair{};
  for (int r = 0; r < 18; ++r) pair[r * stride] = 1;  // column -1 holds 1, the window 0
  // In each row just the first sample averages 1 with 0, which rounds up to 1, so 16 rows add up
  // to 16.
  EXPECT_EQ(Plain().SadHalfPelH16x16(pair.data() + stride + 1, zeros.data(), stride, 16), 16);
}

TEST(SadKernelsTest, HorizontalHalfPelOfConstantRowsEqualsFullPel) {
  Plane reference(40, 40, 11), current(40, 40, 12);
  // Values reach 39 * 6 = 234, so none wraps. Within a row the left neighbour is equal, and (v + v
  // + 1) >> 1 = v, so horizontal averaging changes nothing.
  for (int r = 0; r < 40; ++r) std::fill_n(reference.At(r, 0), 40, static_cast<uint8_t>(r * 6));
  EXPECT_EQ(Plain().SadHalfPelH16x16(reference.At(9, 9), current.At(3, 3), 40, 40),
            Plain().Sad16x16(reference.At(9, 9), current.At(3, 3), 40, 40));
}

// Half-pel prediction averages with the left and upper neighbours, not the right or lower ones.
// The first two steps flip the top bit of one sample, compare the sums and flip it back, so that
// the next step starts from the plane that before was measured on.
TEST(SadKernelsTest, EachPhaseReadsOnlyItsNeighbours) {
  Plane reference(40, 40, 5), current(40, 40, 6);
  uint8_t* ref = reference.At(10, 10);
  const uint8_t* blk = current.At(10, 10);
  const auto all = [&] {
    // Indices 0 to 3 are the 16-row kernels in the order full, H, V, HV, and 4 to 7 the 8-row ones
    // in the same order.
    return std::array<int, 8>{
        Plain().Sad16x16(ref, blk, 40, 40),         Plain().SadHalfPelH16x16(ref, blk, 40, 40),
        Plain().SadHalfPelV16x16(ref, blk, 40, 40), Plain().SadHalfPelHV16x16(ref, blk, 40, 40),
        Plain().Sad16x8(ref, blk, 40, 40),          Plain().SadHalfPelH16x8(ref, blk, 40, 40),
        Plain().SadHalfPelV16x8(ref, blk, 40, 40),  Plain().SadHalfPelHV16x8(ref, blk, 40, 40)};
  };
  const auto before = all();
  // The sample left of row 3: only the H and HV phases change.
  ref[3 * 40 - 1] ^= 0x80;
  auto after = all();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[4], before[4]);
  EXPECT_EQ(after[6], before[6]);
  ref[3 * 40 - 1] ^= 0x80;
  // The row above the window: only the V and HV phases change.
  ref[-40 + 5] ^= 0x80;
  after = all();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2], before[2]);
  EXPECT_NE(after[6], before[6]);
  ref[-40 + 5] ^= 0x80;
  // Row 8 is read by the 16-row kernels only; column 16 by none.
  ref[8 * 40 + 4] ^= 0x80;
  // Column 16 is changed in row 2, among the rows the 8-row kernels cover, so their unchanged sums
  // show that they read nothing to the right of the block.
  ref[2 * 40 + 16] ^= 0x80;
  after = all();
  for (int i = 4; i < 8; ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_NE(after[0], before[0]);
}

// The half-pel patch SADs at each of the nine offsets equal the strided SAD of the matching phase at
// the matching reference position.
TEST(SadKernelsTest, PatchSadsMatchTheStridedPhases) {
  Plane source(32, 32, 7), current(32, 32, 8);
  uint8_t* src = source.At(8, 8);
  // Each axis holds two positions per sample and one more, 2 * 8 + 1 = 17, which leaves room to
  // take an 8 x 8 block at offsets -1, 0 and 1.
  std::array<uint8_t, 17 * 17> patch;
  Plain().HalfPelPredict8x8(src, patch.data(), source.stride);
  std::array<uint8_t, 64> blk, second;
  Plain().Copy8x8(current.At(3, 5), blk.data(), current.stride);
  Plain().Copy8x8(current.At(12, 2), second.data(), current.stride);
  const KernelSlot<Sad16x16Fn>* sad8x8[4] = {&Plain().SadHalfPelHV8x8, &Plain().SadHalfPelV8x8,
                                             &Plain().SadHalfPelH8x8, &Plain().Sad8x8};
  const KernelSlot<McCopy8x8Fn>* mc8[4] = {&Plain().McHalfPelHV8x8, &Plain().McHalfPelV8x8,
                                           &Plain().McHalfPelH8x8, &Plain().McCopy8x8};
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      // Turns an offset into an index in the HV, V, H, full order: (1, 0) gives 3 - 1 = 2, (0, 1)
      // gives 3 - 2 = 1, (1, 1) gives 0 and (0, 0) gives 3. The sign does not matter here; it
      // moves the reference below.
      const int entry = 3 - ((x != 0) + 2 * (y != 0));
      // The strided kernels average with the sample to the left or above. Offset -1 therefore
      // starts at src itself, while offset +1 starts one sample further, since the point between
      // src[0] and src[1] is the left half-pel of src + 1.
      const uint8_t* ref = src + (y > 0 ? source.stride : 0) + (x > 0 ? 1 : 0);
      EXPECT_EQ(Plain().SadSub2(patch.data(), blk.data(), x, y),
                (*sad8x8[entry])(ref, blk.data(), source.stride, 8))
          << x << "," << y;
      std::array<uint8_t, 64> predicted;
      (*mc8[entry])(ref, predicted.data(), source.stride, 8);
      int expected = 0;
      // The prediction is averaged with the second block first, rounding up, and only then
      // compared: 10 and 13 give 12.
      for (int i = 0; i < 64; ++i) expected += std::abs(((predicted[i] + second[i] + 1) >> 1) - blk[i]);
      EXPECT_EQ(Plain().SadSub2Avg(patch.data(), blk.data(), second.data(), x, y), expected)
          << x << "," << y;
    }
}

TEST(SadKernelsTest, WidePatchSadsReadTheirOffset) {
  std::mt19937 rng(9);
  std::array<uint8_t, 33 * 34> patch;
  for (auto& b : patch) b = static_cast<uint8_t>(rng());
  std::array<uint8_t, 256> second;
  for (auto& b : second) b = static_cast<uint8_t>(rng());
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      // The block taken from the patch at (x, y) scores 0 there and not elsewhere.
      std::array<uint8_t, 256> blk;
      // A step of 66 is two patch rows of 33, and 34 is row 1, column 1, the start for offset (0,
      // 0). Over the nine offsets the index runs from -33 - 1 + 34 = 0 to 990 + 30 + 33 + 1 + 34 =
      // 1088, inside the 1122 bytes.
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) blk[16 * r + c] = patch[66 * r + 2 * c + 33 * y + x + 34];
      for (int yy = -1; yy <= 1; ++yy)
        for (int xx = -1; xx <= 1; ++xx) {
          // The block comes first and the patch second, the reverse of SadSub2.
          const int sad = Plain().Sad16x16Sub2(blk.data(), patch.data(), xx, yy);
          if (xx == x && yy == y)
            EXPECT_EQ(sad, 0);
          else
            EXPECT_GT(sad, 0);
        }
      int expected = 0;
      // blk equals the patch at this offset, so it serves as both block and prediction: 10 with a
      // second sample of 13 averages to 12 and adds 2.
      for (int i = 0; i < 256; ++i) expected += std::abs(blk[i] - ((blk[i] + second[i] + 1) >> 1));
      EXPECT_EQ(Plain().Sad16x16Sub2Avg(blk.data(), second.data(), patch.data(), x, y), expected);
    }
}

TEST(SadKernelsTest, WorkWindowSads) {
  std::mt19937 rng(10);
  std::array<uint8_t, 56 * 12> work;
  for (auto& b : work) b = static_cast<uint8_t>(rng());
  std::array<uint8_t, 64> blk, second, window;
  for (auto& b : second) b = static_cast<uint8_t>(rng());
  // This call takes column 5 and row 2, while the SAD kernels take the address itself, 2 * 56 + 5
  // = 117 bytes into a window 56 wide. Rows 2 to 9 fit in its 12 rows.
  Plain().Load8x8Work(work.data(), window.data(), 5, 2);
  blk = window;
  EXPECT_EQ(Plain().Sad8x8Work(blk.data(), work.data() + 2 * 56 + 5), 0);
  // Flipping the lowest bit changes one sample by exactly 1. window keeps the original samples,
  // which the averaged sum below needs.
  blk[9] = static_cast<uint8_t>(blk[9] ^ 1);
  EXPECT_EQ(Plain().Sad8x8Work(blk.data(), work.data() + 2 * 56 + 5), 1);
  int expected = 0;
  for (int i = 0; i < 64; ++i) expected += std::abs(((second[i] + window[i] + 1) >> 1) - blk[i]);
  EXPECT_EQ(Plain().Sad8x8WorkAvg(blk.data(), work.data() + 2 * 56 + 5, second.data()), expected);
}

TEST(SadKernelsTest, AverageSad16x16) {
  std::array<uint8_t, 256> a, p, q;
  p.fill(0);
  q.fill(1);
  a.fill(1);
  // (0 + 1 + 1) >> 1 = 1 matches the block; rounding down would give 0 and a sum of 256.
  EXPECT_EQ(Plain().Sad16x16Avg(a.data(), p.data(), q.data()), 0);
  a.fill(4);
  EXPECT_EQ(Plain().Sad16x16Avg(a.data(), p.data(), q.data()), 3 * 256);
}

TEST(SadKernelsTest, CoefficientMeasures) {
  std::array<int16_t, 64> a{}, b{}, c{};
  // Starting from -1 shows that the kernel stores the maximum even when all terms are zero.
  int largest = -1;
  EXPECT_EQ(Plain().SumAbsResidualCoeff64(a.data(), b.data(), c.data(), &largest), 0);
  EXPECT_EQ(largest, 0);
  // Each term is |a| + |b - c|: position 3 gives 7 + |5 + 5| = 17 and position 10 gives 0 + 4, so
  // the sum is 21 and the largest term 17.
  a[3] = -7;
  b[3] = 5;
  c[3] = -5;   // t = 7 + 10
  b[10] = -4;  // t = 4
  EXPECT_EQ(Plain().SumAbsResidualCoeff64(a.data(), b.data(), c.data(), &largest), 21);
  EXPECT_EQ(largest, 17);
  EXPECT_EQ(Plain().SumAbsCoeff64(a.data()), 7);
  // The same two positions without a: 10 + 4.
  EXPECT_EQ(Plain().SadCoeff64(b.data(), c.data()), 14);
  a.fill(-255);
  b.fill(255);
  // Each difference is -510, and the sum of 32640 still lies below 32767.
  EXPECT_EQ(Plain().SadCoeff64(a.data(), b.data()), 64 * 510);
}

TEST(SadKernelsTest, MeanCompensatedDistanceOfShiftedBlocksIsThreeTimesTheShift) {
  std::mt19937 rng(12);
  std::array<uint8_t, 64> a, b;
  // Values lie between 40 and 209, so shifts from -40 to 45 stay within 0 to 254. A sample that
  // wrapped would no longer be shifted by k.
  for (auto& v : a) v = static_cast<uint8_t>(40 + rng() % 170);
  for (int k : {-40, -7, -1, 0, 1, 9, 45}) {
    for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(a[i] + k);
    // With the means removed the two blocks are identical, so only the difference of the means
    // counts: a shift of -7 gives 21.
    EXPECT_EQ(Plain().MeanCompensatedDistance64(a.data(), b.data()), 3 * std::abs(k)) << k;
  }
  // Terms are halved: one sample off by 3 (the means unchanged) counts 1.
  b = a;
  b[20] = static_cast<uint8_t>(b[20] + 3);
  // The difference of 3 is cut down to 1 by the halving, not rounded up to 2.
  EXPECT_EQ(Plain().MeanCompensatedDistance64(a.data(), b.data()), 1);
}

TEST(SadKernelsTest, RowPairActivity) {
  std::vector<uint8_t> a(4 * 3), b(4 * 3, 0);
  for (int i = 0; i < 12; ++i) a[i] = static_cast<uint8_t>(i % 4);  // D[i][j] = j
  // D is the difference between the two planes passed, so a plane against itself gives 0 however
  // much its samples vary.
  EXPECT_EQ(Plain().RowPairActivity(a.data(), nullptr, nullptr, a.data(), nullptr, nullptr, 4, 3), 0);
  // Each of the 2 x 3 terms: |1| + 0 + |1| = 2, so 12 / 12.
  EXPECT_EQ(Plain().RowPairActivity(a.data(), nullptr, nullptr, b.data(), nullptr, nullptr, 4, 3), 1);
  // The same 12 samples as a single row, then as a single column. Terms need two rows and two
  // columns, so there are none, and the result is 0 although the area is still 12.
  EXPECT_EQ(Plain().RowPairActivity(a.data(), nullptr, nullptr, b.data(), nullptr, nullptr, 12, 1), 0);
  EXPECT_EQ(Plain().RowPairActivity(a.data(), nullptr, nullptr, b.data(), nullptr, nullptr, 1, 12), 0);
}

}  // namespace
