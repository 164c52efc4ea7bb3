/*
 * Checks in-place plane filters in three ways: table and level values against listed numbers,
 * small planes against hand-worked results, and random planes against reference versions. The
 * references read an untouched source and write a separate plane, so a filter that picks up an
 * already overwritten neighbour gives a different result. Tests that run a filter use the fixture,
 * which skips them where the processor lacks the instructions; the table and level tests run
 * regardless. Generators have fixed seeds, so a failure repeats.
 */
#include "codec/encoder/smooth_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Plane = std::vector<uint8_t>;

// Coordinates outside the plane take the nearest edge sample, so a corner counts itself twice
// among its four direct neighbours. Both dimensions must be at least 1, or the clamp bounds cross.
int At(const Plane& p, int cols, int rows, int x, int y) {
  x = std::clamp(x, 0, cols - 1);
  y = std::clamp(y, 0, rows - 1);
  return p[static_cast<size_t>(y) * cols + x];
}

// Out-of-place versions written straight from the rules, to check the in-place row order.
Plane SoftReference(const Plane& src, int cols, int rows, int k) {
  Plane out(src.size());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int sum = At(src, cols, rows, x - 1, y) + At(src, cols, rows, x + 1, y) +
                      At(src, cols, rows, x, y - 1) + At(src, cols, rows, x, y + 1) +
                      k * At(src, cols, rows, x, y);
      // The floored reciprocal can land one below the true quotient: a flat 100 with k = 1 gives
      // 500 * 13107 >> 16 = 99.
      out[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>((sum * (65536 / (4 + k))) >> 16);
    }
  return out;
}

// The first and last columns keep their source values; the first and last rows are filtered, with
// the missing row replaced by the edge row.
Plane MinMaxReference(const Plane& src, int cols, int rows, int strength) {
  Plane out = src;
  // Each step rounds halves up, so the nesting matters: neighbours 0, 1, 0, 0 average to 1, not 0.
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int y = 0; y < rows; ++y)
    for (int x = 1; x < cols - 1; ++x) {
      int mn = 255, mx = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          const int v = At(src, cols, rows, x + dx, y + dy);
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
      const int c = At(src, cols, rows, x, y);
      const int a = avg(avg(At(src, cols, rows, x - 1, y), At(src, cols, rows, x + 1, y)),
                        avg(At(src, cols, rows, x, y - 1), At(src, cols, rows, x, y + 1)));
      int v = c;
      // Equality counts as an extreme. Low contrast takes the full neighbour average, otherwise
      // the sample moves half way; only the low byte of the strength counts, and 0 never selects
      // the full average.
      if (c >= mx || c <= mn) v = (mx - mn < (strength & 0xFF)) ? a : avg(a, c);
      out[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(v);
    }
  return out;
}

Plane RandomPlane(std::mt19937& rng, int cols, int rows) {
  Plane p(static_cast<size_t>(cols) * rows);
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

class SmoothFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body, and so the filter call, from running.
    if (!SmoothFiltersSupported()) GTEST_SKIP() << "processor without MMX and SSE";
  }
};

TEST(SoftFilterTable, MultipliersAreFloorOf65536OverFourPlusK) {
  const uint16_t listed[16] = {16384, 13107, 10922, 9362, 8192, 7281, 6553, 5957,
                               5461,  5041,  4681,  4369, 4096, 3855, 3640, 3449};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(kSoftFilterMultiplier[k], listed[k]) << k;
    EXPECT_EQ(kSoftFilterMultiplier[k], 65536 / (4 + k)) << k;
  }
}

// The listed strengths fit 4q / 15 rounded down and held to 255: 956 gives 254, 957 gives 255. The
// listed soft levels fit 30 - q / 2 with integer halving, held at 0, so 30 and 31 share level 15.
TEST(SmoothFilterLevels, StrengthAndCentreFollowQuality) {
  EXPECT_EQ(MinMaxStrengthForQuality(4), 1);
  EXPECT_EQ(MinMaxStrengthForQuality(70), 18);
  EXPECT_EQ(MinMaxStrengthForQuality(255), 68);
  EXPECT_EQ(MinMaxStrengthForQuality(956), 254);
  EXPECT_EQ(MinMaxStrengthForQuality(957), 255);
  EXPECT_EQ(MinMaxStrengthForQuality(100000), 255);
  const int table[][2] = {{30, 15}, {31, 15}, {32, 14}, {33, 14}, {58, 1}, {59, 1}, {60, 0}, {300, 0}};
  for (auto& c : table) EXPECT_EQ(SoftLevelForQuality(c[0]), c[1]) << c[0];
}

TEST_F(SmoothFilters, SoftFlatAreaKeepsValueOnlyForExactMultipliers) {
  for (int k = 0; k < 16; ++k)
    for (int v : {0, 1, 100, 255}) {
      Plane p(16 * 4, static_cast<uint8_t>(v));
      SoftFilter(p.data(), 16, 4, k);
      // The multiplier is exact only when 4 + k is a power of two. Otherwise the product falls
      // short by v times a remainder of at most 18, far less than 65536, so exactly one is lost.
      const int want = (v == 0 || k == 0 || k == 4 || k == 12) ? v : v - 1;
      for (uint8_t o : p) ASSERT_EQ(o, want) << "k=" << k << " v=" << v;
    }
}

TEST_F(SmoothFilters, SoftImpulseWithCentreFifteen) {
  Plane p(7 * 7, 0);
  p[3 * 7 + 3] = 255;
  SoftFilter(p.data(), 7, 7, 15);
  // Centre: 15 * 255 * 3449 >> 16 = 201; each direct neighbour: 255 * 3449 >> 16 = 13. Diagonals
  // do not contribute.
  EXPECT_EQ(p[3 * 7 + 3], 201);
  for (int i : {2 * 7 + 3, 4 * 7 + 3, 3 * 7 + 2, 3 * 7 + 4}) EXPECT_EQ(p[i], 13) << i;
  EXPECT_EQ(p[2 * 7 + 2], 0);
}

TEST_F(SmoothFilters, SoftCentreZeroIsMeanOfFourNeighbours) {
  Plane p = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  SoftFilter(p.data(), 3, 3, 0);
  // Centre: (20 + 80 + 40 + 60) / 4 = 50; corner (0,0): (10 + 20 + 10 + 40) / 4 = 20.
  EXPECT_EQ(p[4], 50);
  EXPECT_EQ(p[0], 20);
}

TEST_F(SmoothFilters, SoftOutOfRangeCentreLeavesPlane) {
  std::mt19937 rng(1);
  const Plane src = RandomPlane(rng, 9, 5);
  // The nearest values outside the 16-entry multiplier table, one on each side.
  for (int k : {-1, 16}) {
    Plane p = src;
    SoftFilter(p.data(), 9, 5, k);
    EXPECT_EQ(p, src);
  }
}

TEST_F(SmoothFilters, SoftInPlaceMatchesSeparateCopy) {
  std::mt19937 rng(2);
  // A single column is its own left and right neighbour; widths 7 and 33 are not multiples of the
  // eight bytes in an MMX register.
  for (auto [cols, rows] : {std::pair{1, 2}, {2, 2}, {7, 3}, {33, 17}, {720, 4}}) {
    const Plane src = RandomPlane(rng, cols, rows);
    for (int k : {0, 3, 15}) {
      Plane p = src;
      SoftFilter(p.data(), cols, rows, k);
      ASSERT_EQ(p, SoftReference(src, cols, rows, k)) << cols << "x" << rows << " k=" << k;
    }
  }
}

TEST_F(SmoothFilters, SoftTwoRowPlaneUsesOtherRowBothWays) {
  Plane p = {0, 0, 0, 100, 100, 100};
  SoftFilter(p.data(), 3, 2, 0);
  // Top row: left, right and above (itself) 0, below 100 -> 25; bottom row: 100 + 100 + 0 + 100 -> 75.
  EXPECT_EQ(p, (Plane{25, 25, 25, 75, 75, 75}));
}

TEST_F(SmoothFilters, MinMaxImpulseOnFlatBackground) {
  for (int strength : {1, 150, 151, 255}) {
    Plane p(9 * 9, 50);
    p[4 * 9 + 4] = 200;
    MinMaxFilter(p.data(), 9, 9, strength);
    EXPECT_EQ(p[4 * 9 + 4], 50) << strength;
    // The direct neighbours see a contrast of 200 - 50 = 150, and the comparison is strict, so 151
    // is the first strength to give the full average, avg(50, 125) = 88. Below that the result is
    // avg(88, 50) = 69. The impulse itself sees contrast 0 and is replaced even at strength 1.
    const int direct = strength > 150 ? 88 : 69;
    for (int i : {3 * 9 + 4, 5 * 9 + 4, 4 * 9 + 3, 4 * 9 + 5}) EXPECT_EQ(p[i], direct) << strength;
    for (int i : {3 * 9 + 3, 3 * 9 + 5, 5 * 9 + 3, 5 * 9 + 5}) EXPECT_EQ(p[i], 50) << strength;
  }
}

TEST_F(SmoothFilters, MinMaxTexturedExtremeGoesHalfWay) {
  Plane p = {10, 20, 30, 40, 100, 60, 70, 80, 90};
  Plane q = p;
  // The neighbours span 10 to 90 and average 50. Contrast 80 is not below 18, so 100 moves to 75;
  // at strength 255 it becomes 50.
  MinMaxFilter(p.data(), 3, 3, 18);
  EXPECT_EQ(p[4], 75);
  MinMaxFilter(q.data(), 3, 3, 255);
  EXPECT_EQ(q[4], 50);
}

TEST_F(SmoothFilters, MinMaxKeepsRampsFlatAreasAndBorderColumns) {
  Plane ramp(8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ramp[y * 8 + x] = static_cast<uint8_t>(x * 20 + y * 3);
  Plane p = ramp;
  MinMaxFilter(p.data(), 8, 4, 255);
  for (int y = 1; y < 3; ++y)
    for (int x = 1; x < 7; ++x) EXPECT_EQ(p[y * 8 + x], ramp[y * 8 + x]) << x << "," << y;
  Plane flat(8 * 4, 77);
  MinMaxFilter(flat.data(), 8, 4, 255);
  EXPECT_EQ(flat, Plane(8 * 4, 77));

  std::mt19937 rng(3);
  const Plane src = RandomPlane(rng, 11, 6);
  Plane r = src;
  MinMaxFilter(r.data(), 11, 6, 255);
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(r[y * 11], src[y * 11]);
    EXPECT_EQ(r[y * 11 + 10], src[y * 11 + 10]);
  }
}

TEST_F(SmoothFilters, MinMaxInPlaceMatchesSeparateCopy) {
  std::mt19937 rng(4);
  for (auto [cols, rows] : {std::pair{3, 2}, {5, 5}, {64, 9}, {720, 3}}) {
    const Plane src = RandomPlane(rng, cols, rows);
    // 256 + 18 must act as 18.
    for (int s : {0, 1, 18, 68, 255, 256 + 18}) {
      Plane p = src;
      MinMaxFilter(p.data(), cols, rows, s);
      ASSERT_EQ(p, MinMaxReference(src, cols, rows, s)) << cols << "x" << rows << " s=" << s;
    }
  }
}

TEST_F(SmoothFilters, NeighbourClipClampsIntoNeighbourRange) {
  Plane p = {10, 20, 30, 40, 100, 60, 70, 80, 90};
  NeighbourClipFilter(p.data(), 3, 3);
  EXPECT_EQ(p[4], 90);
  Plane low = {10, 20, 30, 40, 0, 60, 70, 80, 90};
  NeighbourClipFilter(low.data(), 3, 3);
  EXPECT_EQ(low[4], 10);
}

}  // namespace
