// Neutral state of the macroblock information records (see macroblock_info_neutral.h).
#include "codec/encoder/macroblock_info_neutral.h"

#include "codec/common/codec_context.h"
#include "codec/common/macroblock_info.h"

void SetMacroblockInfoNeutral(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr || ctx->macroblockInfo == nullptr || ctx->width <= 0 || ctx->height <= 0) return;
  // One record per whole 8x8 luma block: 720x576 gives 90 * 72 = 6480.
  const int64_t count = static_cast<int64_t>(ctx->width / 8) * (ctx->height / 8);
  for (int64_t i = 0; i < count; ++i) {
    MACROBLOCK_INFO& r = ctx->macroblockInfo[i];
    // Stored vectors are biased, in half samples: the motion search subtracts 2048 after halving,
    // so a raw 0 would point 2048 samples away rather than mean no motion.
    r.vecX = r.vecY = r.vec2X = r.vec2Y = kZeroMotion;
    r.vec16X = r.vec16Y = kZeroMotion;
    r.blockLevel = 0;
    r.twoVectors = 0;
    r.refSelect = 0;
    r.cost8 = kNeutralMacroblockCost;
    r.cost16 = kNeutralMacroblockCost;
  }
}
