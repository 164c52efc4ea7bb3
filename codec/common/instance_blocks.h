// The blocks of a codec instance, shared by the instance set-up every instance runs
// (codec_instance.cpp) and the encoder's own set-up (codec/encoder/encoder_instance.cpp): the sizes of
// an instance's blocks for a coded size and the taking of one block from the instance's arena.
#pragma once

#include <cstdint>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"

namespace codec_instance_blocks {

// Sizes of one instance's blocks for a coded size.
struct Geometry {
  int64_t w = 0, h = 0;
  int64_t luma = 0;         // L
  int64_t chroma = 0;       // C, both chroma planes
  int64_t chromaPlane = 0;  // C / 2
  int64_t lumaGuard = 0;    // bytes above and below a luma plane
  int64_t chromaGuard = 0;  // bytes above and below a chroma plane
  int64_t blockCount = 0;   // 8x8 blocks of Y, U and V
};

inline bool MakeGeometry(int32_t width, int32_t height, int32_t colorSpace, Geometry* g) {
  if (width <= 0 || height <= 0) return false;
  g->w = width;
  g->h = height;
  g->luma = g->w * g->h;
  g->chroma = ChromaTotalSize(width, height, colorSpace);
  g->chromaPlane = g->chroma / 2;
  g->lumaGuard = g->w * kCodecGuardRowsLuma;
  g->chromaGuard = 64 * g->chroma / g->h;
  g->blockCount = (g->luma + g->chroma) / 64;
  return true;
}

// Takes a block for field unless it already has one.
template <typename T>
inline bool Take(CODEC_CONTEXT* ctx, T*& field, int64_t bytes) {
  if (field != nullptr) return true;
  if (bytes < 0) return false;
  void* p = CodecArenaAlloc(ctx->arena, static_cast<size_t>(bytes));
  if (p == nullptr) return false;
  field = static_cast<T*>(p);
  return true;
}

}  // namespace codec_instance_blocks
