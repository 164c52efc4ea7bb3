// The MMX kernels of the conversion variants, shared by the MMX and the MMX-extension-or-SSE levels:
// packed 4:2:2 row splitting and RGB row pairs with the MMX multiply-add. Every variant built from them
// clears the MMX state before it returns.
#pragma once

#include <mmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/conversion_helpers.h"
#include "picture/picture_kernels.h"
#include "picture/rgb_rows.h"

namespace picture_mmx {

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
inline void SplitRowMmx(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, bool lumaOdd) {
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
inline void UYVYLineToPlanar422Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  SplitRowMmx<Pixels>(src, y, u, v, width, true);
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
inline void RowPair420Mmx(const picture::Layout& L, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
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
inline void BottomUpMmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                 int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  picture::BottomUp420(&RowPair420Mmx<Ext>, L, src, y, u, v, planeWidth, srcWidth, std::min(srcHeight, planeHeight),
                       srcPitch);
  _mm_empty();
}

// XRGB to 4:2:0; the plain version runs for source widths that are not multiples of 16.
template <bool Ext>
inline void XRGBToPlanar420Mmx(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                        int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (srcWidth % 16 != 0) {
    XRGBToPlanar420Plain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  picture::TopDown420(&RowPair420Mmx<Ext>, picture::kXrgb, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch, true);
  _mm_empty();
  picture::PadXrgb420(y, u, v, planeWidth, planeHeight, srcWidth, srcHeight);
}

}  // namespace picture_mmx
