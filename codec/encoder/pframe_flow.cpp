/*
 * Codes an inter frame: the padded reference feeds the motion search, and trial writes of the
 * macroblock layer measure what the vectors cost so that block sizes can be adjusted. The
 * resulting vectors then drive the prediction, the final layer and the frame core. Trial and final
 * writes start at the same position, so each overwrites the one before.
 */
#include "codec/encoder/pframe_flow.h"

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/codec_stream.h"
#include "codec/common/frame_format.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/macroblock_layer.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/block_size_decision.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/motion_search.h"
#include "codec/encoder/rate_control.h"

namespace {

// Shares of the target bitrate that steer the block sizes.
constexpr int32_t kSplitBelowPercent = 10;
constexpr int32_t kGroupsAbovePercent = 22;
constexpr int32_t kPruneAbovePercent = 36;

// Writes the macroblock layer at pos; returns its bytes (kFrameOverflowBytes or more on overflow).
int32_t WriteLayerAt(CODEC_CONTEXT* ctx, uint8_t* pos) {
  int32_t room = kCodecOutputBufferBytes;
  // Inside outputBuffer the room ends with the buffer; any other pos is taken to have the full
  // kCodecOutputBufferBytes.
  if (ctx->outputBuffer != nullptr && pos >= ctx->outputBuffer && pos < ctx->outputBuffer + kCodecOutputBufferBytes) {
    room = static_cast<int32_t>(ctx->outputBuffer + kCodecOutputBufferBytes - pos);
  }
  CODEC_STREAM stream;
  CodecStreamInit(&stream, pos, room);
  return WriteMacroblockLayer(ctx, &stream);
}

// The whole percentage of the target bitrate the macroblock layer would take (0 without a target).
int32_t MeasureShare(CODEC_CONTEXT* ctx, uint8_t* pos) { return RateSharePercent(ctx, WriteLayerAt(ctx, pos)); }

}  // namespace

int32_t EncodePFrame(CODEC_CONTEXT* ctx, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                     int32_t budgetBytes) {
  const int64_t perFrame = RateBytesPerFrame(ctx);
  uint8_t* pos = out;
  if (ctx->intraRefresh != 0) pos += WriteRefreshSection(ctx, pos);
  // At 1000 kbit/s and 25 fps perFrame is 5120, so Buffer must hold at least 10240 bytes here. A
  // searchState still 1 later skips PredictFrame.
  ctx->searchState = ctx->motionSearchSetup != 0 && ctx->MultipleCPU == 0 && ctx->Buffer >= 2 * perFrame ? 1 : 0;

  ResetMacroblockInfo(ctx);
  PadInTurn(ctx, [&] {
    gCodecKernels.PadReferencePlanes(ctx, refY, refU, refV, ctx->inputY, ctx->inputU, ctx->inputV);
  });
  MotionSearchBands(ctx);

  if (ctx->motionSearchSetup == 0) {
    PropagateLevelVectors(ctx, 1);
    int32_t p = MeasureShare(ctx, pos);
    // At 1000 kbit/s and 25 fps, 500 bytes round to 98 kbit/s, or 9 percent, and split; 512 bytes
    // give 10 and do not. Without a target the share is 0, which also splits.
    if (p < kSplitBelowPercent) {
      DecideSplit8x8(ctx);
      PropagateLevelVectors(ctx, 1);
      p = MeasureShare(ctx, pos);
    }
    if (p > kGroupsAbovePercent) {
      PropagateLevelVectors(ctx, 1);
      SearchGroups32x32(ctx, 0);
      p = MeasureShare(ctx, pos);
      if (p > kPruneAbovePercent) {
        // Each round prunes at a higher level, until the share is down to 36 percent or
        // PruneMotionVectors returns 0.
        for (int32_t level = 1;; ++level) {
          PropagateLevelVectors(ctx, 1);
          const int32_t more = PruneMotionVectors(ctx, level);
          p = MeasureShare(ctx, pos);
          if (p <= kPruneAbovePercent || more == 0) break;
        }
      }
    }
  } else if (ctx->qualityHint >= 1 && ctx->Buffer < 2 * perFrame) {
    const int32_t bytes = WriteLayerAt(ctx, pos);
    if (bytes > 0.3 * static_cast<double>(perFrame)) {
      ctx->searchState = 0;
      SearchGroups32x32(ctx, 1);
    }
  }

  if (ctx->searchState == 0) {
    PropagateLevelVectors(ctx, 1);
    gCodecKernels.PredictFrame(ctx, ctx->reconY, ctx->reconU, ctx->reconV);
  }
  // Written afresh because the vectors may have changed since the last trial write.
  const int32_t m = WriteLayerAt(ctx, pos);
  // A layer that does not fit marks the whole frame as overflowing; the core is not run past it.
  if (m >= kFrameOverflowBytes) return static_cast<int32_t>(pos - out) + m;
  pos += m;
  const int32_t r = EncodeFrameCore(ctx, ctx->inputY, ctx->inputU, ctx->inputV, ctx->reconY, ctx->reconU,
                                    ctx->reconV, pos, budgetBytes - m);
  // Passed on bare, since adding the offset would turn -1 into a plausible byte count.
  if (r == -1) return -1;
  return static_cast<int32_t>(pos - out) + r;
}

int32_t CodeInterFrame(CODEC_CONTEXT* ctx, uint8_t* position, int32_t budgetBytes) {
  // Must come first: EncodePFrame writes the refreshStart and refreshCount set here into section
  // 62.
  if (ctx->frameType == kFrameTypeR && ctx->intraRefresh != 0) UpdateRefreshBand(ctx);
  return EncodePFrame(ctx, position, ctx->refY, ctx->refU, ctx->refV, budgetBytes);
}

