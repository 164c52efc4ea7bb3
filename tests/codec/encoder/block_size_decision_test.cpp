#include "codec/encoder/block_size_decision.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/encoder/motion_search.h"
#include "tests/support/motion_search_scene.h"

namespace {

// Vector of 8x8 block (bx, by) in the split scene: each block of a macroblock moves its own way (one
// pixel: the 8x8 search refines from its candidates at half-pel steps only).
void SplitVector(int32_t bx, int32_t by, int32_t* vx, int32_t* vy) {
  static constexpr int32_t kVectors[4][2] = {{4098, 4096}, {4096, 4098}, {4094, 4096}, {4096, 4094}};
  const int k = (bx & 1) + 2 * (by & 1);
  *vx = kVectors[k][0];
  *vy = kVectors[k][1];
}

void SplitScene(SearchScene& s) {
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 7);
  FillPlaneTexture(s.m.planes[2][0], s.Width(), 8);
  for (int32_t y = 0; y < s.Height(); ++y) {
    for (int32_t x = 0; x < s.Width(); ++x) {
      int32_t vx = 0, vy = 0;
      SplitVector(x >> 3, y >> 3, &vx, &vy);
      s.input[static_cast<size_t>(y * s.Width() + x)] = SceneTexture(x + (vx - 4096) / 2, y + (vy - 4096) / 2, 7);
    }
  }
}

// Every macroblock in its own direction: (+/-4, +/-4) pixels by macroblock parity.
void MacroblockScene(SearchScene& s) {
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 7);
  for (int32_t y = 0; y < s.Height(); ++y) {
    for (int32_t x = 0; x < s.Width(); ++x) {
      const int32_t dx = ((x >> 4) & 1) ? 4 : -4, dy = ((y >> 4) & 1) ? -4 : 4;
      s.input[static_cast<size_t>(y * s.Width() + x)] = SceneTexture(x + dx, y + dy, 7);
    }
  }
}

TEST(BlockSizeThresholds, FollowTheBudget) {
  CODEC_CONTEXT ctx{};
  ctx.width = 1280;
  ctx.height = 720;
  ctx.kbps = 2000;
  ctx.fps = 30.0f;
  ctx.Q = 20;  // B = 5.689
  EXPECT_EQ(SplitThreshold8(&ctx), 70);
  EXPECT_EQ(SplitPenalty8(&ctx), 352);
  EXPECT_EQ(GroupThreshold32(&ctx), 10);  // 3.5, limited
  ctx.Q = 400;
  EXPECT_EQ(GroupThreshold32(&ctx), 70);
  ctx.kbps = 0;  // no budget: large thresholds, no division by zero
  EXPECT_EQ(GroupThreshold32(&ctx), 128);
  EXPECT_GT(SplitPenalty8(&ctx), 1000000);
}

TEST(DecideSplit8x8, CheapSideInformationSplitsMacroblocksWithFourMotions) {
  SearchScene s(128, 96);
  SplitScene(s);
  s.ctx()->motionSearchSetup = 0;
  MotionSearchBands(s.ctx());
  PropagateLevelVectors(s.ctx(), 1);
  EXPECT_EQ(DecideSplit8x8(s.ctx()), 0);
  EXPECT_EQ(s.ctx()->searchRefY, s.ctx()->refY);
  PropagateLevelVectors(s.ctx(), 1);
  // The 8x8 refinement moves along the axes at half-pel steps only, so a small textured block may stop
  // in a local minimum next to its motion; every block must be split and most of them exact.
  int32_t exact = 0, total = 0;
  for (int32_t by = 2; by + 2 < s.m.H; ++by) {
    for (int32_t bx = 2; bx + 2 < s.m.W; ++bx) {
      const MACROBLOCK_INFO& r = s.m.At(bx, by);
      int32_t vx = 0, vy = 0;
      SplitVector(bx, by, &vx, &vy);
      ++total;
      EXPECT_EQ(r.blockLevel, 0);
      EXPECT_LT(r.cost8, r.costZero8);
      if (r.blockLevel == 0 && r.vecX == vx && r.vecY == vy && r.refSelect == 0 && r.twoVectors == 0) ++exact;
    }
  }
  EXPECT_GE(exact, total * 3 / 4);
  // A split macroblock's cost is the sum of its four block costs.
  const MACROBLOCK_INFO& tl = s.m.At(4, 4);
  ASSERT_EQ(tl.blockLevel, 0);
  EXPECT_EQ(tl.cost16, tl.cost8 + s.m.At(5, 4).cost8 + s.m.At(4, 5).cost8 + s.m.At(5, 5).cost8);
}

TEST(DecideSplit8x8, DearSideInformationKeepsMacroblocks) {
  SearchScene s(128, 96);
  SplitScene(s);
  s.ctx()->kbps = 1;  // split penalty far above any gain
  s.ctx()->motionSearchSetup = 0;
  MotionSearchBands(s.ctx());
  std::vector<MACROBLOCK_INFO> before = s.m.info;
  DecideSplit8x8(s.ctx());
  for (int32_t by = 0; by < s.m.H; by += 2) {
    for (int32_t bx = 0; bx < s.m.W; bx += 2) {
      const MACROBLOCK_INFO& r = s.m.At(bx, by);
      const MACROBLOCK_INFO& b = before[static_cast<size_t>(by * s.m.W + bx)];
      EXPECT_EQ(r.blockLevel, 1);
      EXPECT_EQ(r.twoVectors, b.twoVectors);
      EXPECT_EQ(r.refSelect, b.refSelect);
      EXPECT_EQ(r.cost16, b.cost16);
    }
  }
}

// A macroblock in two-vector mode gets threshold8 off the sum of its four block costs, once.
TEST(DecideSplit8x8, TwoVectorMacroblockIsFavouredOnceByTheThreshold) {
  SearchScene s(16, 16);
  SplitScene(s);
  s.ctx()->kbps = 1;  // B = 10.24: threshold8 20, split penalty 98
  ASSERT_EQ(SplitThreshold8(s.ctx()), 20);
  ASSERT_EQ(SplitPenalty8(s.ctx()), 98);
  s.m.At(0, 0).blockLevel = 1;  // as the macroblock search leaves it
  const std::vector<MACROBLOCK_INFO> start = s.m.info;
  // The four block costs, from a split that always wins.
  s.m.At(0, 0).cost16 = 1 << 30;
  s.ctx()->analysisEnable = 0;
  DecideSplit8x8(s.ctx());
  const int32_t sum = s.m.At(0, 0).cost16;
  ASSERT_LT(sum, 1 << 30);
  for (int32_t twoVectors : {0, 1}) {
    for (int32_t analysis : {0, 1}) {
      s.m.info = start;
      MACROBLOCK_INFO& tl = s.m.At(0, 0);
      tl.twoVectors = static_cast<uint8_t>(twoVectors);
      tl.cost16 = sum + 98 - 20 + 1;  // only a favoured split is cheaper
      s.ctx()->analysisEnable = analysis;
      DecideSplit8x8(s.ctx());
      const bool favoured = twoVectors == 1 && analysis == 1;
      EXPECT_EQ(s.m.At(0, 0).blockLevel, favoured ? 0 : 1) << twoVectors << analysis;
      EXPECT_EQ(s.m.At(0, 0).cost16, favoured ? sum - 20 : sum + 98 - 20 + 1) << twoVectors << analysis;
      if (!favoured) {
        EXPECT_EQ(s.m.At(0, 0).twoVectors, twoVectors);
      }
    }
  }
}

TEST(SearchBlock8x8Pair, OlderPictureWinsOnlyByTwiceTheThreshold) {
  SearchScene s(64, 64);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 1);
  FillPlaneTexture(s.m.planes[2][0], s.Width(), 2);
  s.ShiftedInput(s.Older(), 4098, 4096);  // the picture moved one pixel on the older reference
  MACROBLOCK_INFO def{};
  def.vecX = def.vecY = kZeroMotion;
  MACROBLOCK_INFO& r = s.m.At(3, 3);
  const int32_t cost = SearchBlock8x8Pair(s.ctx(), &r, 3, 3, &def, 20);
  EXPECT_EQ(r.refSelect, 1);
  EXPECT_EQ(r.vecX, 4098);
  EXPECT_EQ(r.vecY, 4096);
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(r.cost8, 0);
  // In a refresh frame the older picture is not searched.
  s.ctx()->intraRefresh = 1;
  SearchBlock8x8Pair(s.ctx(), &r, 3, 3, &def, 20);
  EXPECT_EQ(r.refSelect, 0);
}

TEST(Cost32x32, CountsOnlyBlocksInsideThePicture) {
  SearchScene s(48, 48);  // two group columns and rows; the second hold one macroblock each way
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 3);
  for (size_t i = 0; i < s.input.size(); ++i) s.input[i] = static_cast<uint8_t>(i * 7);
  uint8_t* const* blocks = s.ctx()->blockBuffersA;
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) gCodecKernels.Copy8x8(s.input.data() + (32 + 8 * r) * 48 + 32 + 8 * c, blocks[4 * r + c], 48);
  int32_t expected = 0;
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c)
      expected += gCodecKernels.Sad8x8(s.Ref() + (32 + 8 * r) * 48 + 32 + 8 * c, blocks[4 * r + c], 48, 8);
  s.ctx()->searchRefY = s.Ref();
  EXPECT_EQ(Cost32x32(s.ctx(), blocks, 32, 32, kZeroMotion, kZeroMotion, kNoCandidateCost), expected);
  // Past the limit: the running sum plus 10.
  const int32_t first = gCodecKernels.Sad8x8(s.Ref() + 32 * 48 + 32, blocks[0], 48, 8);
  ASSERT_GT(first, 0);
  EXPECT_EQ(Cost32x32(s.ctx(), blocks, 32, 32, kZeroMotion, kZeroMotion, first - 1), first + 10);
  // One block out of range makes the whole candidate unusable.
  EXPECT_EQ(Cost32x32(s.ctx(), blocks, 32, 32, 4096 + 2 * 26, kZeroMotion, kNoCandidateCost), kNoCandidateCost);
}

TEST(SearchGroups32x32, ForcedGroupsAllTakeTheGroupVector) {
  SearchScene s(48, 48);
  MacroblockScene(s);
  MotionSearchBands(s.ctx());
  EXPECT_EQ(SearchGroups32x32(s.ctx(), 1), 4);
  for (int32_t gy = 0; gy < 2; ++gy)
    for (int32_t gx = 0; gx < 2; ++gx) {
      const MACROBLOCK_INFO& tl = s.m.At(4 * gx, 4 * gy);
      EXPECT_EQ(tl.blockLevel, 2);
      EXPECT_EQ(tl.twoVectors, 0);
      EXPECT_EQ(tl.refSelect, 0);
    }
  EXPECT_EQ(s.ctx()->searchRefY, s.ctx()->refY);
  EXPECT_EQ(PruneMotionVectors(s.ctx(), 1), 0);  // nothing kept split
}

TEST(SearchGroups32x32, UniformMotionTakesTheGroupVector) {
  SearchScene s(128, 96);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 3);
  s.ShiftedInput(s.Ref(), 4100, 4093);
  MotionSearchBands(s.ctx());
  EXPECT_EQ(SearchGroups32x32(s.ctx(), 0), 12);
  for (int32_t gy = 0; gy < 3; ++gy)
    for (int32_t gx = 0; gx < 4; ++gx) {
      const MACROBLOCK_INFO& tl = s.m.At(4 * gx, 4 * gy);
      EXPECT_EQ(tl.blockLevel, 2);
      if (gx > 0 && gy > 0 && gx < 3 && gy < 2) {
        EXPECT_EQ(tl.vec32X, 4100);
        EXPECT_EQ(tl.vec32Y, 4093);
        EXPECT_EQ(tl.costZero, 0);
      }
    }
}

TEST(PruneMotionVectors, LargerShiftsForceMoreGroups) {
  SearchScene s(128, 96);
  MacroblockScene(s);
  MotionSearchBands(s.ctx());
  EXPECT_EQ(SearchGroups32x32(s.ctx(), 0), 0);  // four motions per group: the split is far cheaper
  for (int32_t gy = 0; gy < 3; ++gy)
    for (int32_t gx = 0; gx < 4; ++gx) {
      const MACROBLOCK_INFO& tl = s.m.At(4 * gx, 4 * gy);
      EXPECT_EQ(tl.blockLevel, 1);
      EXPECT_GE(tl.costSplit32, 0);
    }
  EXPECT_EQ(PruneMotionVectors(s.ctx(), 1), 1);
  EXPECT_EQ(s.m.At(4, 4).blockLevel, 1);
  // From shift 13 on every kept group is forced, and the call reports that nothing stays split.
  EXPECT_EQ(PruneMotionVectors(s.ctx(), 13), 0);
  for (int32_t gy = 0; gy < 3; ++gy)
    for (int32_t gx = 0; gx < 4; ++gx) {
      const MACROBLOCK_INFO& tl = s.m.At(4 * gx, 4 * gy);
      EXPECT_EQ(tl.blockLevel, 2);
      EXPECT_EQ(tl.refSelect, tl.refSelect32);
      EXPECT_EQ(tl.twoVectors, 0);
    }
  EXPECT_EQ(PruneMotionVectors(s.ctx(), 60), 0);  // no overflow of the threshold
}

}  // namespace
