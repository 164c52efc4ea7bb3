#include "codec/encoder/pframe_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/common/codec_context.h"

namespace {

// One instance's refresh state over its own map.
struct RefreshInstance {
  CODEC_CONTEXT ctx{};
  std::vector<uint8_t> map;
  std::vector<int32_t> refreshed;  // times each own macroblock was marked 1
  RefreshInstance(int32_t width, int32_t height, int32_t distance) {
    ctx.width = width;
    ctx.height = height;
    ctx.intraRefresh = 1;
    ctx.maxIFrameDistance = distance;
    ctx.frameCount = 0.0;
    ctx.refreshFrameMark = -1.0;
    map.assign(static_cast<size_t>((width / 16) * (height / 16)), 3);
    refreshed.assign(map.size(), 0);
    ctx.mbRefreshMap = map.data();
  }
  // One R frame: the band update, then the tally of this frame's macroblocks.
  int32_t Frame(double frameNumber) {
    ctx.frameCount = frameNumber;
    ctx.frameType = kFrameTypeR;
    UpdateRefreshBand(&ctx);
    SettleRefreshBand(&ctx);
    ctx.lastFrameType = kFrameTypeR;
    int32_t marked = 0;
    for (size_t i = 0; i < map.size(); ++i) {
      if (map[i] == 1) {
        ++refreshed[i];
        ++marked;
      }
    }
    EXPECT_EQ(marked, ctx.refreshCount);
    return ctx.refreshCount;
  }
};

TEST(RefreshSection, CarriesTheBandAfterTheUpdate) {
  CODEC_CONTEXT ctx{};
  ctx.refreshStart = 0x1234;
  ctx.refreshCount = 27;
  uint8_t out[8] = {};
  EXPECT_EQ(WriteRefreshSection(&ctx, out), 6);
  const uint8_t expected[6] = {0x02, 0x80, 0x34, 0x12, 27, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// 1920 x 1088 in one instance: 8160 macroblocks over 300 frames, 27 a frame; the 303rd frame refreshes
// the last 6 and the next cycle starts again at the first column.
TEST(UpdateRefreshBand, FullHdCycleOfThreeHundredAndThreeFrames) {
  RefreshInstance r(1920, 1088, kNoIFrameDistance);
  for (int f = 1; f <= 302; ++f) {
    ASSERT_EQ(r.Frame(f), 27) << f;
    EXPECT_EQ(r.ctx.refreshColumnX, ((f - 1) * 27 / 68) * 16) << f;
    EXPECT_EQ(r.ctx.refreshStart, f * 27);
  }
  EXPECT_EQ(r.Frame(303), 6);
  EXPECT_EQ(r.ctx.refreshPos, 0);
  EXPECT_EQ(r.ctx.refreshStart, 0);
  for (int32_t n : r.refreshed) EXPECT_EQ(n, 1);
  EXPECT_EQ(r.ctx.refreshPeriod, 300);
  EXPECT_EQ(r.Frame(304), 27);
  EXPECT_EQ(r.ctx.refreshColumnX, 0);
  EXPECT_EQ(r.map[0], 1);
  EXPECT_EQ(r.map[27], 3);
}

TEST(UpdateRefreshBand, SmallPictureRefreshesThroughTheCarry) {
  RefreshInstance r(64, 48, 300);  // 12 macroblocks: one every 25 frames
  int32_t total = 0;
  for (int f = 1; f <= 300; ++f) {
    const int32_t n = r.Frame(f);
    EXPECT_EQ(n, f % 25 == 0 ? 1 : 0) << f;
    total += n;
  }
  EXPECT_EQ(total, 12);
  for (int32_t n : r.refreshed) EXPECT_EQ(n, 1);
  EXPECT_EQ(r.ctx.refreshPos, 0);
}

TEST(UpdateRefreshBand, DistanceOfZeroRefreshesEverythingEachFrame) {
  RefreshInstance r(64, 48, 0);
  EXPECT_EQ(r.Frame(1), 12);
  EXPECT_EQ(r.ctx.refreshPeriod, 1);
  EXPECT_EQ(r.Frame(2), 12);
}

// Three linked slices of 23, 23 and 22 macroblock rows: each refreshes each of its own macroblocks once
// per cycle, the shorter one following the tallest one's positions from the bottom of each column.
TEST(UpdateRefreshBand, UnevenSliceChainRefreshesEveryMacroblockOnce) {
  std::vector<std::unique_ptr<RefreshInstance>> slices;
  for (int32_t height : {368, 368, 352}) slices.push_back(std::make_unique<RefreshInstance>(320, height, 60));
  for (size_t i = 0; i < slices.size(); ++i) {
    slices[i]->ctx.prevSlice = i > 0 ? &slices[i - 1]->ctx : nullptr;
    slices[i]->ctx.nextSlice = i + 1 < slices.size() ? &slices[i + 1]->ctx : nullptr;
  }
  EXPECT_EQ(RefreshChainRows(&slices[2]->ctx), 23);
  // 460 positions, 7 a frame: the cycle ends in the 66th frame.
  for (int f = 1; f <= 66; ++f) {
    for (auto& s : slices) s->Frame(f);
    EXPECT_EQ(slices[0]->ctx.refreshPos, slices[2]->ctx.refreshPos);
  }
  EXPECT_EQ(slices[0]->ctx.refreshPos, 0);
  for (auto& s : slices)
    for (int32_t n : s->refreshed) EXPECT_EQ(n, 1);
  // The short slice skips the top row of each column: the band's first frame of the next cycle covers
  // 7 positions of column 0, rows 0..6, of which rows 1..6 are its own rows 0..5.
  EXPECT_EQ(slices[2]->Frame(67), 6);
  EXPECT_EQ(slices[0]->Frame(67), 7);
}

TEST(UpdateRefreshBand, CodingTheSameFrameAgainRestoresTheBand) {
  RefreshInstance r(320, 240, 30);
  for (int f = 1; f <= 5; ++f) r.Frame(f);
  const int32_t pos = r.ctx.refreshPos, start = r.ctx.refreshStart;
  r.Frame(6);
  const std::vector<uint8_t> first = r.map;
  const int32_t firstPos = r.ctx.refreshPos, firstStart = r.ctx.refreshStart, firstCount = r.ctx.refreshCount;
  EXPECT_NE(firstPos, pos);
  r.Frame(6);  // the same frame again (after a drop decision)
  EXPECT_EQ(r.map, first);
  EXPECT_EQ(r.ctx.refreshPos, firstPos);
  EXPECT_EQ(r.ctx.refreshStart, firstStart);
  EXPECT_EQ(r.ctx.refreshCount, firstCount);
  // The pipeline's restore request does the same for the next frame number.
  r.ctx.refreshRestore = 1;
  r.Frame(7);
  EXPECT_EQ(r.map, first);
  EXPECT_EQ(r.ctx.refreshRestore, 0);
  EXPECT_EQ(r.ctx.refreshPosSaved, pos);
  EXPECT_EQ(r.ctx.refreshStartSaved, start);
}

// An R attempt that ends as an I or S frame never shows its band to the decoder: the end of that frame
// puts the band back, and the next R frame refreshes that band instead of skipping it.
TEST(UpdateRefreshBand, BandOfAFrameThatWentOutAsIOrSIsRefreshedNext) {
  for (int32_t type : {kFrameTypeI, kFrameTypeS}) {
    RefreshInstance r(320, 240, 30);
    for (int f = 1; f <= 4; ++f) r.Frame(f);
    const int32_t start = r.ctx.refreshStart;
    r.Frame(5);
    const std::vector<uint8_t> band = r.map;
    r.ctx.frameType = type;  // frame 5 went out as another type
    SettleRefreshBand(&r.ctx);
    EXPECT_EQ(r.ctx.refreshStart, start) << type;
    r.refreshed.assign(r.refreshed.size(), 0);
    r.Frame(6);
    EXPECT_EQ(r.map, band) << type;
    EXPECT_EQ(r.ctx.refreshStart, start + r.ctx.refreshCount) << type;
    // Coding frame 6 again keeps it.
    r.Frame(6);
    EXPECT_EQ(r.map, band) << type;
    // A frame that is I or S from the start (no band update) changes nothing.
    r.ctx.frameCount = 7;
    r.ctx.frameType = type;
    SettleRefreshBand(&r.ctx);
    r.Frame(8);
    EXPECT_NE(r.map, band) << type;
  }
}

// The S-frame mark that the pipeline sets on a picture it sends as S frames: after an R frame that the
// pipeline replaced, the next R frame refreshes the replaced frame's band; after a frame that was S from
// the start, the mark undoes nothing, not even a band that ended a cycle just before.
TEST(UpdateRefreshBand, SFrameMarkUndoesOnlyABandThatNeverWentOut) {
  RefreshInstance r(320, 240, 30);  // 300 macroblocks, 10 a frame
  for (int f = 1; f <= 3; ++f) r.Frame(f);
  const int32_t start = r.ctx.refreshStart;
  r.Frame(4);
  const std::vector<uint8_t> replacedBand = r.map;
  r.ctx.refreshRestore = 1;  // coded as R, sent as S
  r.Frame(5);
  EXPECT_EQ(r.map, replacedBand);
  EXPECT_EQ(r.ctx.refreshStart, start + 10);

  for (int f = 6; f <= 31; ++f) r.Frame(f);  // the cycle ends
  ASSERT_EQ(r.ctx.refreshPos, 0);
  ASSERT_EQ(r.ctx.refreshStart, 0);
  r.ctx.frameCount = 32;
  r.ctx.frameType = kFrameTypeS;  // dropped before any band update
  SettleRefreshBand(&r.ctx);
  r.ctx.refreshRestore = 1;
  EXPECT_EQ(r.Frame(33), 10);
  EXPECT_EQ(r.ctx.refreshStart, 10) << "the next cycle starts at the first macroblock";
  EXPECT_EQ(r.map[0], 1);
  EXPECT_EQ(r.map[10], 3);
}

}  // namespace
