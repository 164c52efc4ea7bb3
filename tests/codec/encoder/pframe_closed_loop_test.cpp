// P and R frames through the whole encoder, decoded by the decoder instance: a short run of each kind
// here; the long runs at broadcast sizes are in slow_pframe_closed_loop_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/common/codec_context.h"
#include "codec/common/macroblock_info.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"

namespace {

struct ShortRun {
  int32_t intraRefresh, motionSearchSetup;
};

class PFrameClosedLoop : public testing::TestWithParam<ShortRun> {};

TEST_P(PFrameClosedLoop, DecoderRebuildsEveryReference) {
  const ShortRun run = GetParam();
  PFrameCodecStages stages;
  ClosedLoop loop(176, 144, 0);
  ASSERT_TRUE(loop.Ready());
  PFrameLoopSettings settings;
  settings.kbps = 400;
  settings.intraRefresh = run.intraRefresh;
  settings.motionSearchSetup = run.motionSearchSetup;
  settings.maxIFrameDistance = 20;
  int32_t inter = 0;
  for (int32_t i = 0; i < 40; ++i) {
    settings.qualityHint = (i % 4) - 2;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(i * 6, 176, 144, 0, loop.InputY(), loop.InputU(), loop.InputV());
    const std::string report = loop.Step(CodeWithInstance);
    ASSERT_EQ(report, "") << "frame " << i << " type " << loop.Encoder()->frameType;
    const int32_t type = loop.Encoder()->lastFrameType;
    if (type == kFrameTypeP || type == kFrameTypeR) ++inter;
    if (run.intraRefresh != 0) {
      EXPECT_NE(type, kFrameTypeP);
    }
  }
  EXPECT_GT(inter, 20);
}

INSTANTIATE_TEST_SUITE_P(Modes, PFrameClosedLoop,
                         testing::Values(ShortRun{0, 1}, ShortRun{0, 0}, ShortRun{1, 1}, ShortRun{1, 0}));

// A still picture through the whole encoder at a fixed Q. The reference is the I frame's
// reconstruction, and a half-pel position that smooths its coding noise beats zero motion by more than
// the threshold on about a third of the macroblocks of the first P frame, fewer later; the first P
// frame takes about a sixth of the I frame's bytes, and the P frames shrink to a few percent as the
// noise is coded away. (With an exact reference
// every vector is zero and a P frame is a few dozen bytes: PFrameFlow.StaticPictureCostsAlmostNothing.)
TEST(PFrameClosedLoopStatic, StillPictureCostsAFewPercentOfTheIFrame) {
  PFrameCodecStages stages;
  ClosedLoop loop(720, 480, 0);
  ASSERT_TRUE(loop.Ready());
  PFrameLoopSettings settings;
  FillMotionContent(0, 720, 480, 0, loop.InputY(), loop.InputU(), loop.InputV());
  int32_t iBytes = 0, firstP = 0, firstMoving = 0;
  const int32_t records = (720 / 8) * (480 / 8);
  for (int32_t i = 0; i < 8; ++i) {
    CODEC_CONTEXT* e = loop.Encoder();
    ApplyPFrameLoopSettings(e, settings);
    e->typeMode = 2;  // type and Q as given
    e->frameType = i == 0 ? kFrameTypeI : kFrameTypeP;
    e->Q = 20;
    ASSERT_EQ(loop.Step(CodeWithInstance), "") << i;
    if (i == 0) {
      ASSERT_EQ(e->lastFrameType, kFrameTypeI);
      iBytes = e->lastFrameBytes;
      continue;
    }
    ASSERT_EQ(e->lastFrameType, kFrameTypeP) << i;
    int32_t moving = 0;
    for (int32_t k = 0; k < records; ++k)
      moving += e->macroblockInfo[k].vecX != kZeroMotion || e->macroblockInfo[k].vecY != kZeroMotion;
    EXPECT_LT((i < 4 ? 4 : 20) * e->lastFrameBytes, iBytes) << i << ": " << e->lastFrameBytes << " of " << iBytes;
    EXPECT_LT(2 * moving, records) << i;
    if (i == 1) {
      firstP = e->lastFrameBytes;
      firstMoving = moving;
    } else {
      EXPECT_LT(e->lastFrameBytes, firstP) << i;
      EXPECT_LT(moving, firstMoving) << i;
    }
  }
}

// An I frame with field-transform macroblocks reads samples it has not rebuilt yet; they hold a fixed
// value on both sides, so an encoder whose planes held another picture than the decoder's still makes
// the decoder's picture. Only the encoder's planes are filled here.
TEST(PFrameClosedLoopFault, IntraFieldReconstructionIgnoresStalePlanes) {
  PFrameCodecStages stages;
  for (int32_t fill : {0, 255}) {
    ClosedLoop loop(176, 144, 0);
    ASSERT_TRUE(loop.Ready());
    PFrameLoopSettings settings;
    settings.kbps = 400;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    loop.Encoder()->typeMode = 2;  // type and Q as given
    loop.Encoder()->frameType = kFrameTypeI;
    loop.Encoder()->Q = 8;
    loop.Encoder()->frameCount = 5;
    std::memset(loop.Encoder()->reconY, fill, 176 * 144);
    FillMotionContent(96, 176, 144, 0, loop.InputY(), loop.InputU(), loop.InputV());  // interlaced motion
    EXPECT_EQ(loop.Step(CodeWithInstance), "") << fill;
  }
}

// Low-effort frames here are abandoned as P and coded as I again and again; the encoder's abandoned
// attempts padded its reference and older-reference sets, which a decoder never does for an I frame,
// and those sets are reconstruction targets a frame or two later. Nothing the reconstruction reads lies
// in those guard rows (field blocks in block row 0 neither filter their top edge nor dering against the
// rows above the plane), and the padding rows are put back after every abandoned attempt as well; the
// planes themselves are reset on both sides alike so that only the guard rows could differ.
TEST(PFrameClosedLoopFault, InterFrameTopRowIgnoresStaleGuardRows) {
  PFrameCodecStages stages;
  ClosedLoop loop(720, 480, 0);
  ASSERT_TRUE(loop.Ready());
  PFrameLoopSettings settings;
  settings.qualityHint = -2;
  settings.motionSearchSetup = 0;
  for (int32_t i = 0; i < 40; ++i) {
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(i, 720, 480, 0, loop.InputY(), loop.InputU(), loop.InputV());
    for (CODEC_CONTEXT* c : {loop.Encoder(), loop.Decoder()}) {  // the planes themselves, not their guards
      std::memset(c->reconY, 0, 720 * 480);
      std::memset(c->reconU, 128, 360 * 240);
      std::memset(c->reconV, 128, 360 * 240);
    }
    ASSERT_EQ(loop.Step(CodeWithInstance), "") << "frame " << i;
  }
}

}  // namespace
