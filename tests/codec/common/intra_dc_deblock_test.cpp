#include "codec/common/intra_dc_deblock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "codec/common/codec_context.h"
#include "tests/support/motion_test_context.h"

namespace {

using Line = std::array<uint8_t, 8>;

Line Ramp(Line line, int before, int after, int limit, int flag) {
  FlatRampLine(line.data(), 1, before, after, limit, flag);
  return line;
}

Line Flat(uint8_t v) {
  Line l;
  l.fill(v);
  return l;
}

}  // namespace

TEST(FlatRampLine, ShapesFollowTheNeighbours) {
  struct Case {
    const char* name;
    Line in;
    int before, after, limit, flag;
    Line out;
  };
  const Case cases[] = {
      {"falling, after pulled to the mean", Flat(100), 120, 80, 8, 1, {107, 106, 104, 102, 98, 96, 94, 93}},
      {"valley", Flat(100), 120, 130, 8, 1, {106, 102, 98, 94, 94, 98, 102, 106}},
      {"rising", Flat(100), 80, 120, 8, 0, {93, 94, 96, 98, 102, 104, 106, 107}},
      {"peak", Flat(100), 80, 80, 8, 0, {94, 98, 102, 106, 106, 102, 98, 94}},
      {"flag 1 halves the pull", Flat(100), 120, 80, 50, 1, {109, 108, 105, 103, 97, 95, 92, 91}},
      {"flag 0 takes the after sample", Flat(100), 120, 80, 50, 0, {118, 116, 111, 106, 94, 89, 84, 82}},
      {"neighbours within 1 stay flat", Flat(100), 101, 99, 8, 0, Flat(100)},
      {"before equal to the mean", Flat(100), 100, 20, 8, 0, Flat(100)},
      {"bend limited by the darkest sample", Flat(3), 20, 30, 8, 0, {5, 3, 3, 1, 1, 3, 3, 5}},
      {"bend limited by the brightest sample", Flat(253), 200, 200, 8, 0, {252, 253, 253, 254, 254, 253, 253, 252}},
  };
  for (const Case& k : cases) EXPECT_EQ(Ramp(k.in, k.before, k.after, k.limit, k.flag), k.out) << k.name;
}

TEST(FlatRampLine, WorksAlongColumns) {
  uint8_t column[8 * 16];
  std::memset(column, 0, sizeof column);
  for (int k = 0; k < 8; ++k) column[16 * k] = 100;
  FlatRampLine(column, 16, 120, 80, 8, 1);
  const uint8_t expected[8] = {107, 106, 104, 102, 98, 96, 94, 93};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(column[16 * k], expected[k]);
  EXPECT_EQ(column[1], 0);
}

TEST(RampLines, EdgeFormsUseTheRunningMeanForTheVirtualSample) {
  // An 8x8 flat block of 100 at the left picture edge, 140 to the right of every row. Row 0: m = 100,
  // before = 60, a rising bend of 40. Row 1: m = (800 + 100 + 4) >> 3 = 113 (nine terms), before = 86,
  // a rising bend of 14 only.
  std::vector<uint8_t> plane(16 * 8, 140);
  for (int r = 0; r < 8; ++r) std::memset(&plane[16 * r], 100, 8);
  RampRowsFirst(plane.data(), 16, 255, 0);
  const uint8_t row0[8] = {63, 68, 77, 88, 112, 123, 132, 137};
  const uint8_t row1[8] = {87, 89, 92, 96, 104, 108, 111, 113};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(plane[c], row0[c]) << c;
    EXPECT_EQ(plane[16 + c], row1[c]) << c;
  }
  // The last form mirrors it: the virtual after sample is 2 m - before.
  std::vector<uint8_t> mirrored(16 * 8 + 8, 140);
  for (int r = 0; r < 8; ++r) std::memset(&mirrored[16 * r + 8], 100, 8);
  RampRowsLast(mirrored.data() + 8, 16, 255, 0);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(mirrored[8 + c], row0[7 - c]) << c;
}

TEST(AverageLinePair, BothLinesTakeTheRoundedUpMean) {
  uint8_t a[16] = {0, 0, 10, 0, 255, 0, 1, 0, 7, 0, 8, 0, 9, 0, 100, 0};
  uint8_t b[16] = {1, 0, 11, 0, 254, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  AverageLinePair(a, b, 2);
  const uint8_t expected[8] = {1, 11, 255, 1, 4, 4, 5, 50};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[2 * k], expected[k]);
    EXPECT_EQ(b[2 * k], expected[k]);
  }
}

namespace {

// A 32x32 picture of 150 with one flat block (1, 1) of mean 100, luma samples 8..15 x 8..15.
struct LumaScene {
  MotionTestContext t{32, 32};
  LumaScene() {
    t->intraRefresh = 1;
    t->refreshExtended = 1;
    std::memset(t->reconY, 150, static_cast<size_t>(t.lumaSize));
    t.At(1, 1).refSelect = 1;
    t.At(1, 1).vecY = 256 + 100;  // the low byte is the mean
  }
  bool BlockFlat(uint8_t v) {
    for (int r = 8; r < 16; ++r)
      for (int c = 8; c < 16; ++c)
        if (t->reconY[r * 32 + c] != v) return false;
    return true;
  }
};

}  // namespace

TEST(DeblockLumaPlane, DoesNothingOutsideIntraDcRefreshFrames) {
  for (auto flags : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}}) {
    LumaScene s;
    s.t->intraRefresh = flags.first;
    s.t->refreshExtended = flags.second;
    DeblockLumaPlane(s.t.ctx.get(), s.t->reconY, 1);
    EXPECT_TRUE(s.BlockFlat(150));
  }
}

TEST(DeblockLumaPlane, BlocksOutsideTheRefreshedAreaAreAlwaysBent) {
  LumaScene outside;
  std::fill(outside.t.refreshMap.begin(), outside.t.refreshMap.end(), 3);
  DeblockLumaPlane(outside.t.ctx.get(), outside.t->reconY, 0);
  EXPECT_FALSE(outside.BlockFlat(100));
  // A valley both ways: the corners rise toward 150, the middle sinks.
  EXPECT_GT(outside.t->reconY[8 * 32 + 8], 100);
  EXPECT_GT(outside.t->reconY[15 * 32 + 15], 100);
  EXPECT_LT(outside.t->reconY[11 * 32 + 11], 100);

  // Inside the refreshed area, with the right and lower neighbours' macroblocks outside it: no bend.
  LumaScene inside;
  inside.t.refreshMap[0] = 0;          // macroblock (0, 0), the block's own
  inside.t.refreshMap[1 * 2 + 0] = 3;  // macroblock (1, 0): the right neighbour's
  inside.t.refreshMap[0 * 2 + 1] = 3;  // macroblock (0, 1): the lower neighbour's
  DeblockLumaPlane(inside.t.ctx.get(), inside.t->reconY, 0);
  EXPECT_TRUE(inside.BlockFlat(100));
}

TEST(DeblockLumaPlane, TexturedBlocksKeepTheirSamplesButJoinTheSeamAveraging) {
  // Blocks (0, 0) and (1, 0) are both intra DC; (1, 0) carries texture.
  auto run = [](int32_t reconstruction, std::vector<uint8_t>* out) {
    MotionTestContext t(32, 32);
    t->intraRefresh = 1;
    t->refreshExtended = 1;
    std::fill(t.refreshMap.begin(), t.refreshMap.end(), 3);
    std::mt19937 rng(3);
    for (int64_t i = 0; i < t.lumaSize; ++i) t->reconY[i] = static_cast<uint8_t>(60 + rng() % 100);
    for (int x : {0, 1}) {
      t.At(x, 0).refSelect = 1;
      t.At(x, 0).vecY = 120;
    }
    t.records[1].HasTexture = 1;
    const std::vector<uint8_t> before(t->reconY, t->reconY + t.lumaSize);
    DeblockLumaPlane(t.ctx.get(), t->reconY, reconstruction);
    out->assign(t->reconY, t->reconY + t.lumaSize);
    return before;
  };
  std::vector<uint8_t> after;
  const std::vector<uint8_t> before = run(1, &after);
  for (int r = 0; r < 8; ++r) {
    for (int c = 9; c < 16; ++c) EXPECT_EQ(after[r * 32 + c], before[r * 32 + c]) << r << "," << c;
  }
  int seamChanged = 0;
  for (int r = 0; r < 8; ++r) seamChanged += after[r * 32 + 8] != before[r * 32 + 8];
  EXPECT_GT(seamChanged, 0);  // column 0 of the textured block is averaged with the flat block's last

  // Prediction (switch 0) ignores the texture flag: both blocks are refilled and bent.
  run(0, &after);
  int flatChanged = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 9; c < 16; ++c) flatChanged += after[r * 32 + c] != before[r * 32 + c];
  EXPECT_GT(flatChanged, 0);
}

TEST(DeblockChromaPlane, FillsOnlyTheFirstRowOfTheChromaBlock) {
  for (int32_t uSwitch : {1, 0}) {
    MotionTestContext t(32, 32);
    t->intraRefresh = 1;
    t->refreshExtended = 1;
    uint8_t* plane = uSwitch ? t->reconU : t->reconV;
    std::mt19937 rng(4);
    for (int64_t i = 0; i < t.chromaSize; ++i) plane[i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before(plane, plane + t.chromaSize);
    // The chroma block at luma (16, 16): record (2, 2), macroblock (1, 1), chroma samples 8..15 x 8..15.
    t.At(2, 2).refSelect = 1;
    t.At(2, 2).vec2X = 60;
    t.At(2, 2).vec2Y = 256 + 70;
    t.refreshMap[1 * 2 + 0] = 3;  // the macroblock above, outside the refreshed area: no vertical bend
    t.refreshMap[0 * 2 + 1] = 3;  // the macroblock to the left: no horizontal bend
    DeblockChromaPlane(t.ctx.get(), plane, 0, uSwitch);
    for (int c = 8; c < 16; ++c) EXPECT_EQ(plane[8 * 16 + c], uSwitch ? 60 : 70);
    for (int64_t i = 0; i < t.chromaSize; ++i) {
      if (i / 16 == 8 && i % 16 >= 8) continue;
      ASSERT_EQ(plane[i], before[static_cast<size_t>(i)]) << i;
    }
  }
}

TEST(DeblockChromaPlane, LeavesPlanesSmallerThanItsRowsAlone) {
  // 4:1:1 chroma planes are a quarter wide: the rows of width / 2 the procedure walks do not fit.
  MotionTestContext t(32, 32, 2);
  t->intraRefresh = 1;
  t->refreshExtended = 1;
  std::fill(t.refreshMap.begin(), t.refreshMap.end(), 3);
  for (MACROBLOCK_INFO& r : t.info) r.refSelect = 1;
  std::memset(t->reconU, 9, static_cast<size_t>(t.chromaSize));
  DeblockChromaPlane(t.ctx.get(), t->reconU, 1, 1);
  for (int64_t i = 0; i < t.chromaSize; ++i) ASSERT_EQ(t->reconU[i], 9);
}
