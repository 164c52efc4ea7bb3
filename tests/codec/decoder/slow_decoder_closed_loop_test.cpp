// Closed loop over long runs of synthetic content at broadcast sizes (I, P and S frames): every frame
// the encoder codes decodes to the encoder's reference picture with no differing sample.
#include <gtest/gtest.h>


#include "codec/common/codec_context.h"
#include "tests/support/closed_loop.h"
#include "tests/support/run_length.h"

namespace {

struct LoopRun {
  int32_t width, height, colorSpace;
};

// Vectors that follow the panning content (two samples right and one down per frame), with half-pel
// and older-picture variations.
void PanVector(int32_t bx, int32_t by, int32_t* vx, int32_t* vy, int32_t* older) {
  *vx = 4096 - 4 + (bx + by) % 3 - 1;
  *vy = 4096 - 2 + (bx * 3 + by) % 3 - 1;
  *older = (bx / 2 * 7 + by / 2) % 6 == 0;
}

// Coded frames of each content: 16 (4 in the sanitizer build).
constexpr int32_t kPerContent = qmtest::RunLength(16, 4);

// kPerContent frames of each content at a rotating Q, an I frame followed by three P frames and an S
// frame: 80 frames per run (20 in the sanitizer build).
int32_t RunContents(ClosedLoop& loop, const LoopRun& run) {
  static const int32_t kQ[] = {12, 35, 70, 120, 200, 280};
  int32_t frames = 0;
  int32_t q = 0;
  for (auto content : {SyntheticContent::Pan, SyntheticContent::Noise, SyntheticContent::ZonePlate,
                       SyntheticContent::SceneCut}) {
    for (int32_t i = 0; i < kPerContent; ++i) {
      FillSyntheticPicture(content, i, run.width, run.height, run.colorSpace, loop.InputY(), loop.InputU(),
                           loop.InputV());
      loop.Encoder()->Q = kQ[q++ % 6];
      const auto fields = [i](int32_t mx, int32_t my) { return (mx * 3 + my + i) % 4 == 0; };
      const std::string report =
          i % 4 == 0 ? loop.Step([&](CODEC_CONTEXT* e, uint8_t* out) { return CodeIntraTexture(e, out, fields); })
                     : loop.Step([&](CODEC_CONTEXT* e, uint8_t* out) {
                         return CodeInterTexture(e, out, PanVector, fields,
                                                 [i](int32_t mx, int32_t my) { return (mx + 3 * my + i) % 11 == 0; });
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
  EXPECT_EQ(RunContents(loop, run), 4 * (kPerContent + kPerContent / 4));
}

}  // namespace

TEST(DecoderClosedLoopLong, Size720x480Layout420) { CheckRun({720, 480, 0}); }
TEST(DecoderClosedLoopLong, Size720x480Layout422) { CheckRun({720, 480, 1}); }
TEST(DecoderClosedLoopLong, Size1280x720Layout420) { CheckRun({1280, 720, 0}); }
TEST(DecoderClosedLoopLong, Size1280x720Layout422) { CheckRun({1280, 720, 1}); }
