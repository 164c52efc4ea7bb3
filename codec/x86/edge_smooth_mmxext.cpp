// MMX-extension variants of the edge smoothing. Across a horizontal edge the four columns are four
// 16-bit lanes, filtered down rows -3..2 in order; across a vertical edge four rows at a time are
// transposed into lanes (columns -5..4 of each), filtered along columns -4..3 in order and transposed
// back. Each result feeds the next sample and the far tap is always the sample as it was before the
// call. The stride is used with its three low bits cleared (the callers' strides are multiples of 8).
#if defined(__x86_64__)
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/x86/edge_smooth_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

// Bytes 0..7 of four rows as eight columns: column k (4 bytes, rows 0..3) in half k % 2 of out[k / 2].
inline void TransposeRows4(const __m64 rows[4], __m64 out[4]) {
  const __m64 t0 = _mm_unpacklo_pi8(rows[0], rows[1]), t1 = _mm_unpackhi_pi8(rows[0], rows[1]);
  const __m64 t2 = _mm_unpacklo_pi8(rows[2], rows[3]), t3 = _mm_unpackhi_pi8(rows[2], rows[3]);
  out[0] = _mm_unpacklo_pi16(t0, t2);
  out[1] = _mm_unpackhi_pi16(t0, t2);
  out[2] = _mm_unpacklo_pi16(t1, t3);
  out[3] = _mm_unpackhi_pi16(t1, t3);
}

inline __m64 Column(const __m64 pairs[4], int k) {
  const __m64 zero = _mm_setzero_si64();
  return (k & 1) ? _mm_unpackhi_pi8(pairs[k / 2], zero) : _mm_unpacklo_pi8(pairs[k / 2], zero);
}

}  // namespace

// Rows 0..7 in two groups of four; columns -5..2 come from an 8-byte load at column -5, columns 3 and 4
// from bytes 6 and 7 of a load at column -3.
void SmoothVerticalEdgeMmxExt(uint8_t* p, int32_t stride) {
  const ptrdiff_t s = stride & ~7;
  const __m64 one = _mm_set1_pi16(1);
  #pragma GCC unroll 2
  for (int group = 0; group < 8; group += 4) {
    __m64 left[4], right[4], a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      const uint8_t* row = p + (group + i) * s;
      left[i] = Load8(row - 5);
      right[i] = Load8(row - 3);
    }
    TransposeRows4(left, a);
    TransposeRows4(right, b);
    // column(c) for c = -5..4.
    auto column = [&](int c) { return c <= 2 ? Column(a, c + 5) : Column(b, c + 3); };
    __m64 y = column(-5);
    __m64 next = column(-4);
    __m64 out[8];
    #pragma GCC unroll 8
    for (int c = -4; c <= 3; ++c) {
      const __m64 current = next;
      next = column(c + 1);
      y = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(y, _mm_slli_pi16(current, 1)), _mm_add_pi16(next, one)), 2);
      out[c + 4] = y;
    }
    // Columns -4..3 back into rows: pairs of columns packed, then interleaved to rows.
    const __m64 v0 = _mm_packs_pu16(out[0], out[1]), v1 = _mm_packs_pu16(out[2], out[3]);
    const __m64 v2 = _mm_packs_pu16(out[4], out[5]), v3 = _mm_packs_pu16(out[6], out[7]);
    const __m64 w0 = _mm_unpacklo_pi8(v0, v1), w1 = _mm_unpackhi_pi8(v0, v1);
    const __m64 w2 = _mm_unpacklo_pi8(v2, v3), w3 = _mm_unpackhi_pi8(v2, v3);
    const __m64 x0 = _mm_unpacklo_pi8(w0, w1), x1 = _mm_unpackhi_pi8(w0, w1);
    const __m64 x2 = _mm_unpacklo_pi8(w2, w3), x3 = _mm_unpackhi_pi8(w2, w3);
    const __m64 rows[4] = {_mm_unpacklo_pi32(x0, x2), _mm_unpackhi_pi32(x0, x2), _mm_unpacklo_pi32(x1, x3),
                           _mm_unpackhi_pi32(x1, x3)};
    for (int i = 0; i < 4; ++i) Store8(p + (group + i) * s - 4, rows[i]);
  }
  _mm_empty();
}

void SmoothHorizontalEdgeMmxExt(uint8_t* p, int32_t stride) {
  const ptrdiff_t s = stride & ~7;
  const __m64 one = _mm_set1_pi16(1);
  __m64 y = Load4Wide(p - 4 * s);
  __m64 below = Load4Wide(p - 3 * s);
  #pragma GCC unroll 6
  for (int k = -3; k <= 2; ++k) {
    const __m64 current = below;
    below = Load4Wide(p + (k + 1) * s);
    const __m64 sum = _mm_add_pi16(_mm_add_pi16(y, _mm_slli_pi16(current, 1)), _mm_add_pi16(below, one));
    y = _mm_srli_pi16(sum, 2);
    const int32_t bytes = _mm_cvtsi64_si32(_mm_packs_pu16(y, y));
    std::memcpy(p + k * s, &bytes, 4);
  }
  _mm_empty();
}
#endif
