#include "codec/encoder/rate_control.h"

#include <gtest/gtest.h>

#include "codec/common/codec_context.h"

namespace {

// An instance as initialisation and the pipeline's inputs leave it before its first frame.
CODEC_CONTEXT FreshInstance(int kbps, float fps, float latency, int width = 352, int height = 240) {
  CODEC_CONTEXT c{};
  c.Q = 70;
  c.fps = fps;
  c.kbps = kbps;
  c.latencySeconds = latency;
  c.width = width;
  c.height = height;
  c.qualityHint = 1;
  c.textureLevel = 15;
  c.typeMode = 0;
  c.framesSinceI = 1;
  c.maxIFrameDistance = 100000000;
  c.Buffer = static_cast<int32_t>(kCodecBufferUnset);
  c.qualityI = c.qualityP = -1;
  c.adaptiveIntra = 1;
  c.qualityLimitI = 40;
  c.qualityLimitP = 200;
  c.qualityAverage = 7;
  c.qualitySum = 7;
  c.qualityCount = 1;
  c.bufferControl = 1;
  c.budgetChecks = 1;
  c.lastFrameType = -1;
  return c;
}

TEST(RateControl, BufferRefill) {
  struct Case {
    const char* name;
    int kbps;
    float fps, latency;
    int32_t bufferBefore;
    int32_t bufferAfter;
    float latencyAfter;
  };
  const Case cases[] = {
      // First fill: 128000 * 0.5 * 5 = 640000, plus 10240, capped to 256000.
      {"first fill capped", 2000, 25, 1.0f, static_cast<int32_t>(kCodecBufferUnset), 256000, 1.0f},
      {"first fill under cap", 2000, 25, 10.0f, static_cast<int32_t>(kCodecBufferUnset), 2560000, 10.0f},
      {"refill adds one frame", 2000, 25, 1.0f, 100000, 110240, 1.0f},
      {"refill never above cap", 2000, 25, 1.0f, 250000, 256000, 1.0f},
      {"negative buffer refills", 2000, 25, 1.0f, -50000, -39760, 1.0f},
      // Latency below 0.1 s is raised: cap = max(25600, 4 * 10240) = 40960.
      {"latency raised to 0.1", 2000, 25, 0.05f, static_cast<int32_t>(kCodecBufferUnset), 40960, 0.1f},
      // No target: nothing to add, the first fill stays at 0 (not multiplied).
      {"target 0", 0, 25, 1.0f, static_cast<int32_t>(kCodecBufferUnset), 0, 1.0f},
      // Negative target: -6400 (not multiplied) - 512, under the cap of max(-12800, -2048).
      {"negative target", -100, 25, 1.0f, static_cast<int32_t>(kCodecBufferUnset), -6912, 1.0f},
  };
  for (const Case& t : cases) {
    CODEC_CONTEXT c = FreshInstance(t.kbps, t.fps, t.latency);
    c.Buffer = t.bufferBefore;
    UpdateBufferLevel(&c);
    EXPECT_EQ(c.Buffer, t.bufferAfter) << t.name;
    EXPECT_FLOAT_EQ(c.latencySeconds, t.latencyAfter) << t.name;
  }
  CODEC_CONTEXT c = FreshInstance(2000, 25, 1.0f);
  EXPECT_EQ(RateBytesPerFrame(&c), 10240);
  EXPECT_EQ(RateBufferBytes(&c), 256000);
  EXPECT_EQ(RateOfFrameBytes(&c, 5120), 1000);
  // Shares of the target: 1125 bytes a frame at 25 fps are 220 kbit/s, 11 % of 2000.
  EXPECT_EQ(RateSharePercent(&c, 1125), 11);
  for (int kbps : {0, -5}) {
    c.kbps = kbps;
    EXPECT_EQ(RateSharePercent(&c, 1125), 0) << kbps;
  }
}

TEST(RateControl, FrameTypeChoice) {
  struct Case {
    const char* name;
    double frameCount;
    int decideFlag, adaptiveIntra, intraRefresh, framesSinceI, maxIDistance, droppedRun;
    int32_t type;
  };
  const Case cases[] = {
      {"first frame is I", 0, -1, 1, 0, 1, 100000000, 0, kFrameTypeI},
      {"first frame without adaptive intra is P", 0, -1, 0, 0, 1, 100000000, 0, kFrameTypeP},
      {"later frame is P", 5, -1, 1, 0, 5, 100000000, 0, kFrameTypeP},
      {"decide flag 0 asks for I", 5, 0, 1, 0, 5, 100000000, 0, kFrameTypeI},
      {"I distance reached", 30, -1, 1, 0, 30, 30, 0, kFrameTypeI},
      {"three S frames keep the I", 30, -1, 1, 0, 30, 30, 3, kFrameTypeI},
      {"four S frames give P even at the I distance", 30, -1, 1, 0, 30, 30, 4, kFrameTypeP},
      {"intra refresh: first frame R", 0, -1, 1, 1, 1, 100000000, 0, kFrameTypeR},
      {"intra refresh: R at the I distance", 30, -1, 1, 1, 30, 30, 0, kFrameTypeR},
      {"intra refresh: R when asked for I", 30, 0, 1, 1, 3, 30, 0, kFrameTypeR},
  };
  for (const Case& t : cases) {
    CODEC_CONTEXT c = FreshInstance(1000, 25, 1.0f);
    c.frameCount = t.frameCount;
    c.adaptiveIntra = t.adaptiveIntra;
    c.intraRefresh = t.intraRefresh;
    c.framesSinceI = t.framesSinceI;
    c.maxIFrameDistance = t.maxIDistance;
    c.droppedRun = t.droppedRun;
    EXPECT_EQ(CodecRateControl(&c, t.decideFlag), 0) << t.name;
    EXPECT_EQ(c.frameType, t.type) << t.name;
    EXPECT_EQ(c.headerFlag, 1) << t.name;
  }
}

TEST(RateControl, FixedTypeModeKeepsTypeAndQuality) {
  CODEC_CONTEXT c = FreshInstance(1000, 25, 1.0f);
  c.typeMode = 2;
  c.frameType = kFrameTypeP;
  c.Q = 33;
  CodecRateControl(&c, -1);
  EXPECT_EQ(c.frameType, kFrameTypeP);
  EXPECT_EQ(c.Q, 33);
  EXPECT_EQ(ChooseQuality(&c), 33);
  EXPECT_EQ(c.qualityP, 33);
}

TEST(RateControl, FirstIFrameQuality) {
  struct Case {
    int kbps, width, height;
    int32_t q;
  };
  const Case cases[] = {
      {1000, 352, 240, 7},    // round(7 * 3 * 84480^2 / 7136870400 / 3)
      {2000, 352, 240, 4},    // 3.5 rounds up
      {8000, 704, 480, 14},   // (704 * 480)^2 overflows 32 bits: computed in double
      {1500, 720, 480, 40},   // limited to 40
      {20000, 1920, 1088, 40},
  };
  for (const Case& t : cases) {
    CODEC_CONTEXT c = FreshInstance(t.kbps, 25, 1.0f, t.width, t.height);
    CodecRateControl(&c, -1);
    ASSERT_EQ(c.frameType, kFrameTypeI);
    EXPECT_EQ(c.Q, t.q) << t.width << "x" << t.height << " at " << t.kbps;
    EXPECT_EQ(c.qualityI, t.q);
    EXPECT_GT(c.frameTargetBits, 0);
  }
}

TEST(RateControl, TargetZeroOrBelowNeverDividesByIt) {
  for (int kbps : {0, -1, -2000}) {
    CODEC_CONTEXT c = FreshInstance(kbps, 25, 1.0f);
    CodecRateControl(&c, -1);
    EXPECT_EQ(c.frameType, kFrameTypeI);
    EXPECT_EQ(c.frameTargetBits, 8192);
    EXPECT_EQ(c.qualityI, 70 / 4);
    EXPECT_EQ(c.qualityP, 70);
    EXPECT_EQ(c.Q, 17);
    // The next frame, a P frame, takes qualityP; the I values stay.
    c.frameCount = 1;
    c.lastISize = 1000;
    c.lastFrameType = kFrameTypeI;
    CodecRateControl(&c, -1);
    EXPECT_EQ(c.frameType, kFrameTypeP);
    EXPECT_EQ(c.Q, 70);
    EXPECT_EQ(c.frameTargetBits, 8192);
  }
}

TEST(RateControl, FirstPFrameScalesIQualityByIRate) {
  // perFrame 5120, bufBytes 128000; the I frame of 25600 bytes ran at 5000 kbit/s.
  CODEC_CONTEXT c = FreshInstance(1000, 25, 1.0f);
  c.frameCount = 1;
  c.qualityI = 20;
  c.lastISize = 25600;
  c.lastFrameType = kFrameTypeI;
  c.Buffer = 100000 - 5120;
  CodecRateControl(&c, -1);
  ASSERT_EQ(c.frameType, kFrameTypeP);
  EXPECT_EQ(c.Buffer, 100000);
  EXPECT_EQ(c.Q, 50);  // round(20 * 5000 / 1000 * 0.5)
  EXPECT_EQ(c.qualityP, 50);
  // v = min((100000 - 128000 / 4) / (25 + 1), 5120) = 2615 bytes.
  EXPECT_EQ(c.frameTargetBits, 8 * 2615);
}

TEST(RateControl, LowBufferRaisesQuality) {
  // A P frame with a low buffer (10000 bytes after the refill, under 5 frames of 5120) and a hint
  // that the queue fills: the average-based floors apply, the largest being 3 * avgQ + 15 = 45.
  auto lowBufferP = [] {
    CODEC_CONTEXT c = FreshInstance(1000, 25, 1.0f);
    c.frameCount = 10;
    c.qualitySum = 100;
    c.qualityCount = 10;
    c.qualityI = 10;
    c.qualityP = 10;
    c.lastISize = 20000;
    c.lastPSize = 5000;
    c.lastFrameType = kFrameTypeP;
    c.qualityHint = 0;
    for (int i = 0; i < 4; ++i) c.lastSizes[i] = 5000;
    return c;
  };
  CODEC_CONTEXT c = lowBufferP();
  c.Buffer = 10000 - 5120;
  CodecRateControl(&c, -1);
  EXPECT_EQ(c.frameType, kFrameTypeP);
  EXPECT_EQ(c.Q, 45);
  EXPECT_EQ(c.qualityAverage, 10);
  // Below one frame's bytes the average itself is raised to 15 first: 3 * 15 + 15.
  CODEC_CONTEXT d = lowBufferP();
  d.Buffer = 3000 - 5120;
  CodecRateControl(&d, -1);
  EXPECT_EQ(d.qualityAverage, 15);
  EXPECT_EQ(d.Q, 60);
  // Without buffer control only the one-frame floor (avgQ 15) remains.
  CODEC_CONTEXT e = lowBufferP();
  e.bufferControl = 0;
  e.Buffer = 3000 - 5120;
  CodecRateControl(&e, -1);
  EXPECT_GE(e.Q, 15);
  EXPECT_LT(e.Q, 60);
}

}  // namespace
