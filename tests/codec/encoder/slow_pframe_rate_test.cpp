// Rate of the whole encoder on 20 seconds of 720x480 at 29.97 frames per second, 1500 kbit/s and one
// second of latency: a textured pan with a cut to another scene in the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "codec/common/codec_context.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace {

// 20 seconds; 3 in the sanitizer build.
constexpr int32_t kWidth = 720, kHeight = 480, kFrames = qmtest::RunLength(600, 90), kCut = kFrames / 2;

uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

double SceneSample(int32_t scene, double x, double y, int32_t plane) {
  if (scene == 0) {
    return 128 + 55 * std::sin(x * 0.07 + plane) * std::cos(y * 0.05) +
           ((static_cast<int32_t>(std::floor(x / 24)) + static_cast<int32_t>(std::floor(y / 24))) % 2 ? 22 : -22);
  }
  return 110 + 60 * std::sin(x * 0.045 + y * 0.031 + plane) + 35 * std::cos(x * 0.13 - y * 0.09 + 2 * plane);
}

void Frame(int32_t n, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t scene = n < kCut ? 0 : 1;
  const double dx = 1.5 * n, dy = 0.5 * n;
  for (int32_t r = 0; r < kHeight; ++r)
    for (int32_t c = 0; c < kWidth; ++c) y[r * kWidth + c] = Clip(SceneSample(scene, c + dx, r + dy, 0));
  for (int32_t r = 0; r < kHeight / 2; ++r)
    for (int32_t c = 0; c < kWidth / 2; ++c) {
      u[r * (kWidth / 2) + c] = Clip(SceneSample(scene, 2 * c + dx, 2 * r + dy, 1));
      v[r * (kWidth / 2) + c] = Clip(SceneSample(scene, 2 * c + dx, 2 * r + dy, 2));
    }
}

struct RateRun {
  double meanKbps = 0, worstKbps = 0;
  int32_t cutType = 0;
  int32_t types[6] = {};
};

void RunTwentySeconds(RateRun* result) {
  PFrameCodecStages stages;
  ClosedLoop loop(kWidth, kHeight, 0);  // only its encoder is used here
  ASSERT_TRUE(loop.Ready());
  CODEC_CONTEXT* enc = loop.Encoder();
  PFrameLoopSettings settings;  // 1500 kbit/s, 29.97 fps, 1 s latency
  std::vector<uint8_t> out(kCodecOutputBufferBytes);
  std::vector<int32_t> sizes;
  int32_t types[6] = {};
  int32_t cutType = 0;
  for (int32_t n = 0; n < kFrames; ++n) {
    ApplyPFrameLoopSettings(enc, settings);
    Frame(n, loop.InputY(), loop.InputU(), loop.InputV());
    const int32_t bytes = CodeWithInstance(enc, out.data());
    ASSERT_GT(bytes, 0) << n;
    sizes.push_back(bytes);
    ++types[enc->lastFrameType % 6];
    if (n == kCut) cutType = enc->lastFrameType;
  }
  const double seconds = kFrames / settings.fps;
  double total = 0;
  for (int32_t s : sizes) total += s;
  const double meanKbps = total / 128.0 / seconds;
  const int32_t window = static_cast<int32_t>(std::lround(settings.fps));
  // Windows from the second second on: the first holds the start-up at the opening quantisers.
  double worst = 0;
  for (size_t i = static_cast<size_t>(window); i + window <= sizes.size(); ++i) {
    double sum = 0;
    for (int32_t k = 0; k < window; ++k) sum += sizes[i + k];
    worst = std::max(worst, sum / 128.0 * settings.fps / window);
  }
  std::printf("mean %.0f kbit/s, worst one-second window %.0f kbit/s; I %d P %d S %d\n", meanKbps, worst,
              types[kFrameTypeI], types[kFrameTypeP], types[kFrameTypeS]);
  result->meanKbps = meanKbps;
  result->worstKbps = worst;
  result->cutType = cutType;
  for (int k = 0; k < 6; ++k) result->types[k] = types[k];
}

TEST(PFrameRate, TwentySecondsAtFifteenHundredKbit) {
  RateRun run;
  RunTwentySeconds(&run);
  // The sanitizer build's three seconds are mostly the start-up: the mean is checked on the whole run.
  if (!qmtest::kShortRuns) {
    EXPECT_NEAR(run.meanKbps, 1500, 150);
  }
  EXPECT_EQ(run.cutType, kFrameTypeI);
  EXPECT_GT(run.types[kFrameTypeP], kFrames / 2);
  // Past the start-up no one-second window runs above one and a half times the target. The first
  // second is left out: the pan lines the 24-sample checkerboard up with the 8x8 block grid on frame 0
  // and every 16 frames after, the mean block activity swings over three frames, and the scene-change
  // rule codes those three again as I frames; at the start-up quantisers that second reaches about
  // 2310 kbit/s (FrameCoreRules.SwitchToIntra pins the rule).
  EXPECT_LE(run.worstKbps, 1.5 * 1500);
}

}  // namespace
