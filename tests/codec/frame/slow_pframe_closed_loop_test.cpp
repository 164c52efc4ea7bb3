// Long closed-loop runs of the whole encoder with P and R frames at broadcast sizes: every frame the
// encoder codes decodes to the encoder's reference picture with no differing sample, through pans,
// zooms, interlaced motion, fades, noise bursts that overrun the budget and scene cuts at a low rate,
// with the effort hint cycling, the one-pass search on and off, and intra refresh off, then on.
#include <gtest/gtest.h>

#include <string>

#include "codec/frame/codec_context.h"
#include "codec/motion/macroblock_info.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"

namespace {

struct LongRun {
  int32_t width, height, colorSpace;
};

void RunLong(const LongRun& run) {
  PFrameCodecStages stages;
  ClosedLoop loop(run.width, run.height, run.colorSpace);
  ASSERT_TRUE(loop.Ready());
  int32_t counts[6] = {};
  PFrameLoopSettings settings;
  for (int32_t i = 0; i < 500; ++i) {
    settings.qualityHint = (i % 4) - 2;
    settings.motionSearchSetup = (i / 2) % 2;
    settings.intraRefresh = i >= 250 ? 1 : 0;
    settings.maxIFrameDistance = i >= 250 ? 60 : 100000000;
    settings.kbps = (i / 40) % 6 == 5 ? 300 : 1500;  // the scene cuts come at a low rate
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(i, run.width, run.height, run.colorSpace, loop.InputY(), loop.InputU(), loop.InputV());
    ClearReconstructionPlanes(loop);
    const std::string report = loop.Step(CodeWithInstance);
    if (!report.empty()) {
      int bx = 0, by = 0;
      sscanf(report.c_str() + report.find("block (") + 7, "%d, %d", &bx, &by);
      const int W = run.width / 8;
      for (int dy = -1; dy <= 1; ++dy) for (int dx = -1; dx <= 1; ++dx) {
        const int x = bx + dx, y = by + dy;
        if (x < 0 || y < 0 || x >= W) continue;
        const MACROBLOCK_INFO& e = loop.Encoder()->macroblockInfo[y * W + x];
        const MACROBLOCK_INFO& d = loop.Decoder()->macroblockInfo[y * W + x];
        printf("(%d,%d) enc v %d %d v2 %d %d two %d ref %d lvl %d fa %d fb %d | dec v %d %d v2 %d %d two %d ref %d lvl %d fa %d fb %d\n", x, y,
          e.vecX, e.vecY, e.vec2X, e.vec2Y, e.twoVectors, e.refSelect, e.blockLevel, e.codeFlagA, e.codeFlagB,
          d.vecX, d.vecY, d.vec2X, d.vec2Y, d.twoVectors, d.refSelect, d.blockLevel, d.codeFlagA, d.codeFlagB);
      }
      printf("hint %d setup %d searchState %d refresh %d\n", settings.qualityHint, settings.motionSearchSetup, loop.Encoder()->searchState, settings.intraRefresh);
    }
    ASSERT_EQ(report, "") << "frame " << i;
    ++counts[loop.Encoder()->frameType % 6];
  }
  EXPECT_EQ(loop.FramesChecked(), 500);
  EXPECT_GT(counts[kFrameTypeP], 100);
  EXPECT_GT(counts[kFrameTypeR], 100);
  EXPECT_GT(counts[kFrameTypeI], 0);
  std::printf("%dx%d layout %d: I %d, P %d, R %d, S %d\n", run.width, run.height, run.colorSpace,
              counts[kFrameTypeI], counts[kFrameTypeP], counts[kFrameTypeR], counts[kFrameTypeS]);
}

}  // namespace

TEST(PFrameClosedLoopLong, Size720x480Layout420) { RunLong({720, 480, 0}); }
TEST(PFrameClosedLoopLong, Size1280x720Layout422) { RunLong({1280, 720, 1}); }
