/*
 * Binds frame compression to this codec's routines by handing over function pointers: compression
 * by type, reconstruction, reference swap, macroblock reset and the texture coder, then the P
 * frame flow. The two stages defined here work on the caller's context and keep no state between
 * calls.
 */
#include "codec/frame/codec_frame_stages.h"

#include <algorithm>
#include <cstdint>

#include "codec/frame/codec_context.h"
#include "codec/frame/frame_compress.h"
#include "codec/frame/frame_core.h"
#include "codec/frame/pframe_flow.h"
#include "codec/frame/reference_planes.h"
#include "codec/frame/texture_coding.h"
#include "codec/motion/macroblock_info.h"
#include "codec/motion/reconstruct.h"

namespace {

constexpr int32_t kNeutralCost = 0x20000;

}  // namespace

void ResetMacroblockInfoNeutral(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr || ctx->macroblockInfo == nullptr) return;
  // One record stands for 64 luma samples: 720 by 576 gives 6480. The product is formed in 64 bits
  // so that large dimensions cannot overflow it.
  const int64_t records = (static_cast<int64_t>(ctx->width) * ctx->height) >> 6;
  for (int64_t i = 0; i < records; ++i) {
    MACROBLOCK_INFO& r = ctx->macroblockInfo[i];
    r.vecX = r.vecY = r.vec2X = r.vec2Y = r.vec16X = r.vec16Y = kZeroMotion;
    r.blockLevel = 0;
    r.twoVectors = 0;
    r.refSelect = 0;
    r.cost8 = kNeutralCost;
    r.cost16 = kNeutralCost;
  }
}

int32_t CodeFrameTextureStage(CODEC_CONTEXT* ctx, int64_t blockCount, int32_t budgetBytes, uint8_t* out,
                              int32_t attempt) {
  // The narrowing saturates instead of wrapping: a negative count becomes 0, one above INT32_MAX
  // becomes INT32_MAX.
  const int32_t blocks = static_cast<int32_t>(std::clamp<int64_t>(blockCount, 0, INT32_MAX));
  return CodeFrameTexture(ctx, blocks, budgetBytes, out, attempt);
}

void InstallCodecFrameStages() {
  FRAME_CODING_STAGES stages{};
  stages.compressByType = &CompressFrameByType;
  stages.reconstruct = &ReconstructFrame;
  stages.swapReference = &CodecSwapReference;
  stages.resetMacroblocks = &ResetMacroblockInfoNeutral;
  SetFrameCodingStages(&stages);
  SetFrameTextureCoder(&CodeFrameTextureStage);
  InstallPFrameFlow();
}
