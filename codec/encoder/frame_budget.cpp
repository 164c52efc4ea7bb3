// Frame budget test (see frame_budget.h).
#include "codec/encoder/frame_budget.h"

#include <algorithm>
#include <cmath>

#include "codec/common/codec_context.h"
#include "codec/encoder/rate_control.h"

namespace {

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero, so a negative inexact quotient is one too high: -7 / 2 gives
  // -3, corrected to -4.
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

int FrameOverBudget(const CODEC_CONTEXT* ctx, int64_t size) {
  // kbps * 128 is bytes per second at 1024 bits per kilobit: 0.5 s at 1000 kbps gives 64000.
  const int64_t bufferBytes =
      RoundToIntF(ctx->latencySeconds * static_cast<float>(ctx->kbps) * 128.0f);
  const int64_t perFrame = RateBytesPerFrame(ctx);
  // Consecutive S frames allow a larger frame.
  const int64_t allowance = ctx->framesSinceCoded <= 1 ? perFrame
                            : ctx->framesSinceCoded <= 4 ? 2 * perFrame
                                                         : 4 * perFrame;
  const int64_t m = std::min(bufferBytes, allowance);
  const bool intra = ctx->frameType == kFrameTypeI;

  if (ctx->packetCapacity != 0 && size >= 200 * static_cast<int64_t>(ctx->packetCapacity) - 5600) return 1;
  if (size > 629999) return 1;
  if (size >= ctx->Buffer) return 1;
  if (intra ? size >= FloorDiv(3 * bufferBytes, 4) : size >= FloorDiv(2 * bufferBytes, 3)) return 1;
  if (ctx->typeMode <= 1 && ctx->kbps != 0 && ctx->budgetChecks && size >= 16) {
    const int64_t B = ctx->maxIFrameDistance < 6 ? FloorDiv(11 * m, 10) : intra ? 6 * m : FloorDiv(7 * m, 2);
    if (size > B) return 1;
    int64_t D;
    if (ctx->frameCount == 0) {
      D = size / 3;
    } else {
      // The candidate weighs three parts in seven: four sizes of 1000 and a candidate of 8000 give
      // 4000.
      const int64_t sum = static_cast<int64_t>(ctx->lastSizes[0]) + ctx->lastSizes[1] + ctx->lastSizes[2] +
                          ctx->lastSizes[3];
      D = (sum + 3 * size) / 7;
    }
    // size is at most B by now, so this trips only when the last four sizes exceed about 14.5 B
    // together.
    if (FloorDiv(25 * B, 10) < D) return 1;
  }
  return 0;
}
