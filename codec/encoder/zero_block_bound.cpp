#include "codec/encoder/zero_block_bound.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "codec/common/codec_context.h"
#include "codec/common/quant.h"
#include "codec/common/quant_tables.h"

namespace {

constexpr int32_t kMagnitudeCap = 4096;

// Whether the AC quantiser gives a non-zero level to magnitude m with the step and reciprocal: the same
// arithmetic as the quantiser kernel.
bool NonZeroLevel(int32_t m, int32_t step, int32_t reciprocal) {
  const auto wrap32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu)); };
  const int32_t v = wrap32(static_cast<int64_t>(reciprocal) * (8 * m) + 32767) >> 16;
  if (v == 0) return false;
  const int32_t r = wrap32(static_cast<int64_t>(step) * v + 3) >> 3;
  const int32_t error = m - r;
  return m / 2 >= (error < 0 ? -error : error);
}

int32_t ComputeZeroLevelMagnitude(int32_t code) {
  const int16_t* steps = gQuantSteps[QUANT_KIND_INTER][code];
  const int16_t* reciprocals = gQuantReciprocals[QUANT_KIND_INTER][code];
  int32_t most = kMagnitudeCap;
  for (int k = 1; k < 64; ++k) {
    // Tables not built yet (nothing has installed the kernels): no magnitude is proved.
    if (steps[k] == 0) return 0;
    for (int32_t m = 1; m <= most; ++m) {
      if (NonZeroLevel(m, steps[k], reciprocals[k])) {
        most = m - 1;
        break;
      }
    }
  }
  return most;
}

// The largest energy E with 1.00002 sqrt(E) + 0.9 <= magnitude, capped; -1 when even E = 0 fails.
int32_t EnergyWithin(int32_t magnitude) {
  // 100002 sqrt(E) <= 100000 magnitude - 90000, squared on both sides in integers.
  const int64_t right = 100000 * static_cast<int64_t>(magnitude) - 90000;
  if (right < 0) return -1;
  const int64_t limit = right * right;
  const auto fits = [limit](int64_t e) { return e * 100002 * 100002 <= limit; };
  int64_t e = static_cast<int64_t>(std::floor(std::pow(static_cast<double>(right) / 100002.0, 2)));
  while (e > 0 && !fits(e)) --e;
  while (e < kZeroBoundEnergyCap && fits(e + 1)) ++e;
  return static_cast<int32_t>(std::min<int64_t>(e, kZeroBoundEnergyCap));
}

}  // namespace

int32_t ZeroLevelMagnitude(int32_t code) {
  static const std::array<int32_t, 16> table = [] {
    std::array<int32_t, 16> t{};
    for (int32_t q = 0; q < 16; ++q) t[static_cast<size_t>(q)] = ComputeZeroLevelMagnitude(q);
    return t;
  }();
  return table[static_cast<size_t>(std::clamp(code, 0, 15))];
}

int32_t ZeroLevelEnergyLimit(int32_t firstCode, int32_t dcStep) {
  // The DC level is zero below the step (the quantiser codes no DC smaller than it).
  int32_t magnitude = dcStep - 1;
  for (int32_t q = std::clamp(firstCode, 0, 15); q < 16; ++q) magnitude = std::min(magnitude, ZeroLevelMagnitude(q));
  return EnergyWithin(magnitude);
}

int32_t ZeroLevelEnergyLimitAt(int32_t code, int32_t dcStep) {
  return EnergyWithin(std::min(dcStep - 1, ZeroLevelMagnitude(code)));
}

int32_t LowestInterQuantCode(const CODEC_CONTEXT* ctx) {
  // A macroblock of the refresh band has its code scaled down by its refresh share, to 0 at the least;
  // a floor outside the codes wraps into them (as does a negative ceiling).
  if (ctx->intraRefresh != 0 && ctx->mbRefreshMap != nullptr) return 0;
  if (ctx->qualityFloorLevel < 0 || ctx->qualityFloorLevel > 15 || ctx->textureLevel < 0) return 0;
  // Texture coding's level L never falls below Q or the P quality limit, whichever is lower, and the
  // activity scaling keeps more than half of it: v >= 4096 L - 1 (the scaling's ratio is at least 1/2
  // for non-negative activities, and its rounding loses less than 1). The code is nearest to v among
  // the scales, so it never falls as v grows, and the floor and the ceiling clamp it after.
  const int32_t L = std::min(ctx->Q, ctx->qualityLimitP);
  int32_t c = L <= 0 ? 0 : LevelToQuantCode(ctx, static_cast<int32_t>(std::min<int64_t>(4096 * static_cast<int64_t>(L) - 1, INT32_MAX)));
  c = std::max(c, ctx->qualityFloorLevel);
  c = std::min(c, ctx->textureLevel);
  return std::clamp(c, 0, 15);
}

int32_t FrameZeroLevelEnergyLimit(const CODEC_CONTEXT* ctx) {
  if (ctx->frameCount == 0.0 || ctx->coefficientDropOff != 0) return -1;
  return ZeroLevelEnergyLimit(LowestInterQuantCode(ctx), InterDcStep(ctx->Q));
}
