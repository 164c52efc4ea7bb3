/*
 * Predicts a single 8x8 luma block and its chroma into the reconstruction planes, from its block
 * coordinates and macroblock info record.
 */
#include "codec/encoder/search_prediction.h"

#include "codec/common/codec_context.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/predict_frame.h"

void PredictSearchedBlock(CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  const int32_t w = ctx->width;
  const int64_t lumaOffset = static_cast<int64_t>(8 * by) * w + 8 * bx;
  const int32_t chromaRows = ctx->ColorSpace == 1 ? 8 : 4;
  // For width 640, bx 2 and by 3: 24 * 320 + 8 = 7688 with ColorSpace 1, otherwise 12 * 320 + 8 =
  // 3848.
  const int64_t chromaOffset = static_cast<int64_t>(chromaRows * by) * (w / 2) + 4 * bx;
  const MACROBLOCK_INFO* record = ctx->macroblockInfo + static_cast<int64_t>(by) * (w >> 3) + bx;
  PredictBlock(ctx, bx, by, ctx->reconY, ctx->reconU, ctx->reconV, static_cast<int32_t>(lumaOffset),
               static_cast<int32_t>(chromaOffset), record);
}
