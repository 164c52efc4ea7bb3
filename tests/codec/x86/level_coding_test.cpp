// The coded stream does not depend on the processor: a 720x480 synthetic sequence coded with P frames
// gives the same bytes with the plain kernels and at every simulated processor level.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/test_access.h"
#include "codec/encoder/encoder_instance.h"
#include "core/cpu_detect.h"
#include "picture/synthetic_sequence.h"
#include "tests/support/codec_test_instance.h"
#include "tests/support/kernel_check.h"
#include "tests/support/pframe_codec_loop.h"

namespace {

#if defined(QM_TEST_SHORT_RUNS)
constexpr int32_t kFrames = 3;
#else
constexpr int32_t kFrames = 6;
#endif

// Codes the sequence's first frames on a fresh instance with the kernels installed for `capability`:
// the first frame intra, the rest P frames, the full motion search (fields and two-picture averages)
// on even frames and the one-pass search on odd ones. Returns the coded frames, one after the other.
std::vector<uint8_t> CodeSequence(const uint32_t capability[kCpuCapabilityWords]) {
  CodecReinstallKernelsForTest(capability, gCodecKernelVariants);
  PFrameCodecStages stages;
  CodecTestInstance inst(720, 480);
  CODEC_CONTEXT* ctx = inst.get();
  EXPECT_NE(ctx, nullptr);
  std::vector<uint8_t> coded;
  if (ctx == nullptr) return coded;
  SYNTHETIC_SEQUENCE seq;
  for (int32_t i = 0; i < kFrames; ++i) {
    EXPECT_EQ(FillSyntheticFrame(seq, i, ctx->inputY, ctx->inputU, ctx->inputV), 1);
    PFrameLoopSettings settings;
    settings.kbps = 2000;
    settings.motionSearchSetup = i % 2;
    ApplyPFrameLoopSettings(ctx, settings);
    ctx->typeMode = 2;  // the type and quantiser as given
    ctx->frameType = i == 0 ? kFrameTypeI : kFrameTypeP;
    ctx->Q = 24;
    EXPECT_EQ(CodecEncodeFrame(ctx, -1), 1) << "frame " << i;
    EXPECT_EQ(ctx->lastFrameType, i == 0 ? kFrameTypeI : kFrameTypeP) << "frame " << i;
    coded.insert(coded.end(), ctx->outputBuffer, ctx->outputBuffer + ctx->lastFrameBytes);
  }
  return coded;
}

TEST(LevelCoding, EveryProcessorLevelCodesTheSameBytesAsPlain) {
  const uint32_t none[kCpuCapabilityWords] = {};
  const std::vector<uint8_t> plain = CodeSequence(none);
  ASSERT_GT(plain.size(), 1000u);
  for (int level = 0; level < kKernelLevelCount; ++level) {
    if (!HostHasKernelLevel(level)) {
      std::printf("level %s: this processor lacks it, skipped\n", KernelLevelName(level));
      continue;
    }
    uint32_t words[kCpuCapabilityWords];
    KernelLevelCapability(level, words);
    const std::vector<uint8_t> coded = CodeSequence(words);
    EXPECT_EQ(coded.size(), plain.size()) << KernelLevelName(level);
    EXPECT_TRUE(coded == plain) << KernelLevelName(level) << ": the coded bytes differ from plain";
  }
  // Leave the process-wide table as the processor's own installation made it.
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
  CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
}

}  // namespace
