// Decision rules of the frame encode core (see frame_core_rules.h).
#include "codec/encoder/frame_core_rules.h"

#include <algorithm>
#include <cstdlib>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/frame_format.h"
#include "codec/encoder/frame_budget.h"

namespace {

// round(num / den) for num >= 0, den > 0, exactly.
int64_t RoundedRatio(int64_t num, int64_t den) { return (2 * num + den) / (2 * den); }

}  // namespace

int FrameCoreWantsIntra(CODEC_CONTEXT* ctx, bool hasPrediction, const FRAME_BLOCK_COUNTS& counts,
                        int32_t prevActivity) {
  // Empty counts divide by 1 instead of 0; the majority tests below still compare against the raw
  // counts.
  const int64_t lumaBlocks = std::max<int64_t>(counts.lumaBlocks, 1);
  const int64_t chromaBlocks = std::max<int64_t>(counts.chromaBlocks, 1);
  // A request made here returns before activityAverage and Q are updated, so both keep their old
  // values; a scene-change request further down comes after the update.
  if (ctx->intraRefresh == 0 && hasPrediction && ctx->lastFrameType != kFrameTypeI &&
      counts.intraY > counts.lumaBlocks / 2)
    return 1;

  ctx->activityAverage = static_cast<int32_t>(counts.activitySum / lumaBlocks);
  // The division truncates before the doubling: Q 20 with activity 440 gives 8800 / 600 = 14, so Q
  // becomes 28 unless qualityLimitI is lower.
  if (ctx->frameCount == 0 && ctx->typeMode <= 1)
    ctx->Q = std::min<int32_t>(ctx->qualityLimitI,
                               static_cast<int32_t>(2 * (static_cast<int64_t>(ctx->Q) * ctx->activityAverage / 600)));

  if (hasPrediction && ctx->adaptiveIntra && ctx->intraRefresh == 0) {
    const int64_t avg = ctx->activityAverage;
    // Change of activity relative to the mean of both values, in percent; the + 1 keeps the
    // divisor positive when both are 0. Going from 300 to 500 gives 40000 / 801, rounded to 50,
    // which just misses d > 50.
    const int64_t d = RoundedRatio(200 * std::llabs(static_cast<int64_t>(prevActivity) - avg), prevActivity + avg + 1);
    const int64_t pY = RoundedRatio(100 * counts.intraY, lumaBlocks);
    const int64_t pU = RoundedRatio(100 * counts.intraU, chromaBlocks);
    const int64_t combo = pY + 2 * pU;
    if (counts.intraU > counts.chromaBlocks / 2 || counts.intraV > counts.chromaBlocks / 2 || d > 50 ||
        (d > 10 && pY + d + 2 * pU > 65) || (d > 30 && pY > 5 && combo >= 8) ||
        (pY >= 14 && combo >= 20 && d >= 4))
      return 1;
  }
  return 0;
}

void SetFrameAllowance(CODEC_CONTEXT* ctx, int64_t written) {
  // Each cut truncates, so a positive allowance keeps shrinking, 1 becomes 0, and the loop ends
  // even if nothing fits.
  int64_t allowance = static_cast<int64_t>(ctx->kbps) * 1280;
  while (allowance != 0 && FrameOverBudget(ctx, written + allowance)) allowance = 15 * allowance / 16;
  ctx->frameBudgetBytes = static_cast<int32_t>(std::clamp<int64_t>(allowance, INT32_MIN, INT32_MAX));
}

int32_t RunTextureLoop(CODEC_CONTEXT* ctx, int32_t blockCount, int32_t budgetBytes, uint8_t* out,
                       CodeTextureFn codeTexture) {
  const bool intra = ctx->frameType == kFrameTypeI;
  const int64_t start = out - ctx->outputBuffer;
  const int32_t halfRate = static_cast<int32_t>(ctx->fps / 2.0f);
  int32_t attempt = 0;
  bool havePrevious = false;
  int64_t previousEnd = 0;
  for (;;) {
    CodecArenaMergeFree(ctx->arena);
    const int32_t written = codeTexture(ctx, blockCount, budgetBytes, out, attempt);
    // The budget test takes the end position in outputBuffer, so bytes already written ahead of
    // out count too.
    const int64_t end = start + written;

    if (ctx->intraRefresh) {
      // Under intra refresh, two successive attempts ending less than 10 bytes apart stop the loop
      // before the budget test, so the result may still be over budget.
      if (havePrevious && std::llabs(previousEnd - end) < 10) return written;
      havePrevious = true;
      previousEnd = end;
    }
    if (!FrameOverBudget(ctx, end)) {
      if (ctx->WasOverflowType == 0) (intra ? ctx->lastQualityI : ctx->lastQualityP) = 0;
      return written;
    }

    // Over budget: a coarser quantiser.
    int32_t base = ctx->qualityAverage - 2;
    if (intra) base /= 3;
    const int32_t limit = std::clamp(intra ? ctx->qualityLimitI : ctx->qualityLimitP, 0, 300);
    const bool overflow = end >= kFrameOverflowBytes;
    int32_t q = ctx->Q;
    if (overflow) {
      ctx->qualityP = std::max(ctx->qualityP, 30);
      q = ctx->Q + 4;
    }
    int32_t newQ;
    if (intra && q >= ctx->qualityLimitI)
      newQ = q + 10;
    else
      newQ = base > q ? base : q + 8;
    newQ = std::max(newQ, 0);
    attempt = std::max(attempt, 1);

    bool giveUp = false;
    if (newQ < limit) {
      ctx->Q = newQ;
    } else if (newQ <= 256) {
      // At or past the limit, another try needs more than half a second's worth of uncoded frames,
      // the first frame, or an overflow without buffer control.
      ctx->Q = newQ;
      if (ctx->framesSinceCoded > halfRate || ctx->frameCount == 0 || (overflow && ctx->bufferControl == 0))
        attempt = 1;
      else
        giveUp = true;
    } else if (attempt == 1) {
      ctx->Q = newQ;
      attempt = 2;
    } else if (attempt == 2) {
      if (!ctx->coefficientDropOff && ctx->transformedBlocks != nullptr) {
        // Keep only the DC of every block.
        for (int64_t b = 0; b < blockCount; ++b)
          std::fill(ctx->transformedBlocks + 64 * b + 1, ctx->transformedBlocks + 64 * b + 64, int16_t{0});
      }
      ctx->Q = 300;
      attempt = 3;
    } else {
      giveUp = true;
    }

    if (giveUp) {
      // The refused quantiser stays in ctx->Q after giving up, though no texture was coded with
      // it.
      ctx->Q = newQ;
      if (ctx->frameType == kFrameTypeP && ctx->framesSinceCoded > halfRate + 1) return -1;
      return (ctx->bufferControl || overflow) ? kFrameOverflowMark : written;
    }
    ctx->WasOverflowType = ctx->frameType;
    (intra ? ctx->lastQualityI : ctx->lastQualityP) = ctx->Q;
  }
}
