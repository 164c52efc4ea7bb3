#include "codec/encoder/zero_block_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/common/block_record.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/quant.h"
#include "codec/common/transform.h"
#include "codec/encoder/texture_coding.h"
#include "tests/support/codec_test_instance.h"

namespace {

using Block = std::vector<int16_t>;

int64_t Energy(const Block& x) {
  int64_t e = 0;
  const int16_t* p = x.data();  // raw pointers: the sanitizer build compiles the tests unoptimised
  for (size_t i = 0; i < x.size(); ++i) e += static_cast<int64_t>(p[i]) * p[i];
  return e;
}

// The residual patterns that bring one coefficient closest to the bound at a given energy: each
// coefficient's basis pattern (read off the transform itself, from impulses), in both signs, scaled to
// the energy and rounded, and a single impulse at every position.
std::vector<Block> EdgePatterns(int64_t energy) {
  std::vector<Block> patterns;
  const double radius = std::sqrt(static_cast<double>(energy));
  static const std::vector<std::vector<double>> basis = [] {
    std::vector<std::vector<double>> b(64, std::vector<double>(64));
    for (int i = 0; i < 64; ++i) {
      alignas(16) int16_t impulse[64] = {};
      alignas(16) int16_t out[64];
      impulse[i] = 255;
      Fdct8x8Plain(impulse, out);
      for (int k = 0; k < 64; ++k) b[k][i] = out[k] / 255.0;
    }
    return b;
  }();
  for (int k = 0; k < 64; ++k) {
    double norm = 0;
    for (double a : basis[k]) norm += a * a;
    norm = std::sqrt(norm);
    for (int sign : {1, -1}) {
      // Shrink until the rounded pattern's energy is within the limit.
      Block x(64);  // one buffer for every step of the shrinking (the sanitizer build's tests are unoptimised)
      for (double scale = radius / norm;; scale *= 0.998) {
        const double* b = basis[k].data();
        int16_t* xp = x.data();
        for (int i = 0; i < 64; ++i) xp[i] = static_cast<int16_t>(std::lround(sign * scale * b[i]));
        if (Energy(x) <= energy) {
          patterns.push_back(x);
          break;
        }
      }
    }
  }
  const auto impulse = static_cast<int16_t>(std::floor(radius));
  for (int i = 0; i < 64; ++i) {
    for (int sign : {1, -1}) {
      Block x(64, 0);
      x[i] = static_cast<int16_t>(sign * impulse);
      patterns.push_back(x);
    }
  }
  return patterns;
}

// Whether the block's coefficients quantise to a non-zero level at the code as an inter block of
// texture coding, with the DC steps of quality Q.
bool AnyLevel(CODEC_CONTEXT* ctx, const int16_t* coefficients, int32_t code) {
  BLOCK_RECORD rec{};
  rec.QuantCode = static_cast<uint8_t>(code);
  rec.Intra = 0;
  alignas(16) int16_t levels[64];
  return QuantizeCodedBlock(ctx, &rec, coefficients, levels) != 0;
}

// At every quality (every inter DC step) and every lowest code, no residual within the energy limit gives a level at any
// code from the lowest up, through the plain transform and the installed one; and a pattern a little
// above the limit does give one, so the patterns reach the edge the limit is proved for and the limit
// is not far below it.
TEST(ZeroBlockBound, NoLevelWithinTheLimitAtEveryQualityAndCode) {
  CodecTestInstance instance(64, 64);
  CODEC_CONTEXT* ctx = instance.get();
  ASSERT_NE(ctx, nullptr);
  ctx->frameType = kFrameTypeP;
  int32_t reached = 0;
  for (int32_t Q = 1; Q <= 300; ++Q) {
    ctx->Q = Q;
    SetupDcQuantisers(ctx);
    const int32_t dcStep = InterDcStep(Q);
    ASSERT_EQ(dcStep, ctx->quantWeights2[0]) << Q;
    if (Q > 1 && dcStep == InterDcStep(Q - 1)) continue;  // the limits depend on Q through the DC step
    for (int32_t code = 0; code < 16; ++code) {
      // The limit at one code, as texture coding uses it once the macroblock's code is known.
      const int32_t at = ZeroLevelEnergyLimitAt(code, dcStep);
      ASSERT_GE(at, ZeroLevelEnergyLimit(code, dcStep));
      if (at < 0) continue;
      for (const Block& x : EdgePatterns(at)) {
        alignas(16) int16_t source[64];
        alignas(16) int16_t coefficients[64];
        std::memcpy(source, x.data(), sizeof(source));
        Fdct8x8Plain(source, coefficients);
        ASSERT_FALSE(AnyLevel(ctx, coefficients, code)) << "Q " << Q << " code " << code;
      }
    }
    for (int32_t first = 0; first < 16; ++first) {
      const int32_t limit = ZeroLevelEnergyLimit(first, dcStep);
      ASSERT_LE(limit, kZeroBoundEnergyCap);
      if (limit < 0) continue;
      for (const Block& x : EdgePatterns(limit)) {
        ASSERT_LE(Energy(x), limit);
        alignas(16) int16_t source[64];
        alignas(16) int16_t plain[64];
        alignas(16) int16_t installed[64];
        std::memcpy(source, x.data(), sizeof(source));
        Fdct8x8Plain(source, plain);
        gCodecKernels.Fdct8x8(source, installed);
        ASSERT_EQ(0, std::memcmp(plain, installed, sizeof(plain)));
        for (int32_t code = first; code <= 16; ++code) {
          ASSERT_FALSE(AnyLevel(ctx, plain, code)) << "Q " << Q << " first " << first << " code " << code;
        }
      }
      if (limit >= kZeroBoundEnergyCap) continue;
      // A little above the limit some pattern codes: the limit is within 15 % of the truth, and 8 units
      // (the smallest flat pattern, all ones, has a DC of 8).
      const double root = 1.15 * std::sqrt(static_cast<double>(limit)) + 8.0;
      bool codes = false;
      for (const Block& x : EdgePatterns(static_cast<int64_t>(root * root))) {
        alignas(16) int16_t source[64];
        alignas(16) int16_t coefficients[64];
        std::memcpy(source, x.data(), sizeof(source));
        Fdct8x8Plain(source, coefficients);
        for (int32_t code = first; code < 16 && !codes; ++code) codes = AnyLevel(ctx, coefficients, code);
        if (codes) break;
      }
      EXPECT_TRUE(codes) << "Q " << Q << " first " << first << " limit " << limit;
      ++reached;
    }
  }
  EXPECT_GT(reached, 0);
}

// The lowest code is a floor of every code texture coding gives an inter macroblock: over activities
// from none to the largest, against averages from none to the largest, at every level the quality and
// the P quality limit allow.
TEST(ZeroBlockBound, LowestCodeIsAFloorOfTextureCodingsCodes) {
  CODEC_CONTEXT ctx{};
  ctx.frameType = kFrameTypeP;
  ctx.qualityFloorLevel = 0;
  ctx.textureLevel = 15;
  const int32_t activities[] = {0, 1, 2, 10, 50, 81, 82, 100, 1000, 20000, 65535};
  struct Case {
    int32_t Q, limitP;
  };
  const Case cases[] = {{1, 200}, {8, 200}, {20, 200}, {37, 200}, {60, 200}, {120, 200}, {300, 200}, {60, 30}, {60, 0}};
  for (const Case& c : cases) {
    ctx.Q = c.Q;
    ctx.qualityLimitP = c.limitP;
    const int32_t lowest = LowestInterQuantCode(&ctx);
    const int32_t lowestLevel = std::min(c.Q, c.limitP);
    for (int32_t L = lowestLevel; L <= lowestLevel + 40; ++L) {
      for (int32_t u : activities) {
        for (int32_t A : activities) {
          const int32_t v = ActivityScaledLevel(&ctx, u, A, L);
          const int32_t code = L == 0 ? 0 : LevelToQuantCode(&ctx, v);
          EXPECT_GE(code, lowest) << "Q " << c.Q << " L " << L << " u " << u << " A " << A;
        }
      }
    }
  }
  // The floor and the ceiling clamp it as they clamp the codes; the refresh band's share can scale a
  // code down to 0, and a floor outside the codes wraps into them.
  ctx.Q = 60;
  ctx.qualityLimitP = 200;
  const int32_t free = LowestInterQuantCode(&ctx);
  ASSERT_GT(free, 2);
  ctx.qualityFloorLevel = free + 2;
  EXPECT_EQ(LowestInterQuantCode(&ctx), free + 2);
  ctx.qualityFloorLevel = 0;
  ctx.textureLevel = free - 2;
  EXPECT_EQ(LowestInterQuantCode(&ctx), free - 2);
  ctx.textureLevel = 15;
  ctx.qualityFloorLevel = 20;
  EXPECT_EQ(LowestInterQuantCode(&ctx), 0);
  ctx.qualityFloorLevel = 0;
  uint8_t map[1] = {1};
  ctx.intraRefresh = 1;
  ctx.mbRefreshMap = map;
  EXPECT_EQ(LowestInterQuantCode(&ctx), 0);
}

// Frames the proof does not hold for get no limit.
TEST(ZeroBlockBound, NoLimitForTheFirstFrameOrCoefficientDropOff) {
  CodecTestInstance instance(64, 64);
  CODEC_CONTEXT* ctx = instance.get();
  ASSERT_NE(ctx, nullptr);
  ctx->Q = 60;
  ctx->qualityLimitP = 200;
  ctx->intraRefresh = 0;
  ctx->coefficientDropOff = 0;
  ctx->frameCount = 5;
  EXPECT_GT(FrameZeroLevelEnergyLimit(ctx), 0);
  ctx->frameCount = 0;
  EXPECT_EQ(FrameZeroLevelEnergyLimit(ctx), -1);
  ctx->frameCount = 5;
  ctx->coefficientDropOff = 1;
  EXPECT_EQ(FrameZeroLevelEnergyLimit(ctx), -1);
}

}  // namespace
