// Closed loop over long runs of synthetic content at broadcast sizes: every frame the encoder codes
// decodes to the encoder's reference picture with no differing sample.
#include <gtest/gtest.h>


#include "codec/frame/codec_context.h"
#include "tests/support/closed_loop.h"

namespace {

struct LoopRun {
  int32_t width, height, colorSpace;
};

// 16 frames of each content at a rotating Q, an S frame after every fourth: 80 frames per run.
int32_t RunContents(ClosedLoop& loop, const LoopRun& run) {
  static const int32_t kQ[] = {12, 35, 70, 120, 200, 280};
  int32_t frames = 0;
  int32_t q = 0;
  for (auto content : {SyntheticContent::Pan, SyntheticContent::Noise, SyntheticContent::ZonePlate,
                       SyntheticContent::SceneCut}) {
    for (int32_t i = 0; i < 16; ++i) {
      FillSyntheticPicture(content, i, run.width, run.height, run.colorSpace, loop.InputY(), loop.InputU(),
                           loop.InputV());
      loop.Encoder()->Q = kQ[q++ % 6];
      const std::string report = loop.Step([i](CODEC_CONTEXT* e, uint8_t* out) {
        return CodeIntraTexture(e, out, [i](int32_t mx, int32_t my) { return (mx * 3 + my + i) % 4 == 0; });
      });
      EXPECT_EQ(report, "");
      if (!report.empty()) return frames;
      ++frames;
      if (i % 4 == 3) {
        EXPECT_EQ(loop.Step(CodeSkipFrame), "");
        ++frames;
      }
    }
  }
  return frames;
}

// Four runs of 80 frames: at least 300 frames in all.
void CheckRun(const LoopRun& run) {
  ClosedLoop loop(run.width, run.height, run.colorSpace);
  ASSERT_TRUE(loop.Ready());
  EXPECT_EQ(RunContents(loop, run), 80);
}

}  // namespace

TEST(DecoderClosedLoopLong, Size720x480Layout420) { CheckRun({720, 480, 0}); }
TEST(DecoderClosedLoopLong, Size720x480Layout422) { CheckRun({720, 480, 1}); }
TEST(DecoderClosedLoopLong, Size1280x720Layout420) { CheckRun({1280, 720, 0}); }
TEST(DecoderClosedLoopLong, Size1280x720Layout422) { CheckRun({1280, 720, 1}); }
