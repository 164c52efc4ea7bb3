#include "codec/common/reference_bounds.h"

#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"

PLANE_EXTENT LumaPlaneExtent(const CODEC_CONTEXT* ctx) {
  const int64_t w = ctx->width;
  const int64_t guard = w * kCodecGuardRowsLuma;
  return PLANE_EXTENT{guard, w * ctx->height + guard};
}

PLANE_EXTENT ChromaPlaneExtent(const CODEC_CONTEXT* ctx) {
  const int64_t chroma = ChromaTotalSize(ctx->width, ctx->height, ctx->ColorSpace);
  // The guard is 64 chroma rows of both planes: 64 x chroma / height. Motion compensation asks for it
  // at every block, so the division is left out where the quotient is plain: a luma size that halves
  // (4:2:2) or quarters (4:2:0) exactly gives a chroma size of a whole number of luma rows.
  const int64_t luma = static_cast<int64_t>(ctx->width) * ctx->height;
  int64_t guard = 0;
  if (ctx->height > 0) {
    if (ctx->ColorSpace == 3)
      guard = 128 * static_cast<int64_t>(ctx->width);
    else if (ctx->ColorSpace == 1 && luma % 2 == 0)
      guard = 64 * static_cast<int64_t>(ctx->width);
    else if (ctx->ColorSpace != 1 && luma % 4 == 0)
      guard = 32 * static_cast<int64_t>(ctx->width);
    else
      guard = 64 * chroma / ctx->height;
  }
  return PLANE_EXTENT{guard, chroma / 2 + guard};
}
