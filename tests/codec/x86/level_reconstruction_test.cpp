// Reconstruction does not depend on the processor: the decoder's overlapped block motion compensation,
// and a 720x480 sequence of P frames and of intra-refresh (R) frames coded and decoded, give the same
// pictures and coded bytes at every simulated processor level as with the plain kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/obmc.h"
#include "codec/common/test_access.h"
#include "core/cpu_detect.h"
#include "tests/support/closed_loop.h"
#include "tests/support/kernel_check.h"
#include "tests/support/motion_test_context.h"
#include "tests/support/pframe_codec_loop.h"

namespace level_reconstruction_test {

namespace {

#if defined(QM_TEST_SHORT_RUNS)
constexpr int32_t kFrames = 2;
#else
constexpr int32_t kFrames = 4;
#endif

// Installs the kernels of a level (-1: plain only).
void Install(int level) {
  uint32_t words[kCpuCapabilityWords] = {};
  if (level >= 0) KernelLevelCapability(level, words);
  CodecReinstallKernelsForTest(words, gCodecKernelVariants);
}

// Leaves the process-wide table as the processor's own installation made it.
void RestoreHostKernels() {
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
  CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
}

// Every block of a picture predicted with overlapped compensation, with vectors that differ from
// block to block (half-pel phases in both directions), from random references.
std::vector<uint8_t> ObmcPicture() {
  MotionTestContext t(176, 144);
  t.RandomReferences(31);
  std::mt19937 rng(9);
  for (MACROBLOCK_INFO& r : t.info) {
    r.vecX = static_cast<int16_t>(4096 + static_cast<int32_t>(rng() % 33) - 16);
    r.vecY = static_cast<int16_t>(4096 + static_cast<int32_t>(rng() % 33) - 16);
    r.codeFlagA = r.codeFlagB = 1;
  }
  EXPECT_EQ(DecodeMotionCompensate(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);
  std::vector<uint8_t> picture(t->reconY, t->reconY + t.lumaSize);
  picture.insert(picture.end(), t->reconU, t->reconU + t.chromaSize);
  picture.insert(picture.end(), t->reconV, t->reconV + t.chromaSize);
  return picture;
}

TEST(LevelReconstruction, OverlappedCompensationGivesThePlainPicture) {
  Install(-1);
  const std::vector<uint8_t> plain = ObmcPicture();
  for (int level = 0; level < kKernelLevelCount; ++level) {
    if (!HostHasKernelLevel(level)) continue;
    Install(level);
    EXPECT_TRUE(ObmcPicture() == plain) << KernelLevelName(level) << ": the blended pictures differ from plain";
  }
  RestoreHostKernels();
}

// Codes and decodes the sequence in a closed loop (the decoder must match the encoder at the level)
// and returns the coded frames followed by every reconstructed picture.
std::vector<uint8_t> CodeAndReconstruct(int32_t intraRefresh) {
  PFrameCodecStages stages;
  ClosedLoop loop(720, 480, 0);
  EXPECT_TRUE(loop.Ready());
  std::vector<uint8_t> coded, pictures;
  if (!loop.Ready()) return coded;
  PFrameLoopSettings settings;
  settings.kbps = 2500;
  settings.intraRefresh = intraRefresh;
  settings.maxIFrameDistance = intraRefresh ? 3 : 100000000;
  const ClosedLoopCoder record = [&](CODEC_CONTEXT* encoder, uint8_t* out) {
    const int32_t bytes = CodeWithInstance(encoder, out);
    if (bytes > 0) coded.insert(coded.end(), out, out + bytes);
    return bytes;
  };
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    settings.motionSearchSetup = frame % 2;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    FillMotionContent(40 + frame, 720, 480, 0, loop.InputY(), loop.InputU(), loop.InputV());
    EXPECT_EQ(loop.Step(record), "") << "frame " << frame;
    const CODEC_CONTEXT* e = loop.Encoder();
    pictures.insert(pictures.end(), e->refY, e->refY + 720 * 480);
    pictures.insert(pictures.end(), e->refU, e->refU + 360 * 240);
    pictures.insert(pictures.end(), e->refV, e->refV + 360 * 240);
    if (intraRefresh && frame > 0) {
      EXPECT_EQ(e->lastFrameType, kFrameTypeR) << "frame " << frame;
    }
  }
  coded.insert(coded.end(), pictures.begin(), pictures.end());
  return coded;
}

TEST(LevelReconstruction, PAndRFramesCodeAndReconstructAsPlain) {
  for (int32_t intraRefresh : {0, 1}) {
    Install(-1);
    const std::vector<uint8_t> plain = CodeAndReconstruct(intraRefresh);
    ASSERT_GT(plain.size(), 720u * 480u);
    for (int level = 0; level < kKernelLevelCount; ++level) {
      if (!HostHasKernelLevel(level)) continue;
      Install(level);
      const std::vector<uint8_t> got = CodeAndReconstruct(intraRefresh);
      EXPECT_EQ(got.size(), plain.size()) << KernelLevelName(level);
      EXPECT_TRUE(got == plain) << KernelLevelName(level) << (intraRefresh ? " (R frames)" : " (P frames)")
                                << ": coded bytes or reconstructions differ from plain";
    }
  }
  RestoreHostKernels();
}

}  // namespace

}  // namespace level_reconstruction_test
