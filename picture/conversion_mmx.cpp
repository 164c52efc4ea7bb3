// MMX and MMX-extension-or-SSE variants of the conversions. They compute the plain versions' bytes
// (the MMX UYVYToPlanar420EvenChroma keeps the second row's chroma, the MMX-extension R8G8B8ToPlanar420
// forms chroma by mean colour) and run the plain version where a width requirement is not met. Every
// variant clears the MMX state before it returns.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/conversion_helpers.h"
#include "picture/conversion_variants.h"
#include "picture/picture_kernels.h"
#include "picture/rgb_rows.h"

namespace {

inline __m64 Load64(const uint8_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, __m64 v) { std::memcpy(p, &v, 8); }
inline void Store32(uint8_t* p, __m64 v) {
  const int32_t w = _mm_cvtsi64_si32(v);
  std::memcpy(p, &w, 4);
}

// Eight pixels of packed 4:2:2 (16 bytes) into 8 luma bytes and 4 bytes of each chroma. lumaOdd: UYVY.
inline void Split8(const uint8_t* s, bool lumaOdd, __m64* y, __m64* u, __m64* v) {
  const __m64 mask = _mm_set1_pi16(0x00FF);
  const __m64 a = Load64(s), b = Load64(s + 8);
  const __m64 lowA = _mm_and_si64(a, mask), lowB = _mm_and_si64(b, mask);
  const __m64 highA = _mm_srli_pi16(a, 8), highB = _mm_srli_pi16(b, 8);
  *y = lumaOdd ? _mm_packs_pu16(highA, highB) : _mm_packs_pu16(lowA, lowB);
  const __m64 chroma = lumaOdd ? _mm_packs_pu16(lowA, lowB) : _mm_packs_pu16(highA, highB);
  *u = _mm_packs_pu16(_mm_and_si64(chroma, mask), _mm_setzero_si64());
  *v = _mm_packs_pu16(_mm_srli_pi16(chroma, 8), _mm_setzero_si64());
}

// width pixels of one packed row; a null u converts luma only. Groups of `Pixels` pixels (8 or 16),
// the rest pair by pair.
template <int Pixels>
void SplitRowMmx(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, bool lumaOdd) {
  const int32_t pairs = width / 2;
  int32_t k = 0;
  for (; k + Pixels / 2 <= pairs; k += Pixels / 2) {
    for (int32_t g = 0; g < Pixels / 8; ++g) {
      __m64 ly, lu, lv;
      Split8(s + 4 * k + 16 * g, lumaOdd, &ly, &lu, &lv);
      Store64(y + 2 * k + 8 * g, ly);
      if (u != nullptr) {
        Store32(u + k + 4 * g, lu);
        Store32(v + k + 4 * g, lv);
      }
    }
  }
  const int32_t yo = lumaOdd ? 1 : 0, uo = lumaOdd ? 0 : 1;
  for (; k < pairs; ++k) {
    y[2 * k] = s[4 * k + yo];
    y[2 * k + 1] = s[4 * k + yo + 2];
    if (u != nullptr) {
      u[k] = s[4 * k + uo];
      v[k] = s[4 * k + uo + 2];
    }
  }
}

template <int Pixels>
void UYVYLineToPlanar422Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  SplitRowMmx<Pixels>(src, y, u, v, width, true);
  _mm_empty();
}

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

// RGB row pairs with the MMX multiply-add: a pixel's components as 16-bit lanes (B, G, R, 0).
inline __m64 PixelLanes(const picture::Layout& L, const uint8_t* row, int32_t x) {
  const uint8_t* p = row + static_cast<ptrdiff_t>(x) * L.bytes;
  return _mm_set_pi16(0, p[L.r], p[L.g], p[L.b]);
}
// (lanes . weights) >> 8 over the lanes B, G, R.
inline int32_t Dot(__m64 lanes, __m64 weights) {
  const __m64 m = _mm_madd_pi16(lanes, weights);
  return (_mm_cvtsi64_si32(m) + _mm_cvtsi64_si32(_mm_srli_si64(m, 32))) >> 8;
}
inline uint8_t Pack(int32_t v) { return picture::Clip(v); }

// The 2x2 mean colour of four pixels' lanes: rounded pair means of each row, then of the two rows.
template <bool Ext>
inline __m64 MeanColour(__m64 a00, __m64 a01, __m64 a10, __m64 a11) {
  if constexpr (Ext) {
    return _mm_avg_pu16(_mm_avg_pu16(a00, a01), _mm_avg_pu16(a10, a11));
  } else {
    const __m64 one = _mm_set1_pi16(1);
    const __m64 m0 = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(a00, a01), one), 1);
    const __m64 m1 = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(a10, a11), one), 1);
    return _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(m0, m1), one), 1);
  }
}

template <bool Ext>
void RowPair420Mmx(const picture::Layout& L, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                   uint8_t* v, int32_t width, bool meanColour) {
  const __m64 wy = _mm_set_pi16(0, 66, 129, 25), wu = _mm_set_pi16(0, -38, -74, 112), wv = _mm_set_pi16(0, 112, -94, -18);
  for (int32_t k = 0; k < width / 2; ++k) {
    const __m64 a00 = PixelLanes(L, s0, 2 * k), a01 = PixelLanes(L, s0, 2 * k + 1);
    const __m64 a10 = PixelLanes(L, s1, 2 * k), a11 = PixelLanes(L, s1, 2 * k + 1);
    y0[2 * k] = Pack(Dot(a00, wy) + 16);
    y0[2 * k + 1] = Pack(Dot(a01, wy) + 16);
    y1[2 * k] = Pack(Dot(a10, wy) + 16);
    y1[2 * k + 1] = Pack(Dot(a11, wy) + 16);
    if (meanColour) {
      const __m64 m = MeanColour<Ext>(a00, a01, a10, a11);
      u[k] = Pack(Dot(m, wu) + 128);
      v[k] = Pack(Dot(m, wv) + 128);
    } else {
      u[k] = Pack((Dot(a00, wu) + Dot(a01, wu) + Dot(a10, wu) + Dot(a11, wu) + 514) >> 2);
      v[k] = Pack((Dot(a00, wv) + Dot(a01, wv) + Dot(a10, wv) + Dot(a11, wv) + 514) >> 2);
    }
  }
}

// Bottom-up RGB to 4:2:0 over min(source height, plane height) rows.
template <const picture::Layout& L, bool Ext>
void BottomUpMmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                 int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  picture::BottomUp420(&RowPair420Mmx<Ext>, L, src, y, u, v, planeWidth, srcWidth, std::min(srcHeight, planeHeight),
                       srcPitch);
  _mm_empty();
}

// XRGB to 4:2:0; the plain version runs for source widths that are not multiples of 16.
template <bool Ext>
void XRGBToPlanar420Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                        int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (srcWidth % 16 != 0) {
    XRGBToPlanar420Plain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  picture::TopDown420(&RowPair420Mmx<Ext>, picture::kXrgb, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch, true);
  _mm_empty();
  picture::PadXrgb420(y, u, v, planeWidth, planeHeight, srcWidth, srcHeight);
}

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

void FillMmxConversionVariants(CODEC_KERNELS* set) {
  set->UYVYLineToPlanar422.Set(&UYVYLineToPlanar422Mmx<8>);
  set->YUY2ToPlanar420.Set(&YUY2ToPlanar420Mmx);
  set->UYVYHalfFieldsToPlanar420.Set(&UYVYHalfFieldsToPlanar420Mmx);
  set->UYVYToPlanar420EvenChroma.Set(&UYVYToPlanar420EvenChromaMmx);
  set->RGB32ToPlanar420.Set(&BottomUpMmx<picture::kBgrx, false>);
  set->XRGBToPlanar420.Set(&XRGBToPlanar420Mmx<false>);
  set->RGB24ToPlanar420.Set(&BottomUpMmx<picture::kBgr, false>);
}

void FillMmxExtConversionVariants(CODEC_KERNELS* set) {
  set->UYVYLineToPlanar422.Set(&UYVYLineToPlanar422Mmx<16>);
  set->XRGBToPlanar420.Set(&XRGBToPlanar420Mmx<true>);
  set->RGB24ToPlanar420.Set(&BottomUpMmx<picture::kBgr, true>);
  set->R8G8B8ToPlanar420.Set(&R8G8B8ToPlanar420MmxExt);
}
