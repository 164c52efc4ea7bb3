// Pre-filter stage of the frame core (see frame_prefilter.h).
#include "codec/encoder/frame_prefilter.h"

#include <algorithm>
#include <cmath>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/encoder/smooth_filters.h"

void ChromaPlaneSize(const CODEC_CONTEXT* ctx, int32_t* chromaWidth, int32_t* chromaHeight) {
  // Odd sizes round down. A 720x576 picture has chroma of 360x576, 180x576 or 720x576 for codes 1
  // to 3, and 360x288 otherwise.
  switch (ctx->ColorSpace) {
    case 1: *chromaWidth = ctx->width / 2; *chromaHeight = ctx->height; break;
    case 2: *chromaWidth = ctx->width / 4; *chromaHeight = ctx->height; break;
    case 3: *chromaWidth = ctx->width; *chromaHeight = ctx->height; break;
    default: *chromaWidth = ctx->width / 2; *chromaHeight = ctx->height / 2; break;
  }
}

// Takes qualityI when there is no P quality, qualityP when it is the smaller, else their mean
// rounded up. With qualityI 10, qualityP 15 and Q 19, e is 13, n is 19501, its root about 139.6,
// and the strength 46.
int32_t DenoiseStrengthForFrame(const CODEC_CONTEXT* ctx) {
  const int32_t qi = ctx->qualityI, qp = ctx->qualityP;
  int64_t e;
  if (qp <= 0)
    e = qi;
  else if (qp < qi)
    e = qp;
  else
    e = qi + ((static_cast<int64_t>(qp) - qi + 1) >> 1);
  const int64_t n = (static_cast<int64_t>(ctx->Q) + 1) * 75 * e + 1;
  const float root = std::sqrt(static_cast<float>(std::max<int64_t>(n, 0)));
  const int64_t t = static_cast<int64_t>(std::floor(root / 3.0f));
  return static_cast<int32_t>(std::clamp<int64_t>(t, 2, 300));
}

void RunPreFilters(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, PREFILTER_PLANES* planes) {
  *planes = {y, u, v, {nullptr, nullptr, nullptr}};
  if (!ctx->analysisEnable) return;
  const int32_t q = ctx->Q;
  const int32_t flags = ctx->preFilterFlags;
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx, &cw, &ch);

  // Either in-place flag rules out denoising at these Q values, even when the strength is 0 and Q
  // is below 30, so that neither filter runs.
  if ((flags & (kPreFilterMinMax | kPreFilterSoft)) != 0 && q > 3) {
    const int strength = MinMaxStrengthForQuality(q);
    if ((flags & kPreFilterMinMax) != 0 && strength > 0) {
      MinMaxFilter(y, ctx->width, ctx->height, strength);
      MinMaxFilter(u, cw, ch, strength);
      MinMaxFilter(v, cw, ch, strength);
    }
    if ((flags & kPreFilterSoft) != 0 && q >= 30) SoftFilter(y, ctx->width, ctx->height, SoftLevelForQuality(q));
    return;
  }

  if ((flags & kPreFilterDenoise) == 0 || q <= 3) return;
  // Luma and chroma are checked separately because their sizes can differ; the filter takes height
  // before width.
  if (!DenoiseFilterReady(ctx->height, ctx->width) || !DenoiseFilterReady(ch, cw)) return;
  const size_t luma = static_cast<size_t>(ctx->width) * static_cast<size_t>(ctx->height);
  const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  uint8_t* copies[3] = {static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, luma)),
                        static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, chroma)),
                        static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, chroma))};
  // One failed allocation gives up all three copies, so planes never mixes filtered and unfiltered
  // sources; it still points at the input here.
  if (copies[0] == nullptr || copies[1] == nullptr || copies[2] == nullptr) {
    for (int i = 2; i >= 0; --i) CodecArenaFree(ctx->arena, copies[i]);
    return;
  }
  const int32_t t = DenoiseStrengthForFrame(ctx);
  gCodecKernels.SpatialDenoise(y, copies[0], ctx->height, ctx->width, t, 0);
  // Chroma strength follows luma at about half: 46 gives 25, and the minimum 2 gives 3.
  gCodecKernels.SpatialDenoise(u, copies[1], ch, cw, t / 2 + 2, 1);
  gCodecKernels.SpatialDenoise(v, copies[2], ch, cw, t / 2 + 2, 1);
  *planes = {copies[0], copies[1], copies[2], {copies[0], copies[1], copies[2]}};
}

// Only the copies entries are cleared. After denoising, y, u and v still hold the released
// addresses, so the blocks must have been taken before this call.
void ReleasePreFilterCopies(CODEC_CONTEXT* ctx, PREFILTER_PLANES* planes) {
  for (int i = 2; i >= 0; --i) {
    CodecArenaFree(ctx->arena, planes->copies[i]);
    planes->copies[i] = nullptr;
  }
}
