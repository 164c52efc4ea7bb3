// Long closed-loop runs of the whole encoder with P and R frames at broadcast sizes: every frame the
// encoder codes decodes to the encoder's reference picture with no differing sample, through pans,
// zooms, interlaced motion, fades, noise bursts that overrun the budget and scene cuts at a low rate,
// with the effort hint cycling, the one-pass search on and off, and intra refresh off, then on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/common/codec_context.h"
#include "codec/common/macroblock_info.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace {

struct LongRun {
  int32_t width, height, colorSpace;
};

// On a difference: the motion records around the reported block on both sides, and the settings.
void PrintRecordsAround(ClosedLoop& loop, int32_t width, const std::string& report, const PFrameLoopSettings& s) {
  int bx = 0, by = 0;
  const size_t at = report.find("block (");
  if (at == std::string::npos || std::sscanf(report.c_str() + at + 7, "%d, %d", &bx, &by) != 2) return;
  const int32_t perRow = width / 8;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int32_t x = bx + dx, y = by + dy;
      if (x < 0 || y < 0 || x >= perRow) continue;
      for (const CODEC_CONTEXT* c : {loop.Encoder(), loop.Decoder()}) {
        const MACROBLOCK_INFO& r = c->macroblockInfo[y * perRow + x];
        std::printf("%s (%d, %d): vec %d %d vec2 %d %d two %d ref %d level %d\n", c == loop.Encoder() ? "encoder" : "decoder",
                    x, y, r.vecX, r.vecY, r.vec2X, r.vec2Y, r.twoVectors, r.refSelect, r.blockLevel);
      }
    }
  }
  std::printf("hint %d setup %d search state %d refresh %d\n", s.qualityHint, s.motionSearchSetup,
              loop.Encoder()->searchState, s.intraRefresh);
}

// 500 frames; the sanitizer build's 60 frames step through the same content and settings.
void RunLong(const LongRun& run) {
  PFrameCodecStages stages;
  ClosedLoop loop(run.width, run.height, run.colorSpace);
  ASSERT_TRUE(loop.Ready());
  int32_t counts[6] = {};
  PFrameLoopSettings settings;
  const int32_t frames = qmtest::RunLength(500);
  for (int32_t n = 0; n < frames; ++n) {
    const int32_t i = n * (500 / frames);
    settings.qualityHint = (n % 4) - 2;
    settings.motionSearchSetup = (n / 2) % 2;
    settings.intraRefresh = i >= 250 ? 1 : 0;
    settings.maxIFrameDistance = i >= 250 ? 60 : 100000000;
    settings.kbps = (i / 40) % 6 == 5 ? 300 : 1500;  // the scene cuts come at a low rate
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(i, run.width, run.height, run.colorSpace, loop.InputY(), loop.InputU(), loop.InputV());
    const std::string report = loop.Step(CodeWithInstance);
    if (!report.empty()) PrintRecordsAround(loop, run.width, report, settings);
    ASSERT_EQ(report, "") << "frame " << i;
    ++counts[loop.Encoder()->frameType % 6];
  }
  EXPECT_EQ(loop.FramesChecked(), frames);
  // The short run's eightfold motion drops many frames; it still codes P and R frames.
  const int32_t least = qmtest::kShortRuns ? 0 : frames / 5;
  EXPECT_GT(counts[kFrameTypeP], least);
  EXPECT_GT(counts[kFrameTypeR], least);
  EXPECT_GT(counts[kFrameTypeI], 0);
  std::printf("%dx%d layout %d: I %d, P %d, R %d, S %d\n", run.width, run.height, run.colorSpace,
              counts[kFrameTypeI], counts[kFrameTypeP], counts[kFrameTypeR], counts[kFrameTypeS]);
}

}  // namespace

TEST(PFrameClosedLoopLong, Size720x480Layout420) { RunLong({720, 480, 0}); }
TEST(PFrameClosedLoopLong, Size1280x720Layout422) { RunLong({1280, 720, 1}); }
