// MMX variants of the conversions. They compute the plain versions' bytes (UYVYToPlanar420EvenChroma
// keeps the second row's chroma instead of the first's) and run the plain version where a width
// requirement is not met.
#include "picture/conversion_mmx_kernels.h"
#include "picture/conversion_variants.h"

using namespace picture_mmx;

namespace {

// Row pairs: the first row's luma only, then the second row's luma and chroma (16-pixel groups).
void YUY2ToPlanar420Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                        int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (srcWidth % 16 != 0) {
    YUY2ToPlanar420Plain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < std::min(srcHeight, planeHeight) / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    SplitRowMmx<16>(s0, y0, nullptr, nullptr, srcWidth, false);
    SplitRowMmx<16>(s0 + srcPitch, y0 + planeWidth, u + static_cast<ptrdiff_t>(i) * cw, v + static_cast<ptrdiff_t>(i) * cw,
                    srcWidth, false);
  }
  _mm_empty();
}

// Chroma of the second row of each pair.
void UYVYToPlanar420EvenChromaMmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                  int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t width = std::min(planeWidth, srcWidth);
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < std::min(srcHeight, planeHeight) / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    SplitRowMmx<8>(s0, y0, nullptr, nullptr, width, true);
    SplitRowMmx<8>(s0 + srcPitch, y0 + planeWidth, u + static_cast<ptrdiff_t>(i) * cw, v + static_cast<ptrdiff_t>(i) * cw,
                   width, true);
  }
  _mm_empty();
}

// Every two pixel pairs give one output pair (Y0, Y2, U0, V0); source width a multiple of 8.
void UYVYHalfFieldsToPlanar420Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                  int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (srcWidth % 8 != 0) {
    UYVYHalfFieldsToPlanar420Plain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const __m64 mask = _mm_set1_pi16(0x00FF);
  const int32_t cw = planeWidth / 2;
  auto field = [&](int32_t first, int32_t lumaRow, int32_t chromaRow) {
    for (int32_t i = 0; i < srcHeight / 2; ++i) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(first + 2 * i) * srcPitch;
      uint8_t* yr = y + static_cast<ptrdiff_t>(lumaRow + i) * planeWidth;
      uint8_t* ur = u + static_cast<ptrdiff_t>(chromaRow + i / 2) * cw;
      uint8_t* vr = v + static_cast<ptrdiff_t>(chromaRow + i / 2) * cw;
      for (int32_t x = 0; x < srcWidth; x += 8) {  // 8 source pixels: 4 output pixels, 2 chroma pairs
        __m64 ly, lu, lv;
        Split8(s + 2 * x, true, &ly, &lu, &lv);
        Store32(yr + x / 2, _mm_packs_pu16(_mm_and_si64(ly, mask), _mm_setzero_si64()));
        const int32_t us = _mm_cvtsi64_si32(_mm_packs_pu16(_mm_and_si64(lu, mask), _mm_setzero_si64()));
        const int32_t vs = _mm_cvtsi64_si32(_mm_packs_pu16(_mm_and_si64(lv, mask), _mm_setzero_si64()));
        std::memcpy(ur + x / 4, &us, 2);
        std::memcpy(vr + x / 4, &vs, 2);
      }
    }
  };
  field(0, 0, 0);
  if (planeHeight == srcHeight) field(1, planeHeight / 2, planeHeight / 4);
  _mm_empty();
}

}  // namespace

void FillMmxConversionVariants(CODEC_KERNELS* set) {
  set->UYVYLineToPlanar422.Set(&UYVYLineToPlanar422Mmx<8>);
  set->YUY2ToPlanar420.Set(&YUY2ToPlanar420Mmx);
  set->UYVYHalfFieldsToPlanar420.Set(&UYVYHalfFieldsToPlanar420Mmx);
  set->UYVYToPlanar420EvenChroma.Set(&UYVYToPlanar420EvenChromaMmx);
  set->RGB32ToPlanar420.Set(&BottomUpMmx<picture::kBgrx, false>);
  set->XRGBToPlanar420.Set(&XRGBToPlanar420Mmx<false>);
  set->RGB24ToPlanar420.Set(&BottomUpMmx<picture::kBgr, false>);
}

