// MMX-extension-or-SSE variants of the conversions: the same bytes as the plain versions, except
// R8G8B8ToPlanar420, which forms chroma from the rounded mean colour of each 2x2 block.
#include "picture/conversion_mmx_kernels.h"
#include "picture/conversion_variants.h"

using namespace picture_mmx;

namespace {

// R8G8B8 with chroma from the rounded mean colour of each 2x2 block (the plain version takes the mean
// of the four pixels' chroma).
void R8G8B8ToPlanar420MmxExt(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                             int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  picture::TopDown420(&RowPair420Mmx<true>, picture::kRgb, src, y, u, v, planeWidth, srcWidth,
                      std::min(srcHeight, planeHeight), srcPitch, true);
  _mm_empty();
}

}  // namespace

void FillMmxExtConversionVariants(CODEC_KERNELS* set) {
  set->UYVYLineToPlanar422.Set(&UYVYLineToPlanar422Mmx<16>);
  set->XRGBToPlanar420.Set(&XRGBToPlanar420Mmx<true>);
  set->RGB24ToPlanar420.Set(&BottomUpMmx<picture::kBgr, true>);
  set->R8G8B8ToPlanar420.Set(&R8G8B8ToPlanar420MmxExt);
}
