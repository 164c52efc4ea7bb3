// MMX and MMX-extension-or-SSE variants of the output conversions: the 4:2:0 to UYVY and YUY2 byte
// interleaves (the plain versions' bytes), and the 4:2:0 to RGB conversions by the approximated matrix,
// eight pixels a step. Each runs the plain version where its width or alignment requirement is not met
// and clears the MMX state before it returns.
#include <mmintrin.h>

#include <cstring>

#include "picture/conversion_variants.h"
#include "picture/output_rows.h"
#include "picture/picture_kernels.h"

using namespace picture;

namespace {

inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }
inline __m64 Load64(const uint8_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline __m64 Load32(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si64(w);
}
inline void Store64(uint8_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// One 4:2:0 row into UYVY (uyvy) or YUY2, eight pixels a step, the tail by the plain rule.
void PackRow420Mmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t width, bool uyvy) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m64 ly = Load64(y + x);
    const __m64 uv = _mm_unpacklo_pi8(Load32(u + x / 2), Load32(v + x / 2));
    if (uyvy) {
      Store64(d + 2 * x, _mm_unpacklo_pi8(uv, ly));
      Store64(d + 2 * x + 8, _mm_unpackhi_pi8(uv, ly));
    } else {
      Store64(d + 2 * x, _mm_unpacklo_pi8(ly, uv));
      Store64(d + 2 * x + 8, _mm_unpackhi_pi8(ly, uv));
    }
  }
  PackRow(uyvy ? kUyvyOut : kYuy2Out, y, u, v, d, width, x / 2);
}

template <bool Uyvy>
void Packed420Mmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight,
                  int32_t width, int32_t height, int32_t dstPitch) {
  if (!Uyvy && (width % 16 != 0 || !Aligned16(dst))) {
    YUV420ToYUY2Plain(y, u, v, dst, planeWidth, planeHeight, width, height, dstPitch);
    return;
  }
  for (int32_t r = 0; r < height; ++r) {
    PackRow420Mmx(y + Off(r, planeWidth), u + Off(r / 2, planeWidth / 2), v + Off(r / 2, planeWidth / 2),
                  dst + Off(r, dstPitch), width, Uyvy);
  }
  _mm_empty();
}

// Four pixels of the approximated matrix: luma words l, chroma words cu and cv (32 x value - offset
// already applied) into R, G and B words before saturation.
inline void Approx4(__m64 l, __m64 cu, __m64 cv, __m64* r, __m64* g, __m64* b) {
  const __m64 y = _mm_sub_pi16(_mm_slli_pi16(l, 5), _mm_set1_pi16(512));
  const __m64 a = _mm_adds_pi16(_mm_adds_pi16(_mm_srai_pi16(y, 3), y), _mm_srai_pi16(y, 5));
  const __m64 t = _mm_adds_pi16(_mm_srai_pi16(cv, 1), cv);
  const __m64 rv = _mm_adds_pi16(_mm_srai_pi16(t, 4), t);
  __m64 gc = _mm_adds_pi16(_mm_srai_pi16(t, 1), _mm_srai_pi16(cv, 4));
  gc = _mm_adds_pi16(gc, _mm_srai_pi16(cu, 6));
  gc = _mm_adds_pi16(gc, _mm_srai_pi16(cu, 2));
  gc = _mm_adds_pi16(gc, _mm_srai_pi16(cu, 3));
  const __m64 bc = _mm_adds_pi16(_mm_adds_pi16(cu, cu), _mm_srai_pi16(cu, 6));
  *r = _mm_srai_pi16(_mm_adds_pi16(a, rv), 5);
  *g = _mm_srai_pi16(_mm_subs_pi16(a, gc), 5);
  *b = _mm_srai_pi16(_mm_adds_pi16(a, bc), 5);
}

// Eight pixels by the approximated matrix into saturated R, G and B bytes.
inline void Approx8(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m64* r8, __m64* g8, __m64* b8) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 offset = _mm_set1_pi16(4096);
  const __m64 u16 = _mm_sub_pi16(_mm_slli_pi16(_mm_unpacklo_pi8(Load32(u), zero), 5), offset);
  const __m64 v16 = _mm_sub_pi16(_mm_slli_pi16(_mm_unpacklo_pi8(Load32(v), zero), 5), offset);
  const __m64 ly = Load64(y);
  __m64 r0, g0, b0, r1, g1, b1;
  Approx4(_mm_unpacklo_pi8(ly, zero), _mm_unpacklo_pi16(u16, u16), _mm_unpacklo_pi16(v16, v16), &r0, &g0, &b0);
  Approx4(_mm_unpackhi_pi8(ly, zero), _mm_unpackhi_pi16(u16, u16), _mm_unpackhi_pi16(v16, v16), &r1, &g1, &b1);
  *r8 = _mm_packs_pu16(r0, r1);
  *g8 = _mm_packs_pu16(g0, g1);
  *b8 = _mm_packs_pu16(b0, b1);
}

// One 4:2:0 RGB row by the approximated matrix (width a multiple of 8).
void ApproxRow(const RgbOut& L, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; x += 8) {
    __m64 r, g, b;
    Approx8(y + x, u + x / 2, v + x / 2, &r, &g, &b);
    uint8_t* o = d + static_cast<ptrdiff_t>(x) * L.bytes;
    if (L.bytes == 4) {  // 0, R, G, B
      const __m64 zr0 = _mm_unpacklo_pi8(_mm_setzero_si64(), r), gb0 = _mm_unpacklo_pi8(g, b);
      const __m64 zr1 = _mm_unpackhi_pi8(_mm_setzero_si64(), r), gb1 = _mm_unpackhi_pi8(g, b);
      Store64(o, _mm_unpacklo_pi16(zr0, gb0));
      Store64(o + 8, _mm_unpackhi_pi16(zr0, gb0));
      Store64(o + 16, _mm_unpacklo_pi16(zr1, gb1));
      Store64(o + 24, _mm_unpackhi_pi16(zr1, gb1));
    } else {
      uint8_t rs[8], gs[8], bs[8];
      Store64(rs, r), Store64(gs, g), Store64(bs, b);
      for (int i = 0; i < 8; ++i) o[3 * i + L.r] = rs[i], o[3 * i + L.g] = gs[i], o[3 * i + L.b] = bs[i];
    }
  }
}

template <int Form>  // 0: XRGB32 top-down, 1: RGB24 bottom-up, 2: R8G8B8 top-down
void Rgb420Mmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight,
               int32_t width, int32_t height, int32_t dstPitch) {
  constexpr YUV420ToXRGB32Proc kForms[3] = {&YUV420ToXRGB32Plain, &YUV420ToRGB24BottomUpPlain, &YUV420ToRGB24TopDownPlain};
  if (width % 8 != 0) {
    kForms[Form](y, u, v, dst, planeWidth, planeHeight, width, height, dstPitch);
    return;
  }
  const RgbOut& L = Form == 0 ? kXrgbOut : Form == 1 ? kBgrOut : kRgbOut;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t out = Form == 1 ? planeHeight - 1 - r : r;
    ApproxRow(L, y + Off(r, planeWidth), u + Off(r / 2, planeWidth / 2), v + Off(r / 2, planeWidth / 2),
              dst + Off(out, dstPitch), width);
  }
  _mm_empty();
}

}  // namespace

void FillMmxOutputVariants(CODEC_KERNELS* set) {
  set->YUV420ToXRGB32.Set(&Rgb420Mmx<0>);
  set->YUV420ToRGB24TopDown.Set(&Rgb420Mmx<2>);
}

void FillMmxExtOutputVariants(CODEC_KERNELS* set) {
  set->YUV420ToRGB24BottomUp.Set(&Rgb420Mmx<1>);
  set->YUV420ToUYVY.Set(&Packed420Mmx<true>);
  set->YUV420ToYUY2.Set(&Packed420Mmx<false>);
}
