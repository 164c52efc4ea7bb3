#include "codec/encoder/frame_core_rules.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/encoder/frame_budget.h"
#include "codec/encoder/frame_compress.h"

namespace frame_core_rules_test {

namespace {

CODEC_CONTEXT Instance() {
  CODEC_CONTEXT c{};
  c.kbps = 1000;
  c.fps = 25;
  c.latencySeconds = 1.0f;
  c.Buffer = 200000;
  c.budgetChecks = 1;
  c.bufferControl = 1;
  c.adaptiveIntra = 1;
  c.maxIFrameDistance = 100000000;
  c.frameCount = 10;
  c.frameType = kFrameTypeP;
  c.lastFrameType = kFrameTypeP;
  c.qualityLimitI = 40;
  c.qualityLimitP = 200;
  c.qualityAverage = 7;
  c.Q = 20;
  for (int& s : c.lastSizes) s = 5000;
  return c;
}

// 720x480: 5400 luma blocks, 1350 blocks per chroma plane.
FRAME_BLOCK_COUNTS Counts(int64_t y, int64_t u, int64_t v, int64_t activity) {
  // Activity is passed as a sum over the luma blocks, so the factor 5400 makes the average per
  // block equal to the argument.
  return {y, u, v, 5400, 1350, activity * 5400};
}

TEST(FrameCoreRules, SwitchToIntra) {
  struct Case {
    const char* name;
    void (*change)(CODEC_CONTEXT&);
    bool prediction;
    FRAME_BLOCK_COUNTS counts;
    // Compared with the new activity as d = round(200 x difference / (sum + 1)): 400 after 100
    // gives 60000 / 501, so 120.
    int32_t prevActivity;
    int want;
  };
  // Shares are percentages of a plane's blocks: 2754 of 5400 is 51, and 676 of 1350 is just over
  // half. With V at 0, combo is pY + 2 x pU: 1080 and 270 blocks give 20 + 40 = 60, 756 and 41
  // give 14 + 6 = 20.
  const Case cases[] = {
      {"quiet P frame", [](CODEC_CONTEXT&) {}, true, Counts(100, 10, 10, 400), 400, 0},
      {"51 % intra luma", [](CODEC_CONTEXT&) {}, true, Counts(2754, 0, 0, 400), 400, 1},
      {"half intra luma, no scene change", [](CODEC_CONTEXT&) {}, true, Counts(2700, 0, 0, 400), 400, 0},
      {"51 % with intra refresh", [](CODEC_CONTEXT& c) { c.intraRefresh = 1; }, true, Counts(2754, 0, 0, 400), 400, 0},
      {"51 % after an I frame", [](CODEC_CONTEXT& c) { c.lastFrameType = kFrameTypeI; }, true,
       Counts(2754, 0, 0, 400), 400, 0},
      {"I frame", [](CODEC_CONTEXT&) {}, false, Counts(5400, 1350, 1350, 400), 100, 0},
      {"activity jump", [](CODEC_CONTEXT&) {}, true, Counts(0, 0, 0, 400), 100, 1},  // d = 120
      // The scene-change rule also holds right after an I frame: 29 then 100 gives d = 109.
      {"activity jump after an I frame", [](CODEC_CONTEXT& c) { c.lastFrameType = kFrameTypeI; }, true,
       Counts(0, 0, 0, 100), 29, 1},
      {"activity jump without adaptive intra", [](CODEC_CONTEXT& c) { c.adaptiveIntra = 0; }, true,
       Counts(0, 0, 0, 400), 100, 0},
      {"chroma U mostly intra", [](CODEC_CONTEXT&) {}, true, Counts(0, 676, 0, 400), 400, 1},
      {"chroma V mostly intra", [](CODEC_CONTEXT&) {}, true, Counts(0, 0, 676, 400), 400, 1},
      // d = round(200 * 40 / 801) = 10 is not above 10; 11 with 44.
      {"small change, many intra", [](CODEC_CONTEXT&) {}, true, Counts(1080, 270, 0, 400), 360, 1},  // pY 20, combo 60, d 11
      {"pY 14, combo 20, d 4", [](CODEC_CONTEXT&) {}, true, Counts(756, 41, 0, 400), 384, 1},
      {"pY 14, combo 20, d 3", [](CODEC_CONTEXT&) {}, true, Counts(756, 41, 0, 400), 388, 0},
  };
  for (const Case& t : cases) {
    CODEC_CONTEXT c = Instance();
    t.change(c);
    EXPECT_EQ(FrameCoreWantsIntra(&c, t.prediction, t.counts, t.prevActivity), t.want) << t.name;
  }
}

TEST(FrameCoreRules, FirstFrameQualityFollowsActivity) {
  struct Case {
    int32_t q, limit, activity, want;
  };
  const Case cases[] = {{70, 200, 300, 70}, {71, 200, 300, 70}, {70, 40, 300, 40}, {70, 200, 600, 140}, {70, 200, 1, 0}};
  for (const Case& t : cases) {
    CODEC_CONTEXT c = Instance();
    c.frameCount = 0;
    c.Q = t.q;
    c.qualityLimitI = t.limit;
    // The answer is ignored; the test looks at the side effects. Q follows the activity, 300
    // giving 70 and 600 giving 140, and qualityLimitI caps it, as in the case that ends at 40.
    FrameCoreWantsIntra(&c, false, Counts(5400, 1350, 1350, t.activity), 400);
    EXPECT_EQ(c.activityAverage, t.activity);
    EXPECT_EQ(c.Q, t.want) << t.q << " " << t.activity;
  }
  CODEC_CONTEXT later = Instance();
  FrameCoreWantsIntra(&later, false, Counts(5400, 1350, 1350, 300), 400);
  EXPECT_EQ(later.Q, 20);  // only the first frame
}

TEST(FrameCoreRules, AllowanceFitsTheBudget) {
  CODEC_CONTEXT c = Instance();
  SetFrameAllowance(&c, 1000);
  EXPECT_GT(c.frameBudgetBytes, 0);
  EXPECT_FALSE(FrameOverBudget(&c, 1000 + c.frameBudgetBytes));
  // The allowance may stay up to a sixteenth below the room left. With 15862, which is 15/16 of
  // 17920 - 1000, the sum is 1000 + 16919 + 2 = 17921, one above the P limit.
  EXPECT_TRUE(FrameOverBudget(&c, 1000 + c.frameBudgetBytes * 16 / 15 + 2));
  c.kbps = 0;
  SetFrameAllowance(&c, 1000);
  EXPECT_EQ(c.frameBudgetBytes, 0);
}

// A scripted texture coder: returns the next size and records the quantiser and mode of each call.
std::deque<int32_t> gSizes;
std::vector<std::pair<int32_t, int32_t>> gSeen;  // (Q, attempt)
int32_t ScriptedTexture(CODEC_CONTEXT* ctx, int32_t, int32_t, uint8_t*, int32_t attempt) {
  gSeen.push_back({ctx->Q, attempt});
  if (gSizes.empty()) return 100;
  const int32_t n = gSizes.front();
  // The last size stays in the queue and repeats, so a single entry describes a frame that never
  // gets smaller, however often the loop tries.
  if (gSizes.size() > 1) gSizes.pop_front();
  return n;
}

class TextureLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    gSizes.clear();
    gSeen.clear();
    ASSERT_EQ(CodecArenaInit(arenaBlock_.data(), arenaBlock_.size()), 1);
    // Replaces the whole instance, so a test that calls SetUp again must repeat its own changes
    // afterwards. The coefficients are not refilled.
    c_ = Instance();
    c_.arena = reinterpret_cast<CODEC_ARENA*>(arenaBlock_.data());
    c_.outputBuffer = out_.data();
    c_.transformedBlocks = coefficients_.data();
  }
  int32_t Run() { return RunTextureLoop(&c_, 4, 10000, out_.data() + 7, ScriptedTexture); }
  std::vector<uint8_t> arenaBlock_ = std::vector<uint8_t>(1 << 18);
  // 16 bytes are enough, because ScriptedTexture reports sizes without writing.
  std::vector<uint8_t> out_ = std::vector<uint8_t>(16);
  std::vector<int16_t> coefficients_ = std::vector<int16_t>(4 * 64, 5);
  CODEC_CONTEXT c_{};
};

TEST_F(TextureLoop, FittingFrameClearsTheLastReCodingQuality) {
  c_.lastQualityP = 33;
  gSizes = {5000};
  EXPECT_EQ(Run(), 5000);
  EXPECT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(c_.lastQualityP, 0);
}

TEST_F(TextureLoop, OverBudgetPFrameIsCodedAgainCoarser) {
  gSizes = {30000, 30000, 9000};  // P allowance 17920
  // Each miss adds 8 to Q, 20, 28, 36, until 9000 lies within the allowance.
  EXPECT_EQ(Run(), 9000);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0], std::make_pair(20, 0));
  EXPECT_EQ(gSeen[1], std::make_pair(28, 1));
  EXPECT_EQ(gSeen[2], std::make_pair(36, 1));
  EXPECT_EQ(c_.WasOverflowType, kFrameTypeP);
  EXPECT_EQ(c_.lastQualityP, 36);  // kept: the frame was re-coded
}

TEST_F(TextureLoop, IFrameGivesUpAtItsLimitWithTheOverflowMark) {
  c_.frameType = kFrameTypeI;
  c_.Q = 30;
  gSizes = {60000};  // I allowance 30720
  EXPECT_EQ(Run(), kFrameOverflowMark);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].first, 38);
  EXPECT_EQ(c_.Q, 46);  // 38 + 8 reaches the limit of 40 with no frame dropped: given up
  c_.bufferControl = 0;
  SetUp();
  c_.bufferControl = 0;
  c_.frameType = kFrameTypeI;
  c_.Q = 30;
  gSizes = {60000};
  EXPECT_EQ(Run(), 60000);  // without buffer control the frame is kept as it is
}

TEST_F(TextureLoop, FirstFrameClimbsToDcOnly) {
  c_.frameCount = 0;
  c_.frameType = kFrameTypeI;
  c_.Q = 30;
  gSizes = {60000};
  EXPECT_EQ(Run(), kFrameOverflowMark);
  // 30, 38, then +10 each from the limit up to 266 (attempt 2), then 300 with only the DC left.
  ASSERT_GE(gSeen.size(), 4u);
  // From 38 the next step is 46, past the limit of 40, and 22 steps of 10 lead from there to 266.
  EXPECT_EQ(gSeen[gSeen.size() - 2], std::make_pair(266, 2));
  EXPECT_EQ(gSeen.back(), std::make_pair(300, 3));
  // Each block has 64 coefficients with the DC first; the last attempt clears the other 63 in
  // place.
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(coefficients_[64 * b], 5);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(coefficients_[64 * b + i], 0);
  }
}

TEST_F(TextureLoop, LongDroppedPFrameAsksForAnIFrame) {
  c_.Q = 195;
  c_.framesSinceCoded = 14;  // above 25 / 2 + 1
  gSizes = {100000};         // above 2/3 of the buffer budget
  // With frames dropped the loop climbs past the limit of 200 to 300 with only the DC, then gives up.
  EXPECT_EQ(Run(), -1);
  ASSERT_GE(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[1], std::make_pair(203, 1));
  EXPECT_EQ(gSeen.back(), std::make_pair(300, 3));
  // Fewer dropped frames: the overflow mark instead.
  SetUp();
  c_.Q = 195;
  c_.framesSinceCoded = 13;
  gSizes = {100000};
  EXPECT_EQ(Run(), kFrameOverflowMark);
}

TEST_F(TextureLoop, OverflowRaisesQualityPAndQ) {
  c_.qualityP = 10;
  c_.bufferControl = 0;
  gSizes = {800000, 5000};
  // An overflow is coded again even with buffer control off, unlike a frame that merely exceeds
  // its allowance.
  EXPECT_EQ(Run(), 5000);
  EXPECT_EQ(c_.qualityP, 30);
  EXPECT_EQ(gSeen[1].first, 32);  // Q + 4, then + 8
}

TEST_F(TextureLoop, RefreshFramesStopWhenSizesSettle) {
  c_.frameType = kFrameTypeR;
  c_.intraRefresh = 1;
  gSizes = {30000, 29995};
  // The second size is only 5 bytes smaller, so the loop accepts it. A P frame with two equal
  // sizes goes on, as the test with 30000 twice shows.
  EXPECT_EQ(Run(), 29995);
  EXPECT_EQ(gSeen.size(), 2u);
}

}  // namespace

}  // namespace frame_core_rules_test
