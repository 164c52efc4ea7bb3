// Row rules of the planar-to-packed and planar-to-RGB output conversions, shared by the plain versions
// and the variants (which convert the head of a row in vector steps and finish it by these rules).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/conversion_helpers.h"

namespace picture {

// The BT.601 studio-range inverse matrix through the clip table (arithmetic shifts).
inline void InverseMatrix(int32_t y, int32_t u, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int32_t l = 297 * (y - 16);
  *r = Clip((l + 408 * (v - 128)) >> 8);
  *g = Clip((l - 100 * (u - 128) - 208 * (v - 128)) >> 8);
  *b = Clip((l + 516 * (u - 128)) >> 8);
}

// The approximated inverse matrix of the MMX variants, one pixel (16-bit arithmetic, arithmetic shifts).
inline uint8_t Sat8(int32_t x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); }
inline void ApproxMatrix(int32_t yy, int32_t uu, int32_t vv, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int32_t y = 32 * yy - 512, u = 32 * uu - 4096, v = 32 * vv - 4096;
  const int32_t a = (y >> 3) + y + (y >> 5);
  const int32_t t = (v >> 1) + v;
  const int32_t rv = (t >> 4) + t;
  const int32_t gc = (t >> 1) + (v >> 4) + (u >> 6) + (u >> 2) + (u >> 3);
  const int32_t bc = u + u + (u >> 6);
  *r = Sat8((a + rv) >> 5);
  *g = Sat8((a - gc) >> 5);
  *b = Sat8((a + bc) >> 5);
}

// Byte positions of one pixel pair in a packed 4:2:2 layout.
struct PackedLayout {
  int32_t y0, u, y1, v;
};
inline constexpr PackedLayout kUyvyOut{1, 0, 3, 2};
inline constexpr PackedLayout kYuy2Out{0, 1, 2, 3};

// Pairs `from` .. width/2 - 1 of one packed row from a luma row and its chroma rows. A byte interleave
// with no arithmetic: where the compiler targets SSE2 (every x86-64 processor) it moves 16 pixels a
// step with unaligned loads and stores, the same bytes as the loop that finishes the row.
inline void PackRow(const PackedLayout& L, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t width,
                    int32_t from = 0) {
  int32_t k = from;
#if defined(__SSE2__)
  const bool uyvy = L.u == 0;
  for (; k + 8 <= width / 2; k += 8) {
    const __m128i ly = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k)));
    __m128i* d = reinterpret_cast<__m128i*>(dst + 4 * k);
    _mm_storeu_si128(d, uyvy ? _mm_unpacklo_epi8(uv, ly) : _mm_unpacklo_epi8(ly, uv));
    _mm_storeu_si128(d + 1, uyvy ? _mm_unpackhi_epi8(uv, ly) : _mm_unpackhi_epi8(ly, uv));
  }
#endif
  for (; k < width / 2; ++k) {
    uint8_t* d = dst + 4 * k;
    d[L.y0] = y[2 * k];
    d[L.y1] = y[2 * k + 1];
    d[L.u] = u[k];
    d[L.v] = v[k];
  }
}

// Chroma of output pair p of one row from an interleaved chroma row (entry 2m + e belongs to row e of
// the pair): pairs 0 and 1 take entry e; an even pair 2m takes the rounded mean of entries 2m + e and
// 2m - 2 + e; an odd pair 2m + 1 takes entry 2m + e. Entries past the row's last (width/2 - 1) repeat it.
inline uint8_t InterleavedChroma(const uint8_t* c, int32_t p, int32_t e, int32_t last) {
  auto at = [&](int32_t i) { return c[std::min(i, last)]; };
  if (p < 2) return at(e);
  const int32_t m = p / 2;
  if (p % 2 == 1) return at(2 * m + e);
  return static_cast<uint8_t>((at(2 * m + e) + at(2 * m - 2 + e) + 1) >> 1);
}

// Pairs `from` .. width/2 - 1 of row e of a YUY2 row pair from interleaved chroma rows.
inline void InterleavedRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t width, int32_t e,
                           int32_t from = 0) {
  const int32_t last = width / 2 - 1;
  for (int32_t p = from; p < width / 2; ++p) {
    uint8_t* d = dst + 4 * p;
    d[0] = y[2 * p];
    d[1] = InterleavedChroma(u, p, e, last);
    d[2] = y[2 * p + 1];
    d[3] = InterleavedChroma(v, p, e, last);
  }
}

// Byte order of an RGB output pixel: its size and the offsets of R, G and B (a 4-byte pixel has 0 in
// its remaining byte).
struct RgbOut {
  int32_t bytes, r, g, b;
};
inline constexpr RgbOut kXrgbOut{4, 1, 2, 3};
inline constexpr RgbOut kBgrOut{3, 2, 1, 0};
inline constexpr RgbOut kRgbOut{3, 0, 1, 2};

// Pixels `from` .. width - 1 of one RGB row (chroma per pixel pair) by the given matrix.
using MatrixFn = void (*)(int32_t, int32_t, int32_t, uint8_t*, uint8_t*, uint8_t*);
inline void RgbRow(const RgbOut& L, MatrixFn matrix, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                   int32_t width, int32_t from = 0) {
  for (int32_t x = from; x < width; ++x) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(x) * L.bytes;
    if (L.bytes == 4) d[0] = 0;
    matrix(y[x], u[x / 2], v[x / 2], d + L.r, d + L.g, d + L.b);
  }
}

}  // namespace picture
