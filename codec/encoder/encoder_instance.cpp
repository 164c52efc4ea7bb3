// The encoder's instance operations: its set-up after the shared one and the coding of one frame.
#include "codec/encoder/encoder_instance.h"

#include <cstring>

#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/instance_blocks.h"
#include "codec/encoder/codec_prefilters.h"
#include "codec/encoder/codec_stages.h"
#include "codec/encoder/macroblock_info_neutral.h"
#include "codec/encoder/pframe_flow.h"

using codec_instance_blocks::Geometry;
using codec_instance_blocks::MakeGeometry;
using codec_instance_blocks::Take;

// The shared set-up runs first because the blocks below come from the instance's arena. A block
// that cannot be taken ends the set-up with 0 at once, leaving the steps after it undone.
int CodecInitCompressor(CODEC_CONTEXT* ctx, int32_t width, int32_t height) {
  if (ctx == nullptr) return 0;
  if (!CodecInitInstance(ctx, width, height)) return 0;
  Geometry g;
  MakeGeometry(width, height, ctx->ColorSpace, &g);

  ctx->qualityHint = 1;
  ctx->qualityFloorLevel = 0;
  ctx->textureLevel = 15;
  // Up to 1, CodecCompressFrame applies its overflow and budget handling; above 1 it accepts
  // whatever size a coded attempt returns.
  ctx->typeMode = 0;
  ctx->framesSinceI = 1;
  ctx->maxIFrameDistance = 100000000;
  // FrameOverBudget averages these from the second frame on, so the zeros pull its mean down until
  // four frames have been written.
  for (int32_t& s : ctx->lastSizes) s = 0;
  ctx->framesSinceCoded = 0;

  if (!Take(ctx, ctx->inputY, g.luma) || !Take(ctx, ctx->inputU, g.chromaPlane) ||
      !Take(ctx, ctx->inputV, g.chromaPlane) || !Take(ctx, ctx->workY, 4 * g.luma) ||
      !Take(ctx, ctx->workU, g.chromaPlane) || !Take(ctx, ctx->workV, g.chromaPlane)) {
    return 0;
  }
  for (int i = 0; i < kCodecBlockBufferCount; ++i) {
    if (!Take(ctx, ctx->blockBuffersA[i], kCodecBlockBufferBytes)) return 0;
  }
  for (int i = 0; i < kCodecBlockBufferCount; ++i) {
    if (!Take(ctx, ctx->blockBuffersB[i], kCodecBlockBufferBytes)) return 0;
  }
  if (!Take(ctx, ctx->deadZoneTable, 128)) return 0;
  if (!Take(ctx, ctx->outputBuffer, kCodecOutputBufferBytes)) return 0;

  ctx->frameBytes = 0;
  // Zero stands for the first frame, which skips both budget drops in CodecCompressFrame.
  ctx->frameCount = 0.0;
  ctx->bitsTotal = 0.0;
  ctx->qualityTotal = 0.0;
  ctx->Buffer = static_cast<int32_t>(kCodecBufferUnset);
  ctx->qualityI = -1;
  ctx->qualityP = -1;
  ctx->lastISize = 0;
  ctx->lastPSize = 0;
  ctx->iFrameCount = 0;
  ctx->pFrameCount = 0;
  ctx->iQualitySum = 0;
  ctx->pQualitySum = 0;
  ctx->iBytesSum = 0.0;
  ctx->pBytesSum = 0.0;
  ctx->adaptiveIntra = 1;
  ctx->intraRefresh = 0;
  ctx->refreshExtended = 0;
  ctx->coreCount = 0;
  // An overflowing frame is coded again at the larger of the two limits, 200 as set here.
  ctx->qualityLimitI = 40;
  ctx->qualityLimitP = 200;
  // Average, sum and count agree from the start, as if one frame had been coded at Q 7.
  ctx->qualityAverage = 7;
  ctx->qualitySum = 7;
  ctx->longGapCount = 0;
  ctx->qualityCount = 1;

  if (auto init = GetCodecPrefilters().InitTemporalFilter) {
    init(ctx, GetCodedDimension(height, 1), GetCodedDimension(width, 0));
  }
  // The motion-search phase tables are filled with the kernel installation.

  const int64_t coefficientBytes = 2 * (g.luma + g.chroma);
  // Two bytes per sample leave room for 16-bit coefficients. coreScratch has to stay the last
  // block taken, since CodecEncodeFrame reads a non-null coreScratch as a finished allocation.
  if (!Take(ctx, ctx->textureScratch, coefficientBytes) || !Take(ctx, ctx->transformedBlocks, coefficientBytes) ||
      !Take(ctx, ctx->blockLevels, coefficientBytes) || !Take(ctx, ctx->coreScratch, coefficientBytes)) {
    return 0;
  }

  ctx->activityAverage = 400;
  SetMacroblockInfoNeutral(ctx);

  // Zero luma with neutral chroma of 128 makes a black picture.
  std::memset(ctx->inputY, 0, static_cast<size_t>(g.luma));
  std::memset(ctx->inputU, 128, static_cast<size_t>(g.chromaPlane));
  std::memset(ctx->inputV, 128, static_cast<size_t>(g.chromaPlane));
  ctx->refreshPeriod = 0;
  ctx->refreshMapRowMajor = 0;
  ResetRefreshBand(ctx);
  return 1;
}

int CodecEndFrame(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return 0;
  CodecArenaMergeFree(ctx->arena);
  // A dropped picture counts as coded here, because its S frame has 7 bytes; 0 bytes means
  // CodecCompressFrame gave up.
  return ctx->lastFrameBytes != 0 ? 1 : 0;
}

int CodecEncodeFrame(CODEC_CONTEXT* ctx, int32_t decideFlag) {
  if (ctx == nullptr) return 0;
  if (ctx->outputBuffer == nullptr || ctx->coreScratch == nullptr) {
    // Not initialised, or its initialisation failed before the last of its blocks (the frame core's
    // scratch): nothing to code into.
    ctx->lastFrameBytes = 0;
    return 0;
  }
  // Must precede compression, which reads the frame type and Q chosen here.
  CodecRateControl(ctx, decideFlag);
  ctx->lastFrameBytes = CodecCompressFrame(ctx, ctx->outputBuffer, decideFlag);
  return CodecEndFrame(ctx);
}
