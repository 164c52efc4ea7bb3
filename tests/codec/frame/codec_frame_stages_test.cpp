/*
 * Checks the codec's frame stages at two levels. One test resets a small array of macroblock
 * records and looks at which fields return to neutral. The other installs the stages, which are
 * not tied to an instance, and codes 30 frames of moving content; an empty report from the closed
 * loop means the frame passed.
 */
#include "codec/frame/codec_frame_stages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/frame/codec_context.h"
#include "codec/frame/codec_instance.h"
#include "codec/frame/frame_compress.h"
#include "codec/frame/frame_core.h"
#include "codec/motion/macroblock_info.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"

namespace {

TEST(CodecFrameStages, NeutralResetClearsMotion) {
  CODEC_CONTEXT ctx{};
  ctx.width = 32;
  ctx.height = 16;
  // One record per 8x8 block: 32 / 8 = 4 across by 16 / 8 = 2 down makes 8.
  MACROBLOCK_INFO info[8];
  for (MACROBLOCK_INFO& r : info) {
    r = MACROBLOCK_INFO{};
    r.vecX = r.vec2Y = r.vec16X = 4200;
    r.blockLevel = 2;
    r.twoVectors = r.refSelect = 1;
    r.cost8 = r.cost16 = 5;
    r.vec32X = 4321;
  }
  ctx.macroblockInfo = info;
  ResetMacroblockInfoNeutral(&ctx);
  for (const MACROBLOCK_INFO& r : info) {
    EXPECT_EQ(r.vecX, kZeroMotion);
    EXPECT_EQ(r.vec2Y, kZeroMotion);
    EXPECT_EQ(r.vec16X, kZeroMotion);
    EXPECT_EQ(r.blockLevel, 0);
    EXPECT_EQ(r.twoVectors, 0);
    EXPECT_EQ(r.refSelect, 0);
    EXPECT_EQ(r.cost8, 0x20000);
    EXPECT_EQ(r.cost16, 0x20000);
    EXPECT_EQ(r.vec32X, 4321);  // group vectors stay
  }
}

// With the codec's own stages installed an instance codes I, P and R frames by itself (and rotates
// its references itself), and the decoder follows it.
TEST(CodecFrameStages, InstanceCodesAndRotatesByItself) {
  InstallCodecFrameStages();
  ClosedLoop loop(176, 144, 0);
  ASSERT_TRUE(loop.Ready());
  PFrameLoopSettings settings;
  settings.kbps = 500;
  int32_t inter = 0;
  for (int32_t i = 0; i < 30; ++i) {
    settings.intraRefresh = i >= 15 ? 1 : 0;
    settings.maxIFrameDistance = i >= 15 ? 10 : 100000000;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(i * 3, 176, 144, 0, loop.InputY(), loop.InputU(), loop.InputV());
    ClearReconstructionPlanes(loop);
    const std::string report = loop.Step([](CODEC_CONTEXT* e, uint8_t* out) {
      // Leaving here on failure or an empty frame keeps a negative size from becoming a huge
      // size_t in the copy.
      if (!CodecEncodeFrame(e, 1) || e->lastFrameBytes <= 0) return 0;
      std::memcpy(out, e->outputBuffer, static_cast<size_t>(e->lastFrameBytes));
      return e->lastFrameBytes;
    });
    ASSERT_EQ(report, "") << "frame " << i;
    inter += loop.Encoder()->lastFrameType == kFrameTypeP || loop.Encoder()->lastFrameType == kFrameTypeR;
  }
  EXPECT_GT(inter, 15);
  // The stages outlive the loop, so they are taken out again here.
  SetFrameCodingStages(nullptr);
  SetFrameTextureCoder(nullptr);
  SetInterFrameCoder(nullptr);
}

}  // namespace
