// Set-up and release of the denoise filter's blocks in a codec instance's arena. The blocks belong to
// the instance that took them: the instance record keeps them, so a release never reaches a block of
// another instance or of an arena that has since been discarded and reused.
#include <cstddef>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/denoise_filter.h"

void CloseTemporalFilter(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  if (ctx->denoiseWork != nullptr) {
    WithdrawDenoiseBlocks(ctx->denoiseWork, nullptr);
    CodecArenaFree(ctx->arena, ctx->denoiseWork);
    ctx->denoiseWork = nullptr;
  }
  if (ctx->denoiseWeights != nullptr) {
    WithdrawDenoiseBlocks(nullptr, ctx->denoiseWeights);
    CodecArenaFree(ctx->arena, ctx->denoiseWeights);
    ctx->denoiseWeights = nullptr;
  }
}

void InitTemporalFilter(CODEC_CONTEXT* ctx, int rows, int cols) {
  if (ctx == nullptr) return;
  CloseTemporalFilter(ctx);
  // Whatever another instance published is withdrawn: the filter runs on this instance's blocks or
  // not at all.
  PublishDenoiseBlocks(nullptr, 0, nullptr);
  if (rows <= 0 || cols <= 0) return;
  const size_t entries = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  auto* work = static_cast<int16_t*>(CodecArenaAlloc(ctx->arena, entries * sizeof(int16_t)));
  auto* weights = static_cast<int16_t*>(
      CodecArenaAlloc(ctx->arena, kDenoiseWeightEntries * sizeof(int16_t)));
  if (work == nullptr || weights == nullptr) {
    CodecArenaFree(ctx->arena, weights);
    CodecArenaFree(ctx->arena, work);
    return;
  }
  ctx->denoiseWork = work;
  ctx->denoiseWeights = weights;
  BuildDenoiseWeights(weights);
  PublishDenoiseBlocks(work, static_cast<int32_t>(entries), weights);
}

