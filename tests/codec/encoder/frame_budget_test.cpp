#include "codec/encoder/frame_budget.h"

#include <gtest/gtest.h>

#include "codec/common/codec_context.h"

namespace {

// 1000 kbit/s, 25 fps, 1 s: perFrame 5120, bufferBytes 128000.
CODEC_CONTEXT Instance() {
  CODEC_CONTEXT c{};
  c.kbps = 1000;
  c.fps = 25;
  c.latencySeconds = 1.0f;
  c.Buffer = 200000;
  c.budgetChecks = 1;
  c.maxIFrameDistance = 100000000;
  c.frameCount = 10;
  c.frameType = kFrameTypeP;
  for (int& s : c.lastSizes) s = 5000;
  return c;
}

TEST(FrameOverBudget, Rules) {
  struct Case {
    const char* name;
    void (*change)(CODEC_CONTEXT&);
    int64_t size;
    int want;
  };
  const Case cases[] = {
      {"small P frame", [](CODEC_CONTEXT&) {}, 5000, 0},
      // P allowance: 7/2 x perFrame = 17920.
      {"P at its allowance", [](CODEC_CONTEXT&) {}, 17920, 0},
      {"P above its allowance", [](CODEC_CONTEXT&) {}, 17921, 1},
      // I allowance: 6 x perFrame = 30720.
      {"I at its allowance", [](CODEC_CONTEXT& c) { c.frameType = kFrameTypeI; }, 30720, 0},
      {"I above its allowance", [](CODEC_CONTEXT& c) { c.frameType = kFrameTypeI; }, 30721, 1},
      // Two to four S frames double the frame allowance, five or more quadruple it.
      {"after three S frames", [](CODEC_CONTEXT& c) { c.framesSinceCoded = 3; }, 35840, 0},
      {"after five S frames", [](CODEC_CONTEXT& c) { c.framesSinceCoded = 5; }, 71680, 0},
      {"after five S frames, above", [](CODEC_CONTEXT& c) { c.framesSinceCoded = 5; }, 71681, 1},
      {"after one S frame", [](CODEC_CONTEXT& c) { c.framesSinceCoded = 1; }, 17921, 1},
      {"short I distance", [](CODEC_CONTEXT& c) { c.maxIFrameDistance = 5; }, 5633, 1},     // 11/10 x 5120
      {"short I distance at limit", [](CODEC_CONTEXT& c) { c.maxIFrameDistance = 5; }, 5632, 0},
      // The recent average: (4 x 5000 + 3 x size) / 7 above 2.5 B.
      {"recent frames large",
       [](CODEC_CONTEXT& c) {
         for (int& s : c.lastSizes) s = 200000;
       },
       10000, 1},
      {"packet limit", [](CODEC_CONTEXT& c) { c.packetCapacity = 100; }, 14400, 1},
      {"below packet limit", [](CODEC_CONTEXT& c) { c.packetCapacity = 100; }, 14399, 0},
      {"buffer spent", [](CODEC_CONTEXT& c) { c.Buffer = 4000; }, 4000, 1},
      {"absolute limit", [](CODEC_CONTEXT& c) { c.kbps = 100000; c.Buffer = 2000000000; }, 630000, 1},
      {"absolute limit not reached", [](CODEC_CONTEXT& c) { c.kbps = 100000; c.Buffer = 2000000000; }, 629999, 0},
      // Checks of the type share are off without a target, for fixed types or when switched off.
      {"no target", [](CODEC_CONTEXT& c) { c.kbps = 0; }, 17921, 1},  // bufferBytes 0: 2/3 of it
      {"budget checks off", [](CODEC_CONTEXT& c) { c.budgetChecks = 0; }, 17921, 0},
      {"fixed type mode", [](CODEC_CONTEXT& c) { c.typeMode = 2; }, 17921, 0},
      {"P at two thirds of the buffer", [](CODEC_CONTEXT& c) { c.budgetChecks = 0; }, 85333, 1},
      {"I at three quarters of the buffer",
       [](CODEC_CONTEXT& c) {
         c.budgetChecks = 0;
         c.frameType = kFrameTypeI;
       },
       95999, 0},
  };
  for (const Case& t : cases) {
    CODEC_CONTEXT c = Instance();
    t.change(c);
    EXPECT_EQ(FrameOverBudget(&c, t.size), t.want) << t.name;
  }
}

}  // namespace
