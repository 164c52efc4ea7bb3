// The whole codec gives the same stream on every processor: a 720x480 sequence with I, P and R frames,
// coded once with the smoothing pre-filters and once with the denoise filter, and a 1280x720 4:2:2
// sequence, give byte-identical coded frames and reconstructions with the plain kernels and at every
// simulated processor level (no features, MMX, MMX extensions without SSE, SSE, SSE2, SSE2 with 3DNow!,
// SSE3). Every run is a closed loop: a decoder at the same level rebuilds the encoder's reference sample
// for sample, so the plain decoder, which rebuilds the plain encoder's reference from the same bytes,
// rebuilds every level's reference too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/test_access.h"
#include "core/cpu_detect.h"
#include "tests/support/closed_loop.h"
#include "tests/support/kernel_check.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace {

struct Run {
  int32_t width, height, colorSpace, frames, preFilterFlags;
};

// FNV-1a over bytes.
uint64_t Hash(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Coded {
  std::vector<uint8_t> bytes;          // every coded frame, one after the other
  std::vector<uint64_t> references;    // the encoder's reference picture after each frame
  int32_t types[6] = {};
};

Coded CodeRun(const Run& run, const uint32_t capability[kCpuCapabilityWords], const char* level) {
  CodecReinstallKernelsForTest(capability, gCodecKernelVariants);
  Coded coded;
  PFrameCodecStages stages;
  ClosedLoop loop(run.width, run.height, run.colorSpace);
  EXPECT_TRUE(loop.Ready());
  if (!loop.Ready()) return coded;
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(run.width, run.height, run.colorSpace, &cw, &ch);
  PFrameLoopSettings settings;
  for (int32_t n = 0; n < run.frames; ++n) {
    // Intra refresh (R frames) in the second half; I and P frames before it.
    settings.intraRefresh = 2 * n >= run.frames ? 1 : 0;
    settings.maxIFrameDistance = 2 * n >= run.frames ? 1000 : 20;
    settings.motionSearchSetup = (n / 2) % 2;
    settings.qualityHint = (n % 3) - 1;
    ApplyPFrameLoopSettings(loop.Encoder(), settings);
    loop.Encoder()->preFilterFlags = run.preFilterFlags;
    FillMotionContent(n * 4, run.width, run.height, run.colorSpace, loop.InputY(), loop.InputU(), loop.InputV());
    const std::string report = loop.Step(CodeWithInstance);
    EXPECT_EQ(report, "") << level << ", frame " << n;
    if (!report.empty()) break;
    const CODEC_CONTEXT* e = loop.Encoder();
    coded.bytes.insert(coded.bytes.end(), loop.LastFrame().begin(), loop.LastFrame().begin() + e->lastFrameBytes);
    uint64_t h = 1469598103934665603ull;
    h = Hash(h, e->refY, static_cast<size_t>(run.width) * run.height);
    h = Hash(h, e->refU, static_cast<size_t>(cw) * ch);
    h = Hash(h, e->refV, static_cast<size_t>(cw) * ch);
    coded.references.push_back(h);
    ++coded.types[e->frameType % 6];
  }
  return coded;
}

void ExpectEveryLevelCodesLikePlain(const Run& run) {
  const uint32_t none[kCpuCapabilityWords] = {};
  const Coded plain = CodeRun(run, none, "plain");
  ASSERT_EQ(static_cast<int32_t>(plain.references.size()), run.frames);
  EXPECT_GT(plain.types[kFrameTypeI], 0);
  EXPECT_GT(plain.types[kFrameTypeR], 0);
  EXPECT_GT(plain.types[kFrameTypeP], qmtest::kShortRuns ? -1 : 0);  // the short runs may have no P frame
  std::printf("%dx%d layout %d filters 0x%x: I %d, P %d, R %d, S %d, %zu bytes\n", run.width, run.height,
              run.colorSpace, run.preFilterFlags, plain.types[kFrameTypeI], plain.types[kFrameTypeP],
              plain.types[kFrameTypeR], plain.types[kFrameTypeS], plain.bytes.size());
  for (int level = 0; level < kKernelLevelCount; ++level) {
    if (!HostHasKernelLevel(level)) {
      std::printf("level %s: this processor lacks it, skipped\n", KernelLevelName(level));
      continue;
    }
    uint32_t words[kCpuCapabilityWords];
    KernelLevelCapability(level, words);
    const Coded coded = CodeRun(run, words, KernelLevelName(level));
    EXPECT_TRUE(coded.bytes == plain.bytes) << KernelLevelName(level) << ": the coded bytes differ from plain";
    for (size_t i = 0; i < plain.references.size() && i < coded.references.size(); ++i) {
      ASSERT_EQ(coded.references[i], plain.references[i]) << KernelLevelName(level) << ": reference after frame " << i;
    }
  }
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
  CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
}

}  // namespace

TEST(LevelIdentity, Size720x480WithSmoothingPreFilters) {
  ExpectEveryLevelCodesLikePlain({720, 480, 0, qmtest::RunLength(60, 8), kPreFilterMinMax | kPreFilterSoft});
}
TEST(LevelIdentity, Size720x480WithDenoise) {
  ExpectEveryLevelCodesLikePlain({720, 480, 0, qmtest::RunLength(60, 8), kPreFilterDenoise});
}
TEST(LevelIdentity, Size1280x720Layout422) {
  ExpectEveryLevelCodesLikePlain({1280, 720, 1, qmtest::RunLength(30, 4), 0});
}
