// The encoder instance's own frames (rate control, frame core with its pre-filters, texture coding,
// drops, reconstruction and reference rotation) decoded by a separate decoder instance: after every
// frame the decoder's reference picture equals the encoder's sample for sample.
#include <gtest/gtest.h>

#include <string>

#include "codec/common/codec_context.h"
#include "picture/synthetic_sequence.h"
#include "tests/support/closed_loop.h"

namespace {

struct LoopCase {
  const char* name;
  int32_t width, height, colorSpace;
  int32_t kbps;
  int32_t preFilterFlags;
  int32_t iFrameDistance;
  int32_t frames;
};

struct LoopTally {
  int32_t coded = 0, dropped = 0;
};

LoopTally RunCase(const LoopCase& c) {
  LoopTally tally;
  ClosedLoop loop(c.width, c.height, c.colorSpace);
  EXPECT_TRUE(loop.Ready()) << c.name;
  if (!loop.Ready()) return tally;
  SYNTHETIC_SEQUENCE seq;
  seq.width = c.width;
  seq.height = c.height;
  seq.colorSpace = c.colorSpace;
  seq.sceneCutFrame = c.frames / 2;
  CODEC_CONTEXT* enc = loop.Encoder();
  for (int32_t i = 0; i < c.frames; ++i) {
    EXPECT_EQ(FillSyntheticFrame(seq, i, loop.InputY(), loop.InputU(), loop.InputV()), 1);
    // The pipeline's per-frame settings.
    enc->kbps = c.kbps;
    enc->fps = 25.0f;
    enc->latencySeconds = 1.0f;
    enc->analysisEnable = 1;
    enc->bufferControl = 1;
    enc->budgetChecks = 1;
    enc->adaptiveIntra = 1;
    enc->qualityHint = 1;
    enc->qualityLimitI = 40;
    enc->qualityLimitP = 300;
    enc->preFilterFlags = c.preFilterFlags;
    enc->maxIFrameDistance = c.iFrameDistance;
    const std::string report = loop.Step(CodeWithInstance);
    EXPECT_EQ(report, "") << c.name << ", frame " << i;
    if (!report.empty()) break;
    (enc->lastFrameType == kFrameTypeS ? tally.dropped : tally.coded) += 1;
  }
  return tally;
}

TEST(EncoderClosedLoop, InstanceFramesDecodeToTheEncodersReference) {
  const LoopCase cases[] = {
      {"720x480 at 1500 kbit/s, I distance 1", 720, 480, 0, 1500, 0, 1, 40},
      {"352x288 4:2:2, min/max and soft filters", 352, 288, 1, 300, 0x30, 1, 30},
      {"352x288, denoise filter, inter frames asked for", 352, 288, 0, 800, 0x80, 100000000, 30},
  };
  for (const LoopCase& c : cases) {
    const LoopTally t = RunCase(c);
    EXPECT_GT(t.coded, 0) << c.name;
  }
}

TEST(EncoderClosedLoop, DroppedFramesKeepBothReferences) {
  // A target far below what the pictures need: frames are coarsened and dropped to S frames, and the
  // decoder's reference still follows the encoder's.
  const LoopTally t = RunCase({"176x144 at 20 kbit/s", 176, 144, 0, 20, 0, 1, 40});
  EXPECT_GT(t.dropped, 0);
  EXPECT_GT(t.coded, 0);
}

}  // namespace
