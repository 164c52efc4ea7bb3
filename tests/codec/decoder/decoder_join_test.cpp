// Fresh decoders joining a running stream, their planes holding 0 or 255 (nothing like the encoder's):
// at an I frame they show the encoder's picture sample for sample from that frame on; in an
// intra-refresh stream, which has no I frames, once the refresh has gone round.
#include <gtest/gtest.h>

#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;

// Textured luma blocks of the last coded frame that use the field transform.
int32_t FieldBlocks(const CODEC_CONTEXT* ctx) {
  int32_t count = 0;
  for (int32_t i = 0; i < (kWidth / 8) * (kHeight / 8); ++i)
    count += ctx->blockRecordsY[i].FrameTransform == 0 && ctx->blockRecordsY[i].HasTexture != 0;
  return count;
}

class DecoderJoinAtIFrame : public testing::TestWithParam<int32_t> {};

// Interlaced motion (the fields move their own ways) gives the I frames field macroblocks; the decoders
// join at the third I frame and follow it and the P frames after it, across later I frames.
TEST_P(DecoderJoinAtIFrame, FreshDecoderShowsTheEncodersPictureFromThere) {
  const int32_t colorSpace = GetParam();
  PFrameCodecStages stages;
  ClosedLoop loop(kWidth, kHeight, colorSpace);
  ASSERT_TRUE(loop.Ready());
  PFrameLoopSettings settings;
  settings.kbps = 800;
  settings.maxIFrameDistance = 12;
  int32_t iFrames = 0, fieldBlocksAtJoin = 0;
  loop.JoinWhen(
      [&](const CODEC_CONTEXT* e) {
        if (e->lastFrameType != kFrameTypeI || ++iFrames < 3) return false;
        fieldBlocksAtJoin = FieldBlocks(e);
        return true;
      },
      {0, 255});
  const int32_t after = qmtest::RunLength(48, 16);
  int32_t followed = 0, inter = 0;
  for (int32_t i = 0; followed < after; ++i) {
    ASSERT_LT(i, 200) << "no third I frame";
    settings.qualityHint = (i % 4) - 2;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(80 + i % 40, kWidth, kHeight, colorSpace, loop.InputY(), loop.InputU(), loop.InputV());
    ASSERT_EQ(loop.Step(CodeWithInstance), "") << "frame " << i;
    if (!loop.Joined()) continue;
    ASSERT_EQ(loop.CompareJoined(), "") << "frame " << i << ", " << followed << " after the join";
    ++followed;
    inter += loop.Encoder()->lastFrameType == kFrameTypeP;
  }
  EXPECT_GT(fieldBlocksAtJoin, 20);
  EXPECT_GT(inter, after / 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecoderJoinAtIFrame, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("Yuv420") : std::string("Yuv422");
                         });

// An intra-refresh stream joined at an R frame in the middle of a refresh cycle. The macroblocks
// refreshed earlier in that cycle count as clean to the encoder, and the rest of the cycle may predict
// from them; the decoder has garbage there. After the cycle ends every macroblock is due again, and
// once the next whole cycle has refreshed them all (predicting refreshed macroblocks only from
// refreshed ones) both sides hold the same picture: from the end of the first whole cycle after the
// join at the latest, which is less than two refresh periods after it.
TEST(DecoderJoinIntraRefresh, FreshDecoderMatchesOnceAWholeCycleHasPassed) {
  PFrameCodecStages stages;
  for (int32_t join : {qmtest::RunLength(7, 3), qmtest::RunLength(17, 6)}) {
    ClosedLoop loop(kWidth, kHeight, 0);
    ASSERT_TRUE(loop.Ready());
    PFrameLoopSettings settings;
    settings.kbps = 800;
    settings.intraRefresh = 1;
    settings.maxIFrameDistance = qmtest::RunLength(10, 4);  // the refresh period in frames
    int32_t frame = 0;
    loop.JoinWhen([&](const CODEC_CONTEXT*) { return frame == join; }, {0, 255});
    int32_t wrapsAfterJoin = 0, firstMatch = -1;
    for (frame = 0; wrapsAfterJoin < 3; ++frame) {
      ASSERT_LT(frame, 200);
      settings.qualityHint = (frame % 4) - 2;
      ApplyPFrameLoopSettings(loop.Encoder(), settings);
      FillMotionContent(80 + frame, kWidth, kHeight, 0, loop.InputY(), loop.InputU(), loop.InputV());
      ASSERT_EQ(loop.Step(CodeWithInstance), "") << "frame " << frame;
      ASSERT_EQ(loop.Encoder()->lastFrameType, kFrameTypeR) << "frame " << frame;
      if (!loop.Joined()) continue;
      const bool wrapped = loop.Encoder()->refreshPos == 0;  // this frame ended a cycle
      const std::string report = loop.CompareJoined();
      if (!report.empty()) {
        firstMatch = -1;
        ASSERT_LT(wrapsAfterJoin, 2) << "joined at " << join << ", frame " << frame << ": " << report;
      } else if (firstMatch < 0) {
        firstMatch = frame;
      }
      wrapsAfterJoin += wrapped;
    }
    EXPECT_GE(firstMatch, join) << "joined at " << join;
  }
}

}  // namespace
