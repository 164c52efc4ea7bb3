#include "codec/encoder/motion_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/common/codec_context.h"
#include "tests/support/motion_search_scene.h"

namespace {

// Share of the interior macroblocks (not on the picture's border) for which pred holds.
template <typename Pred>
double InteriorShare(SearchScene& s, Pred pred) {
  const int32_t columns = s.Width() / 16, rows = s.Height() / 16;
  int32_t hits = 0, total = 0;
  for (int32_t mby = 1; mby + 1 < rows; ++mby) {
    for (int32_t mbx = 1; mbx + 1 < columns; ++mbx) {
      ++total;
      if (pred(s.m.At(2 * mbx, 2 * mby))) ++hits;
    }
  }
  return total > 0 ? static_cast<double>(hits) / total : 0.0;
}

TEST(MotionSearchThreshold, FollowsQuantiserAndBudget) {
  struct Case {
    int32_t q, kbps;
    float fps;
    int32_t w, h, t;
  } cases[] = {
      {20, 2000, 30.0f, 1280, 720, 35},
      {70, 4000, 30.0f, 1920, 1088, 128},  // 139, limited
      {1, 20000, 30.0f, 352, 288, 10},     // below the lower limit
      {20, 0, 30.0f, 720, 480, 128},       // no budget: the upper limit, no division by zero
      {20, -50, 30.0f, 720, 480, 128},
      {20, 1500, 0.0f, 720, 480, 128},
  };
  for (const Case& c : cases) {
    CODEC_CONTEXT ctx{};
    ctx.Q = c.q;
    ctx.kbps = c.kbps;
    ctx.fps = c.fps;
    ctx.width = c.w;
    ctx.height = c.h;
    EXPECT_EQ(MotionSearchThreshold(&ctx), c.t) << c.q << " " << c.kbps << " " << c.w;
  }
}

TEST(MotionSearchPredictor, RoundsHalvesAwayFromZeroMotion) {
  EXPECT_EQ(PredictComponent(4096, 4096), 4096);
  EXPECT_EQ(PredictComponent(4097, 4096), 4097);
  EXPECT_EQ(PredictComponent(4095, 4096), 4095);
  EXPECT_EQ(PredictComponent(4097, 4098), 4098);
  EXPECT_EQ(PredictComponent(4095, 4094), 4094);
  EXPECT_EQ(PredictComponent(4100, 4092), 4096);
}

struct PanCase {
  int32_t vx, vy, setup, quality;
};

class MotionSearchPan : public testing::TestWithParam<PanCase> {};

// A pan by a known half-pel vector is found exactly on the interior macroblocks, at every effort
// level that searches, with and without the older picture and the average search (the quick search
// steps by two pixels only).
TEST_P(MotionSearchPan, FindsTheExactVector) {
  const PanCase c = GetParam();
  SearchScene s(320, 240);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 1);
  FillPlaneTexture(s.m.planes[2][0], s.Width(), 5);
  s.ctx()->motionSearchSetup = c.setup;
  s.ctx()->qualityHint = c.quality;
  s.ShiftedInput(s.Ref(), c.vx, c.vy);
  EXPECT_EQ(MotionSearchBands(s.ctx()), 20 * 15);
  const double share = InteriorShare(s, [&](const MACROBLOCK_INFO& r) {
    return r.vecX == c.vx && r.vecY == c.vy && r.twoVectors == 0 && r.refSelect == 0;
  });
  EXPECT_GE(share, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Vectors, MotionSearchPan,
                         testing::Values(PanCase{4096 + 7, 4096 - 3, 1, 1}, PanCase{4096 - 5, 4096 + 6, 0, 1},
                                         PanCase{4096 + 12, 4096 + 1, 1, 0}, PanCase{4096 - 9, 4096 - 9, 0, 0},
                                         PanCase{4096 + 4, 4096, 1, -1}));

TEST(MotionSearch, StaticPictureKeepsZeroMotionEverywhere) {
  for (int32_t setup : {0, 1}) {
    SearchScene s(192, 128);
    FillPlaneTexture(s.m.planes[0][0], s.Width(), 2);
    FillPlaneTexture(s.m.planes[2][0], s.Width(), 3);
    s.ctx()->motionSearchSetup = setup;
    s.ShiftedInput(s.Ref(), kZeroMotion, kZeroMotion);
    // Stale vectors of an earlier frame must not survive.
    for (MACROBLOCK_INFO& r : s.m.info) r.vecX = r.vec16X = 4200;
    MotionSearchBands(s.ctx());
    for (const MACROBLOCK_INFO& r : s.m.info) {
      EXPECT_EQ(r.vecX, kZeroMotion);
      EXPECT_EQ(r.vecY, kZeroMotion);
      EXPECT_EQ(r.vec2X, kZeroMotion);
      EXPECT_EQ(r.vec2Y, kZeroMotion);
      EXPECT_EQ(r.twoVectors, 0);
      EXPECT_EQ(r.refSelect, 0);
    }
    for (int32_t by = 0; by < s.m.H; by += 2) {
      for (int32_t bx = 0; bx < s.m.W; bx += 2) {
        EXPECT_EQ(s.m.At(bx, by).cost16, 0);
        EXPECT_EQ(s.m.At(bx, by).costZero, 0);
        EXPECT_EQ(s.m.At(bx, by).blockLevel, 1);
      }
    }
  }
}

// Each field of the picture moves its own way: the search picks a field pair with both vectors.
TEST(MotionSearch, InterlacedMotionPicksFieldVectors) {
  SearchScene s(256, 192);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 4);
  for (int32_t y = 0; y < s.Height(); ++y) {
    for (int32_t x = 0; x < s.Width(); ++x) {
      s.input[static_cast<size_t>(y * s.Width() + x)] = SceneTexture(x + ((y & 1) ? -2 : 2), y, 4);
    }
  }
  MotionSearchBands(s.ctx());
  const double share = InteriorShare(s, [](const MACROBLOCK_INFO& r) {
    return r.twoVectors == 1 && r.refSelect == 0 && r.vecX == 4100 && r.vecY == 4096 && r.vec2X == 4092 &&
           r.vec2Y == 4098;
  });
  EXPECT_GE(share, 0.9);
}

TEST(MotionSearch, FieldSearchNeedsFullEffortAndAnalysis) {
  for (int variant = 0; variant < 2; ++variant) {
    SearchScene s(128, 96);
    FillPlaneTexture(s.m.planes[0][0], s.Width(), 4);
    for (int32_t y = 0; y < s.Height(); ++y)
      for (int32_t x = 0; x < s.Width(); ++x)
        s.input[static_cast<size_t>(y * s.Width() + x)] = SceneTexture(x + ((y & 1) ? -2 : 2), y, 4);
    if (variant == 0) s.ctx()->qualityHint = 0;
    if (variant == 1) s.ctx()->analysisEnable = 0;
    MotionSearchBands(s.ctx());
    for (const MACROBLOCK_INFO& r : s.m.info) EXPECT_EQ(r.twoVectors, 0) << variant;
  }
}

void AverageScene(SearchScene& s) {
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 6);
  FillPlaneTexture(s.m.planes[2][0], s.Width(), 9);
  for (int32_t y = 0; y < s.Height(); ++y) {
    for (int32_t x = 0; x < s.Width(); ++x) {
      const int32_t a = SceneTexture(x + 2, y, 6), b = SceneTexture(x, y + 2, 9);
      s.input[static_cast<size_t>(y * s.Width() + x)] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
  }
}

// A picture equal to the average of two shifted references is predicted by the two-picture average.
TEST(MotionSearch, AverageOfTwoShiftedReferencesPicksTheAverageMode) {
  SearchScene s(256, 192);
  AverageScene(s);
  s.ctx()->motionSearchSetup = 0;
  MotionSearchBands(s.ctx());
  const double share = InteriorShare(s, [](const MACROBLOCK_INFO& r) {
    return r.twoVectors == 1 && r.refSelect == 1 && r.vecX == 4100 && r.vecY == 4096 && r.vec2X == 4096 &&
           r.vec2Y == 4100;
  });
  EXPECT_GE(share, 0.9);
}

TEST(MotionSearch, OlderPictureAndAverageOnlyWithoutSetupAndRefresh) {
  for (int variant = 0; variant < 3; ++variant) {
    SearchScene s(128, 96);
    AverageScene(s);
    s.ctx()->motionSearchSetup = variant == 0 ? 1 : 0;
    if (variant == 1) s.ctx()->qualityHint = -1;  // quick search: previous picture only
    if (variant == 2) s.ctx()->intraRefresh = 1;  // refresh frame (every macroblock not yet due)
    MotionSearchBands(s.ctx());
    for (const MACROBLOCK_INFO& r : s.m.info) EXPECT_EQ(r.refSelect, 0) << variant;
  }
}

TEST(MotionSearch, NoSearchKeepsZeroMotionAndTheOldZeroCost) {
  SearchScene s(64, 48);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 1);
  s.ShiftedInput(s.Ref(), 4104, 4096);
  s.ctx()->qualityHint = -2;
  for (MACROBLOCK_INFO& r : s.m.info) {
    r.costZero = 777;
    r.vec16X = r.vecX = 4111;
  }
  MotionSearchBands(s.ctx());
  for (int32_t by = 0; by < s.m.H; by += 2) {
    for (int32_t bx = 0; bx < s.m.W; bx += 2) {
      const MACROBLOCK_INFO& r = s.m.At(bx, by);
      EXPECT_EQ(r.vecX, kZeroMotion);
      EXPECT_EQ(r.cost16, 777);
      EXPECT_EQ(s.m.At(bx + 1, by + 1).vecX, kZeroMotion);
    }
  }
}

TEST(MotionSearch, CandidateCostsAndLimits) {
  SearchScene s(64, 64);
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 1);
  s.ShiftedInput(s.Ref(), kZeroMotion, kZeroMotion);
  alignas(16) uint8_t block[256];
  gCodecKernels.Load16x16(s.input.data() + 16 * 64 + 16, block, 64);
  CODEC_CONTEXT* c = s.ctx();
  const uint8_t* ref = c->refY;
  EXPECT_EQ(SearchCost16x16(c, ref, 64, 64, block, 16, 16, kZeroMotion, kZeroMotion), 0);
  // Ordinary frames: 24 pixels into the margin on every side, and no further.
  EXPECT_LT(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096 - 80, 4096), kNoCandidateCost);   // x0 -24
  EXPECT_EQ(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096 - 82, 4096), kNoCandidateCost);   // x0 -25
  EXPECT_LT(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096 + 113, 4096), kNoCandidateCost);  // x0 72.5
  EXPECT_EQ(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096 + 114, 4096), kNoCandidateCost);  // x0 73
  EXPECT_LT(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096, 4096 - 80), kNoCandidateCost);
  EXPECT_EQ(SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4096, 4096 - 81), kNoCandidateCost);   // y0 -25 (half)
  // A half-pel vector costs what the half-pel SAD kernel gives at the rounded-up position.
  const int32_t half = SearchCost16x16(c, ref, 64, 64, block, 16, 16, 4097, 4096);
  EXPECT_EQ(half, gCodecKernels.SadHalfPelH16x16(ref + 16 * 64 + 17, block, 64, 16));
  // Field cost: stride 2w, the bottom field's zero motion is one row down.
  alignas(16) uint8_t field[128];
  gCodecKernels.Load16xN(s.input.data() + 17 * 64 + 16, field, 128);
  EXPECT_EQ(SearchCost16x8(c, ref, 64, 64, field, 16, 16, 4096, 4098), 0);
  EXPECT_GT(SearchCost16x8(c, ref, 64, 64, field, 16, 16, 4096, 4096), 0);
}

// In a refresh frame a macroblock refreshed in this cycle only references refreshed macroblocks.
TEST(MotionSearch, RefreshMapRestrictsCandidates) {
  SearchScene s(64, 64);  // 4 x 4 macroblocks; map byte of (mbx, mby) at mby + 4 mbx
  FillPlaneTexture(s.m.planes[0][0], s.Width(), 1);
  s.ShiftedInput(s.Ref(), kZeroMotion, kZeroMotion);
  CODEC_CONTEXT* c = s.ctx();
  c->intraRefresh = 1;
  c->refreshColumnX = 40;
  auto map = [&](int32_t mbx, int32_t mby) -> uint8_t& { return s.m.refreshMap[static_cast<size_t>(mby + 4 * mbx)]; };
  for (uint8_t& b : s.m.refreshMap) b = 0;
  map(2, 1) = 1;  // refreshed in this frame
  map(3, 1) = 3;  // not yet due
  alignas(16) uint8_t block[256] = {};
  // Not due: anything inside the picture horizontally.
  EXPECT_LT(SearchCost16x16(c, c->refY, 64, 64, block, 48, 16, 4096 - 20, 4096 - 40), kNoCandidateCost);
  EXPECT_EQ(SearchCost16x16(c, c->refY, 64, 64, block, 48, 16, 4096 + 2, 4096), kNoCandidateCost);  // right edge
  // Refreshed in this frame: its own area is not 0, so zero motion is refused.
  EXPECT_EQ(SearchCost16x16(c, c->refY, 64, 64, block, 32, 16, kZeroMotion, kZeroMotion), kNoCandidateCost);
  EXPECT_LT(SearchCost16x16(c, c->refY, 64, 64, block, 32, 16, 4096 - 32, kZeroMotion), kNoCandidateCost);
  // Done earlier: areas touching a 1 are refused; off the top while reaching the band column, too.
  EXPECT_LT(SearchCost16x16(c, c->refY, 64, 64, block, 0, 0, kZeroMotion, kZeroMotion), kNoCandidateCost);
  EXPECT_EQ(SearchCost16x16(c, c->refY, 64, 64, block, 16, 16, 4096 + 2, kZeroMotion), kNoCandidateCost);
  EXPECT_LT(SearchCost16x16(c, c->refY, 64, 64, block, 0, 0, kZeroMotion, 4096 - 2), kNoCandidateCost);
  EXPECT_EQ(SearchCost16x16(c, c->refY, 64, 64, block, 32, 0, 4096 - 2, 4096 - 2), kNoCandidateCost);
  // The search of the refreshed macroblock never keeps zero motion on its own area.
  c->qualityHint = 1;
  MotionSearchBands(c);
  const MACROBLOCK_INFO& r = s.m.At(4, 2);
  EXPECT_FALSE(r.vecX == kZeroMotion && r.vecY == kZeroMotion && r.cost16 < kNoCandidateCost);
}

TEST(MotionSearch, BandLayoutsCoverEveryMacroblock) {
  for (int32_t cpus : {0, 1, 4, 8}) {
    SearchScene s(128, 272);  // 17 macroblock rows
    FillPlaneTexture(s.m.planes[0][0], s.Width(), 3);
    s.ShiftedInput(s.Ref(), 4099, 4094);
    s.ctx()->MultipleCPU = cpus;
    for (MACROBLOCK_INFO& r : s.m.info) r.blockLevel = 9;
    EXPECT_EQ(MotionSearchBands(s.ctx()), 8 * 17);
    for (int32_t by = 0; by < s.m.H; by += 2)
      for (int32_t bx = 0; bx < s.m.W; bx += 2) EXPECT_EQ(s.m.At(bx, by).blockLevel, 1) << cpus;
    const double share = InteriorShare(s, [](const MACROBLOCK_INFO& r) { return r.vecX == 4099 && r.vecY == 4094; });
    EXPECT_GE(share, 0.9) << cpus;
  }
}

}  // namespace
