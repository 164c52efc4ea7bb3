// Block measures and small filters: deringing, activity, energy, dead zone, vote, interlace test and
// mean match, called through the slots of a table of the plain versions (what the table holds after
// an earlier test installed this processor's variants does not matter; the variants are held to the
// plain versions by the kernel checks).
#include "codec/common/block_metrics.h"
#include "codec/common/codec_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using Bordered = std::array<uint8_t, 100>;

const CODEC_KERNELS& Plain() {
  static CODEC_KERNELS table;
  static const bool filled = (CodecFillPlainKernels(&table), true);
  (void)filled;
  return table;
}

// Dering into an 8x8 window of a 12-wide plane filled with a canary.
std::array<uint8_t, 12 * 10> Dering(const Bordered& source, int strength) {
  std::array<uint8_t, 12 * 10> plane;
  plane.fill(7);
  Plain().DeringBlock8x8(source.data(), plane.data() + 12 + 2, 12, strength);
  return plane;
}
uint8_t Out(const std::array<uint8_t, 12 * 10>& plane, int y, int x) { return plane[(y + 1) * 12 + x + 2]; }

TEST(BlockMetricsTest, DeringLeavesFlatAndWeakBlocksAlone) {
  Bordered flat;
  flat.fill(90);
  for (int strength : {1, 4, 40}) {
    const auto plane = Dering(flat, strength);
    for (uint8_t v : plane) EXPECT_EQ(v, 7) << "strength " << strength;
  }
  // A step between two flat halves: only samples whose 3x3 neighbourhood lies in one half are written,
  // and those keep their value.
  Bordered halves;
  for (int i = 0; i < 100; ++i) halves[i] = (i % 10) < 5 ? 0 : 200;
  for (int strength : {0, 3, 40}) {
    const auto plane = Dering(halves, strength);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool mixed = x == 3 || x == 4;
        EXPECT_EQ(Out(plane, y, x), mixed ? 7 : halves[(y + 1) * 10 + x + 1]) << y << "," << x;
      }
  }
  // Past the 8x8 window nothing is written.
  const auto plane = Dering(halves, 40);
  for (int c = 0; c < 12; ++c) EXPECT_EQ(plane[c], 7);
}

TEST(BlockMetricsTest, DeringSmoothsWithinStrengthOverFour) {
  // A 200 background with one raised sample at work position (5, 5) and a 0 in the corner that sets
  // the class threshold near 105. Strength 40 limits changes to 10; strength 3 (limit 0) changes nothing.
  const struct {
    int peak, strength;
    int centre, edge, corner;
  } cases[] = {{210, 40, 202, 201, 201}, {240, 40, 230, 205, 202}, {240, 3, 240, 200, 200}};
  for (const auto& c : cases) {
    Bordered source;
    source.fill(200);
    source[0] = 0;
    source[55] = static_cast<uint8_t>(c.peak);
    const auto plane = Dering(source, c.strength);
    EXPECT_EQ(Out(plane, 0, 0), 7) << "the corner's neighbourhood mixes classes";
    EXPECT_EQ(Out(plane, 4, 4), c.centre);
    EXPECT_EQ(Out(plane, 3, 4), c.edge);
    EXPECT_EQ(Out(plane, 4, 5), c.edge);
    EXPECT_EQ(Out(plane, 3, 3), c.corner);
    EXPECT_EQ(Out(plane, 5, 5), c.corner);
    EXPECT_EQ(Out(plane, 7, 7), 200);
    EXPECT_EQ(Out(plane, 0, 1), 200);
  }
}

TEST(BlockMetricsTest, ActivityAndSumOfSquares) {
  std::array<int16_t, 64> v;
  v.fill(77);
  EXPECT_EQ(Plain().BlockActivity64(v.data()), 1);
  for (int i = 0; i < 64; ++i) v[i] = i % 2 ? 255 : 0;
  EXPECT_EQ(Plain().BlockActivity64(v.data()), 16257);  // 127.5 squared, rounded, plus 1
  v.fill(-255);
  EXPECT_EQ(Plain().BlockSumSquares64(v.data()), 4161600);
  EXPECT_EQ(Plain().BlockActivity64(v.data()), 1);
  for (int i = 0; i < 64; ++i) v[i] = static_cast<int16_t>(i);
  EXPECT_EQ(Plain().BlockSumSquares64(v.data()), 85344);
  EXPECT_EQ(Plain().BlockActivity64(v.data()), 342);  // variance 341.25, rounded, plus 1
}

TEST(BlockMetricsTest, DeadZoneTableFollowsQ) {
  std::array<int16_t, 64> table;
  CODEC_CONTEXT context{};
  context.deadZoneTable = table.data();
  const struct { int q, factor; } cases[] = {{0, 0}, {12, 0}, {13, 1}, {20, 8}, {102, 90}, {500, 90}};
  for (const auto& c : cases) {
    table.fill(-1);
    context.Q = c.q;
    SetupDeadZoneTable(&context);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(table[k], std::min(gDeadZoneWeights[k] * c.factor, 8096)) << c.q;
  }
  EXPECT_EQ(table[63], 32 * 90);
}

TEST(BlockMetricsTest, DeadZoneZeroesSmallAcCoefficientsOnly) {
  std::array<int16_t, 64> table;
  table.fill(16);
  CODEC_CONTEXT context{};
  context.deadZoneTable = table.data();
  std::array<int16_t, 64> c{};
  c[0] = 1;  // the DC is never touched, whatever its threshold
  c[1] = 2;  // 8 x 2 = 16 is not below 16
  c[2] = 1;
  c[3] = -1;
  c[4] = -2;
  c[63] = 300;
  Plain().DeadZoneThreshold(&context, c.data());
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(c[3], 0);
  EXPECT_EQ(c[4], -2);
  EXPECT_EQ(c[63], 300);
}

TEST(BlockMetricsTest, VoteOfFour) {
  const struct {
    int a, b, c, d, vote;
  } cases[] = {
      {5, 5, 7, 7, 7},
      {7, 5, 5, 7, 7},
      {5, 5, 5, 9, 5},
      {9, 5, 5, 5, 5},
      {3, 3, 3, 3, 3},
      {2, 9, 2, 4, 2},
      {1, 2, 3, 4, 3},
      {-1, -2, -4, -6, -3},
      {4100, 4098, 4102, 4096, 4099},
      {-8, -8, 3, 3, 3},
      {4096, 4097, 4096, 4095, 4096},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Plain().VoteOfFour(c.a, c.b, c.c, c.d), c.vote)
        << c.a << " " << c.b << " " << c.c << " " << c.d;
}

TEST(BlockMetricsTest, InterlaceTest) {
  std::array<uint8_t, 256> block;
  for (int i = 0; i < 256; ++i) block[i] = (i / 16) % 2 ? 255 : 0;  // two flat fields
  EXPECT_EQ(Plain().InterlaceTest16x16(block.data()), 1);
  block.fill(40);
  EXPECT_EQ(Plain().InterlaceTest16x16(block.data()), 0);                  // equal sums give 0
  for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>((i / 16) * 10);  // a smooth ramp
  EXPECT_EQ(Plain().InterlaceTest16x16(block.data()), 0);
}

TEST(BlockMetricsTest, MatchMeanShiftsByTheRoundedMeanDifference) {
  std::array<uint8_t, 256> a, b;
  for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(20 + i % 200);
  for (int i = 0; i < 256; ++i) a[i] = static_cast<uint8_t>(b[i] + 3);
  Plain().MatchMean256(b.data(), a.data());
  EXPECT_EQ(a, b);
  // Sums -128, 128 and -129: subtract 0, subtract 1, add 1; the subtraction wraps.
  const struct {
    int sum, shift;
  } cases[] = {{-128, 0}, {128, -1}, {-129, 1}, {127, 0}, {383, -1}, {384, -2}};
  for (const auto& c : cases) {
    a.fill(0);
    b.fill(0);
    if (c.sum > 0) {
      for (int i = 0; i < c.sum; ++i) a[i % 256] = static_cast<uint8_t>(a[i % 256] + 1);
    } else {
      for (int i = 0; i < -c.sum; ++i) b[i % 256] = static_cast<uint8_t>(b[i % 256] + 1);
    }
    const auto before = a;
    Plain().MatchMean256(b.data(), a.data());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(a[i], static_cast<uint8_t>(before[i] + c.shift)) << c.sum;
  }
}

}  // namespace
