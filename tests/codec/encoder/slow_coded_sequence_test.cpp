// Long runs of the encoder instance over the built-in synthetic sequence: the rate control holds the
// mean bitrate of a 20-second sequence to its target.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/packetizer.h"
#include "picture/synthetic_sequence.h"
#include "tests/support/codec_test_instance.h"
#include "tests/support/run_length.h"

namespace {

struct RunResult {
  int64_t bytes = 0;
  int32_t frames = 0;
  int32_t coded = 0;
  int32_t dropped = 0;
};

// Codes `seconds` of the sequence with the pipeline's per-frame settings and cuts every frame into
// packets, with and without the coder state's section record.
RunResult CodeSequence(int32_t width, int32_t height, int32_t kbps, float fps, int32_t seconds,
                       int32_t iFrameDistance) {
  RunResult r;
  CodecTestInstance inst(width, height);
  CODEC_CONTEXT* ctx = inst.get();
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return r;
  SYNTHETIC_SEQUENCE seq;
  seq.width = width;
  seq.height = height;
  const int32_t frames = static_cast<int32_t>(static_cast<float>(seconds) * fps);
  seq.sceneCutFrame = frames / 2;
  std::vector<uint8_t> slots(256 * 2048);
  std::vector<uint8_t*> packets(256);
  for (int i = 0; i < 256; ++i) packets[i] = slots.data() + 2048 * i;
  std::vector<int32_t> sizes(256);
  for (int32_t i = 0; i < frames; ++i) {
    EXPECT_EQ(FillSyntheticFrame(seq, i, ctx->inputY, ctx->inputU, ctx->inputV), 1);
    ctx->kbps = kbps;
    ctx->fps = fps;
    ctx->latencySeconds = 1.0f;
    ctx->analysisEnable = 1;
    ctx->bufferControl = 1;
    ctx->budgetChecks = 1;
    ctx->typeMode = 0;
    ctx->adaptiveIntra = 1;
    ctx->qualityHint = 1;
    ctx->qualityLimitI = 40;
    ctx->qualityLimitP = 300;
    ctx->maxIFrameDistance = iFrameDistance;
    ctx->packetCapacity = 1400;
    if (CodecEncodeFrame(ctx, -1) != 1) {
      ADD_FAILURE() << "frame " << i << " not coded";
      break;
    }
    r.bytes += ctx->lastFrameBytes;
    ++r.frames;
    if (ctx->lastFrameType == kFrameTypeS)
      ++r.dropped;
    else
      ++r.coded;
    const int a = CodecPacketizeFrame(1400, ctx->outputBuffer, packets.data(), sizes.data(), 256, 2048,
                                      ctx->coderState);
    const int b = CodecPacketizeFrame(1400, ctx->outputBuffer, packets.data(), sizes.data(), 256, 2048, nullptr);
    EXPECT_GT(a, 0) << "frame " << i;
    EXPECT_EQ(a, b) << "frame " << i;
  }
  return r;
}

TEST(CodedSequence, TwentySecondsAt1500KbitHoldTheMeanBitrate) {
  const float fps = 25.0f;
  const int32_t seconds = qmtest::RunLength(20, 3);  // 3 seconds in the sanitizer build
  const RunResult r = CodeSequence(720, 480, 1500, fps, seconds, 1);
  ASSERT_EQ(r.frames, 25 * seconds);
  // kbit/s counts 128 bytes per second.
  const double kbps = static_cast<double>(r.bytes) * fps / r.frames / 128.0;
  std::printf("720x480, %d s: %d frames (%d dropped), %.1f kbit/s for a target of 1500\n", seconds, r.frames, r.dropped, kbps);
  // The short run is mostly the start-up: it is there for the sanitizers, the mean is checked on the
  // whole run.
  if (!qmtest::kShortRuns) {
    EXPECT_NEAR(kbps, 1500.0, 150.0);
  }
  EXPECT_GT(r.coded, r.frames * 9 / 10);
}

}  // namespace
