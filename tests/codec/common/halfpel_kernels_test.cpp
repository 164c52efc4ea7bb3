// Half-pel prediction: the two rounding rules, and cross-checks between the block sizes and between
// frame and field addressing that catch offset and stride errors.
#include "codec/common/halfpel_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace halfpel_kernels_test {

namespace {

using McSlot = KernelSlot<McCopy8x8Fn>;

struct PhaseSet {
  const char* name;
  const McSlot* mc8x8;
  const McSlot* pred8x4;
  const McSlot* mc4x4;
  const McSlot* interp16;
};
const PhaseSet kPhases[4] = {
    {"HV", &gCodecKernels.McHalfPelHV8x8, &gCodecKernels.PredHalfPelHV8, &gCodecKernels.McHalfPelHV4x4,
     &gCodecKernels.InterpHalfPelHV16x16},
    {"V", &gCodecKernels.McHalfPelV8x8, &gCodecKernels.PredHalfPelV8, &gCodecKernels.McHalfPelV4x4,
     &gCodecKernels.InterpHalfPelV16x16},
    {"H", &gCodecKernels.McHalfPelH8x8, &gCodecKernels.PredHalfPelH8, &gCodecKernels.McHalfPelH4x4,
     &gCodecKernels.InterpHalfPelH16x16},
    {"full", &gCodecKernels.McCopy8x8, &gCodecKernels.PredCopy8, &gCodecKernels.McCopy4x4,
     &gCodecKernels.Copy16x16},
};

std::vector<uint8_t> RandomPlane(int stride, int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(stride) * rows);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Runs a kernel where every output sample sees the same neighbourhood: above-left, above, left, self.
uint8_t OneSample(const McSlot& slot, uint8_t aboveLeft, uint8_t above, uint8_t left, uint8_t self) {
  constexpr int kStride = 20;
  std::array<uint8_t, kStride * kStride> src;
  for (int r = 0; r < kStride; ++r)
    for (int c = 0; c < kStride; ++c) {
      // Alternating rows and columns so that each sample's left and upper neighbours are the given ones.
      const bool upper = r % 2 == 0, leftColumn = c % 2 == 0;
      src[kStride * r + c] = upper ? (leftColumn ? aboveLeft : above) : (leftColumn ? left : self);
    }
  std::array<uint8_t, 16 * 16> dst{};
  slot(src.data() + kStride + 1, dst.data(), kStride, 16);
  return dst[0];
}

TEST(HalfPelKernelsTest, ConstantSourceGivesTheConstantEverywhere) {
  std::vector<uint8_t> plane(40 * 40, 173);
  for (const auto& p : kPhases) {
    std::array<uint8_t, 256> out;
    for (const McSlot* slot : {p.mc8x8, p.pred8x4, p.mc4x4, p.interp16}) {
      out.fill(0);
      (*slot)(plane.data() + 41 * 10, out.data(), 40, 16);
      EXPECT_EQ(out[0], 173) << p.name;
      EXPECT_EQ(out[3 * 16 + 3], 173) << p.name;
    }
  }
}

TEST(HalfPelKernelsTest, RoundingOfTheTwoFamilies) {
  const struct {
    const McSlot* slot;
    uint8_t aboveLeft, above, left, self, expected;
  } cases[] = {
      // 8x8 and 16x16: half up, two stages.
      {&gCodecKernels.McHalfPelH8x8, 0, 0, 127, 128, 128},
      {&gCodecKernels.McHalfPelH8x8, 0, 0, 128, 129, 129},
      {&gCodecKernels.McHalfPelV8x8, 0, 127, 0, 128, 128},
      {&gCodecKernels.McHalfPelHV8x8, 127, 127, 128, 128, 128},
      {&gCodecKernels.McHalfPelHV8x8, 0, 0, 0, 1, 1},
      {&gCodecKernels.PredHalfPelHV8, 0, 0, 0, 1, 1},
      {&gCodecKernels.InterpHalfPelHV16x16, 1, 0, 0, 0, 1},
      {&gCodecKernels.InterpHalfPelH16x16, 0, 0, 254, 255, 255},
      // 4x4: one stage, halves away from 128.
      {&gCodecKernels.McHalfPelH4x4, 0, 0, 127, 128, 127},
      {&gCodecKernels.McHalfPelH4x4, 0, 0, 128, 129, 129},
      {&gCodecKernels.McHalfPelH4x4, 0, 0, 0, 255, 127},
      {&gCodecKernels.McHalfPelH4x4, 0, 0, 1, 255, 128},
      {&gCodecKernels.McHalfPelH4x4, 0, 0, 2, 255, 129},
      {&gCodecKernels.McHalfPelV4x4, 0, 127, 0, 128, 127},
      {&gCodecKernels.McHalfPelV4x4, 0, 255, 0, 2, 129},
      {&gCodecKernels.McHalfPelHV4x4, 127, 127, 128, 128, 127},
      {&gCodecKernels.McHalfPelHV4x4, 0, 0, 0, 3, 1},
      {&gCodecKernels.McHalfPelHV4x4, 255, 255, 255, 254, 255},
      {&gCodecKernels.McHalfPelHV4x4, 0, 0, 0, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OneSample(*c.slot, c.aboveLeft, c.above, c.left, c.self), c.expected)
        << int(c.aboveLeft) << " " << int(c.above) << " / " << int(c.left) << " " << int(c.self);
}

// Mc*8x8 equals the top-left 8x8 of InterpHalfPel*16x16, Pred*8 its top four rows, and the 4x4 copy the
// top-left 4x4 (the 4x4 half-pel phases round differently and are checked above).
TEST(HalfPelKernelsTest, BlockSizesAgree) {
  constexpr int kStride = 48;
  auto plane = RandomPlane(kStride, 48, 1);
  std::mt19937 rng(2);
  for (int n = 0; n < 30; ++n) {
    const uint8_t* src = plane.data() + (1 + rng() % 30) * kStride + 1 + rng() % 30;
    for (const auto& p : kPhases) {
      std::array<uint8_t, 256> wide;
      (*p.interp16)(src, wide.data(), kStride, 16);
      std::array<uint8_t, 64> block8;
      (*p.mc8x8)(src, block8.data(), kStride, 8);
      std::array<uint8_t, 32> block8x4;
      (*p.pred8x4)(src, block8x4.data(), kStride, 8);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          ASSERT_EQ(block8[8 * r + c], wide[16 * r + c]) << p.name << " " << r << "," << c;
          if (r < 4) {
            ASSERT_EQ(block8x4[8 * r + c], wide[16 * r + c]) << p.name;
          }
        }
    }
    std::array<uint8_t, 16> block4;
    gCodecKernels.McCopy4x4(src, block4.data(), kStride, 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(block4[4 * r + c], src[r * kStride + c]);
  }
}

// A prediction at twice the stride equals the same prediction on the extracted field.
TEST(HalfPelKernelsTest, FieldPredictionsEqualPredictionsOnTheExtractedField) {
  constexpr int kStride = 48;
  auto frame = RandomPlane(kStride, 64, 3);
  for (int parity : {0, 1}) {
    std::vector<uint8_t> field(kStride * 32);
    for (int r = 0; r < 32; ++r)
      std::copy_n(frame.begin() + (2 * r + parity) * kStride, kStride, field.begin() + r * kStride);
    for (int fieldRow : {1, 5, 12}) {
      const uint8_t* inFrame = frame.data() + (2 * fieldRow + parity) * kStride + 7;
      const uint8_t* inField = field.data() + fieldRow * kStride + 7;
      for (const auto& p : kPhases)
        for (const McSlot* slot : {p.mc8x8, p.pred8x4, p.mc4x4, p.interp16}) {
          std::array<uint8_t, 256> a, b;
          a.fill(1);
          b.fill(2);
          (*slot)(inFrame, a.data(), 2 * kStride, 16);
          (*slot)(inField, b.data(), kStride, 16);
          // Only what the kernel wrote is compared (both buffers hold different fillers elsewhere).
          const int rows = slot == p.pred8x4 ? 4 : slot == p.mc4x4 ? 4 : slot == p.mc8x8 ? 8 : 16;
          const int columns = slot == p.mc4x4 ? 4 : slot == p.interp16 ? 16 : 8;
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
              ASSERT_EQ(a[16 * r + c], b[16 * r + c]) << p.name << " parity " << parity;
          if (columns < 16) {
            ASSERT_EQ(a[columns], 1) << "written past the block";
          }
          if (rows < 16) {
            ASSERT_EQ(a[16 * rows], 1) << "written past the block";
          }
        }
    }
  }
}

// The phase tables hold the kernels in the order HV, V, H, full: a vector with half-pel fractions fx, fy
// takes entry 3 - (fx + 2 fy).
TEST(HalfPelKernelsTest, PhaseTablesPickTheKernelOfEachFraction) {
  CodecFillPhaseTables();
  constexpr int kStride = 40;
  auto plane = RandomPlane(kStride, 40, 6);
  const uint8_t* src = plane.data() + 9 * kStride + 9;
  for (int fy = 0; fy < 2; ++fy)
    for (int fx = 0; fx < 2; ++fx) {
      const int entry = 3 - (fx + 2 * fy);
      const PhaseSet& p = kPhases[entry];
      std::array<uint8_t, 256> fromTable, fromSlot;
      const struct {
        McPhaseProc table;
        const McSlot* slot;
      } pairs[] = {{gPhaseMc8x8[entry], p.mc8x8},
                   {gPhasePred8x4[entry], p.pred8x4},
                   {gPhaseMc4x4[entry], p.mc4x4},
                   {gPhaseInterp16x16[entry], p.interp16}};
      for (const auto& pair : pairs) {
        fromTable.fill(0);
        fromSlot.fill(0);
        pair.table(src, fromTable.data(), kStride, 16);
        (*pair.slot)(src, fromSlot.data(), kStride, 16);
        EXPECT_EQ(fromTable, fromSlot) << p.name;
      }
      // And the phase really is the fraction's: H averages with the left neighbour, V with the one above.
      std::array<uint8_t, 64> predicted;
      gPhaseMc8x8[entry](src, predicted.data(), kStride, 8);
      const auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
      const int left = src[-1], above = src[-kStride], aboveLeft = src[-kStride - 1], self = src[0];
      const int expected = fx && fy ? avg(avg(aboveLeft, above), avg(left, self))
                           : fx     ? avg(left, self)
                           : fy     ? avg(above, self)
                                    : self;
      EXPECT_EQ(predicted[0], expected) << fx << "," << fy;
    }
}

TEST(HalfPelKernelsTest, PatchOfConstantRows) {
  constexpr int kStride = 16;
  std::vector<uint8_t> plane(kStride * 12);
  for (int r = 0; r < 12; ++r)
    std::fill_n(plane.begin() + r * kStride, kStride, static_cast<uint8_t>(10 * r + 3));
  std::array<uint8_t, 17 * 17> patch;
  gCodecKernels.HalfPelPredict8x8(plane.data() + 2 * kStride + 4, patch.data(), kStride);
  for (int pr = 0; pr < 17; ++pr) {
    // Patch row 2a + 1 is source row a (plane row a + 2); patch row 2a lies between rows a - 1 and a.
    const int a = pr / 2;
    const int expected = pr % 2 ? 10 * (a + 2) + 3 : (10 * (a + 1) + 3 + 10 * (a + 2) + 3 + 1) / 2;
    for (int c = 0; c < 17; ++c) ASSERT_EQ(patch[17 * pr + c], expected) << pr << "," << c;
  }
}

TEST(HalfPelKernelsTest, PatchHoldsEveryPhase) {
  constexpr int kStride = 32;
  auto plane = RandomPlane(kStride, 24, 4);
  const uint8_t* src = plane.data() + 6 * kStride + 9;
  std::array<uint8_t, 17 * 17> patch;
  gCodecKernels.HalfPelPredict8x8(src, patch.data(), kStride);
  // Patch (2r + 1 + dy, 2c + 1 + dx) for dx, dy in -1..0 is the phase of the source at (r, c).
  for (int dy = -1; dy <= 0; ++dy)
    for (int dx = -1; dx <= 0; ++dx) {
      const McSlot& slot = *kPhases[3 - ((dx != 0) + 2 * (dy != 0))].mc8x8;
      std::array<uint8_t, 64> predicted;
      slot(src, predicted.data(), kStride, 8);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(patch[17 * (2 * r + 1 + dy) + 2 * c + 1 + dx], predicted[8 * r + c]);
    }
}

TEST(HalfPelKernelsTest, AverageOfTwoPredictions) {
  std::array<uint8_t, 64> a, b;
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<uint8_t>(i * 4);
    b[i] = static_cast<uint8_t>(255 - i);
  }
  std::vector<uint8_t> plane(16 * 10, 0x77);
  gCodecKernels.AverageBlocks8(a.data(), b.data(), plane.data() + 16 + 3, 16);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 16; ++c) {
      const bool inside = r >= 1 && r < 9 && c >= 3 && c < 11;
      const int i = 8 * (r - 1) + c - 3;
      EXPECT_EQ(plane[16 * r + c], inside ? (a[i] + b[i] + 1) >> 1 : 0x77);
    }
}

}  // namespace

}  // namespace halfpel_kernels_test
