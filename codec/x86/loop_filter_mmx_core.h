// The loop filter of an 8-sample block edge on MMX registers, shared by the MMX and MMX-extension
// variants: the eight lines of the edge are processed as two groups of four, each line one 16-bit lane,
// every decision of the plain filter a lane mask. `Ops` supplies the signed 16-bit maximum and minimum
// (compare-and-select on MMX, PMAXSW/PMINSW with the extensions). The horizontal edge reads its lines
// as rows of 8 bytes; the vertical edge transposes the 8 rows around it (columns -8..7, two 8x8 byte
// blocks) and interleaves p2..q2 back into rows. Only p2..q2 of each line are written, with the plain
// version's values. The weighted sums of the strong filter reach at most 32704 and fit the lanes.
// Included only by the MMX-level sources; every entry clears the MMX state before it returns.
#pragma once

#include <mmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/x86/motion_rows_mmx.h"

namespace {  // internal to each MMX-level source: they are built for different instruction sets

constexpr int kLoopFilterBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int kLoopFilterTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

// The samples of four lines: p[k] and q[k], k = 0..5, in 16-bit lanes.
struct EdgeLines4 {
  __m64 p[6], q[6];
};

[[gnu::always_inline]] inline __m64 SelectMmx(__m64 mask, __m64 a, __m64 b) {
  return _mm_or_si64(_mm_and_si64(mask, a), _mm_andnot_si64(mask, b));
}

// (26 * sum26 + 25 * sum25 + 64) >> 7, the strong filter's weighted sum.
[[gnu::always_inline]] inline __m64 StrongMmx(__m64 sum26, __m64 sum25) {
  const __m64 w = _mm_add_pi16(_mm_mullo_pi16(sum26, _mm_set1_pi16(26)), _mm_mullo_pi16(sum25, _mm_set1_pi16(25)));
  return _mm_srai_pi16(_mm_add_pi16(w, _mm_set1_pi16(64)), 7);
}

// Filters four lines in place: on return p[0..2] and q[0..2] hold what the plain filter leaves, except
// that p0 and q0 may lie outside 0..255; the byte packing of the caller saturates them as the plain
// filter clips them.
template <class Ops>
void FilterLines4(EdgeLines4& l, int strength, int noStrong, int outer) {
  const int index = std::clamp(strength, 0, 15);
  const int tcValue = kLoopFilterTc[index];
  const __m64 betaPlusOne = _mm_set1_pi16(static_cast<int16_t>(kLoopFilterBeta[index] + 1));
  const __m64 zero = _mm_setzero_si64();
  const __m64 p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], q0 = l.q[0], q1 = l.q[1], q2 = l.q[2];
  auto abs16 = [&](__m64 v) { return Ops::Max(v, _mm_sub_pi16(zero, v)); };
  auto within = [&](__m64 a, __m64 b) { return _mm_cmpgt_pi16(betaPlusOne, abs16(_mm_sub_pi16(a, b))); };
  const __m64 filtered = _mm_and_si64(within(q0, q1), within(p0, p1));
  if (_mm_cvtsi64_si32(_mm_packs_pi16(filtered, filtered)) == 0) return;

  // j and k: 2 plus the number of samples beyond q1 (p1), in a row, within beta of q0 (p0).
  const int n = 11 - (strength >> 1);
  const int limit = n >= 6 ? 6 : n;
  __m64 j = _mm_set1_pi16(2), k = j;
  if (n > 2) {
    __m64 goingQ = _mm_set1_pi16(-1), goingP = goingQ;
    for (int t = 2; t < limit; ++t) {
      goingQ = _mm_and_si64(goingQ, within(q0, l.q[t]));
      goingP = _mm_and_si64(goingP, within(p0, l.p[t]));
      j = _mm_sub_pi16(j, goingQ);
      k = _mm_sub_pi16(k, goingP);
    }
  }
  const __m64 delta = _mm_srai_pi16(
      _mm_add_pi16(_mm_add_pi16(_mm_sub_pi16(p1, q1), _mm_set1_pi16(4)), _mm_slli_pi16(_mm_sub_pi16(q0, p0), 2)), 3);
  const __m64 step0 = abs16(_mm_sub_pi16(q0, p0));

  __m64 strong = zero;
  if (strength <= 11 && noStrong == 0) {
    strong = _mm_and_si64(_mm_cmpeq_pi16(_mm_add_pi16(j, k), _mm_set1_pi16(12)),
                          _mm_and_si64(_mm_cmpgt_pi16(step0, _mm_set1_pi16(1)),
                                       _mm_cmpgt_pi16(_mm_set1_pi16(static_cast<int16_t>(3 * strength)), step0)));
    strong = _mm_and_si64(strong, filtered);
  }
  const __m64 normal = _mm_andnot_si64(strong, filtered);

  // Normal filter.
  const __m64 m =
      _mm_srai_pi16(_mm_add_pi16(_mm_add_pi16(j, k), _mm_set1_pi16(static_cast<int16_t>(2 * tcValue))), 1);
  const __m64 d = Ops::Min(Ops::Max(delta, _mm_sub_pi16(zero, m)), m);
  l.p[0] = SelectMmx(normal, _mm_add_pi16(p0, d), p0);
  l.q[0] = SelectMmx(normal, _mm_sub_pi16(q0, d), q0);
  if (n >= 6) {
    const __m64 tc = _mm_set1_pi16(static_cast<int16_t>(tcValue)), minusTc = _mm_sub_pi16(zero, tc);
    const __m64 ep =
        Ops::Min(Ops::Max(_mm_srai_pi16(_mm_sub_pi16(_mm_add_pi16(p0, p2), _mm_slli_pi16(p1, 1)), 1), minusTc), tc);
    const __m64 eq =
        Ops::Min(Ops::Max(_mm_srai_pi16(_mm_sub_pi16(_mm_add_pi16(q0, q2), _mm_slli_pi16(q1, 1)), 1), minusTc), tc);
    const __m64 six = _mm_set1_pi16(6);
    l.p[1] = SelectMmx(_mm_and_si64(normal, _mm_cmpeq_pi16(k, six)), _mm_add_pi16(p1, ep), p1);
    l.q[1] = SelectMmx(_mm_and_si64(normal, _mm_cmpeq_pi16(j, six)), _mm_add_pi16(q1, eq), q1);
  }

  // Strong filter.
  if (_mm_cvtsi64_si32(_mm_packs_pi16(strong, strong)) != 0) {
    const __m64 p3 = l.p[3], q3 = l.q[3];
    const __m64 sp0 = StrongMmx(_mm_add_pi16(_mm_add_pi16(p0, q0), p1), _mm_add_pi16(q1, p2));
    const __m64 sp1 = StrongMmx(_mm_add_pi16(_mm_add_pi16(sp0, p1), p2), _mm_add_pi16(q0, p3));
    const __m64 sq0 = StrongMmx(_mm_add_pi16(_mm_add_pi16(q0, q1), p0), _mm_add_pi16(p1, q2));
    const __m64 sq1 = StrongMmx(_mm_add_pi16(_mm_add_pi16(sq0, q1), q2), _mm_add_pi16(p0, q3));
    l.p[0] = SelectMmx(strong, sp0, l.p[0]);
    l.p[1] = SelectMmx(strong, sp1, l.p[1]);
    l.q[0] = SelectMmx(strong, sq0, l.q[0]);
    l.q[1] = SelectMmx(strong, sq1, l.q[1]);
    if (outer != 0) {
      const __m64 sp2 = StrongMmx(_mm_add_pi16(_mm_add_pi16(sp1, p2), p3), _mm_add_pi16(sp0, p2));
      const __m64 sq2 = StrongMmx(_mm_add_pi16(_mm_add_pi16(sq1, q3), q2), _mm_add_pi16(q2, sq0));
      l.p[2] = SelectMmx(strong, sp2, p2);
      l.q[2] = SelectMmx(strong, sq2, q2);
    }
  }
}

// The 8x8 byte block of rows r[0..7] transposed in place: r[c] becomes column c (row i in byte i).
inline void TransposeBytes8x8(__m64 r[8]) {
  const __m64 a0 = _mm_unpacklo_pi8(r[0], r[1]), a1 = _mm_unpackhi_pi8(r[0], r[1]);
  const __m64 a2 = _mm_unpacklo_pi8(r[2], r[3]), a3 = _mm_unpackhi_pi8(r[2], r[3]);
  const __m64 a4 = _mm_unpacklo_pi8(r[4], r[5]), a5 = _mm_unpackhi_pi8(r[4], r[5]);
  const __m64 a6 = _mm_unpacklo_pi8(r[6], r[7]), a7 = _mm_unpackhi_pi8(r[6], r[7]);
  // Columns 0, 1 of rows 0..3 in b0, 2, 3 in b1, 4, 5 in b2, 6, 7 in b3; rows 4..7 in b4..b7.
  const __m64 b0 = _mm_unpacklo_pi16(a0, a2), b1 = _mm_unpackhi_pi16(a0, a2);
  const __m64 b2 = _mm_unpacklo_pi16(a1, a3), b3 = _mm_unpackhi_pi16(a1, a3);
  const __m64 b4 = _mm_unpacklo_pi16(a4, a6), b5 = _mm_unpackhi_pi16(a4, a6);
  const __m64 b6 = _mm_unpacklo_pi16(a5, a7), b7 = _mm_unpackhi_pi16(a5, a7);
  r[0] = _mm_unpacklo_pi32(b0, b4);
  r[1] = _mm_unpackhi_pi32(b0, b4);
  r[2] = _mm_unpacklo_pi32(b1, b5);
  r[3] = _mm_unpackhi_pi32(b1, b5);
  r[4] = _mm_unpacklo_pi32(b2, b6);
  r[5] = _mm_unpackhi_pi32(b2, b6);
  r[6] = _mm_unpacklo_pi32(b3, b7);
  r[7] = _mm_unpackhi_pi32(b3, b7);
}

// The loop filter of one edge: the vertical edge left of q0 (line i is row i, columns -6..5 read) or
// the horizontal edge above q0 (line i is column i, rows -6..5 read).
template <class Ops>
void FilterEdgeMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t outer, bool vertical) {
  // Eight samples of p_t and of q_t, one per line, as bytes.
  __m64 p[8], q[8];
  if (vertical) {
    for (int i = 0; i < 8; ++i) {
      const uint8_t* row = q0 + static_cast<ptrdiff_t>(i) * stride;
      p[i] = Load8(row - 8);
      q[i] = Load8(row);
    }
    TransposeBytes8x8(p);  // p[c] is column c - 8: p_t is p[7 - t]
    TransposeBytes8x8(q);
    std::reverse(p, p + 8);
  } else {
    for (int t = 0; t < 6; ++t) {
      p[t] = Load8(q0 - static_cast<ptrdiff_t>(t + 1) * stride);
      q[t] = Load8(q0 + static_cast<ptrdiff_t>(t) * stride);
    }
  }
  const __m64 zero = _mm_setzero_si64();
  EdgeLines4 low, high;
  for (int t = 0; t < 6; ++t) {
    low.p[t] = _mm_unpacklo_pi8(p[t], zero);
    low.q[t] = _mm_unpacklo_pi8(q[t], zero);
    high.p[t] = _mm_unpackhi_pi8(p[t], zero);
    high.q[t] = _mm_unpackhi_pi8(q[t], zero);
  }
  FilterLines4<Ops>(low, strength, noStrong, outer);
  FilterLines4<Ops>(high, strength, noStrong, outer);
  for (int t = 0; t < 3; ++t) {
    p[t] = _mm_packs_pu16(low.p[t], high.p[t]);
    q[t] = _mm_packs_pu16(low.q[t], high.q[t]);
  }
  if (vertical) {
    // Row i gets p2 p1 p0 q0 at columns -3..0 and q1 q2 at columns 1, 2.
    const __m64 p2p1Low = _mm_unpacklo_pi8(p[2], p[1]), p2p1High = _mm_unpackhi_pi8(p[2], p[1]);
    const __m64 p0q0Low = _mm_unpacklo_pi8(p[0], q[0]), p0q0High = _mm_unpackhi_pi8(p[0], q[0]);
    const __m64 q1q2Low = _mm_unpacklo_pi8(q[1], q[2]), q1q2High = _mm_unpackhi_pi8(q[1], q[2]);
    const __m64 inner[4] = {_mm_unpacklo_pi16(p2p1Low, p0q0Low), _mm_unpackhi_pi16(p2p1Low, p0q0Low),
                            _mm_unpacklo_pi16(p2p1High, p0q0High), _mm_unpackhi_pi16(p2p1High, p0q0High)};
    const __m64 outer2[2] = {q1q2Low, q1q2High};
    for (int i = 0; i < 8; ++i) {
      uint8_t* row = q0 + static_cast<ptrdiff_t>(i) * stride;
      const int32_t four = _mm_cvtsi64_si32(i % 2 == 0 ? inner[i / 2] : _mm_srli_si64(inner[i / 2], 32));
      const int32_t two = _mm_cvtsi64_si32(_mm_srli_si64(outer2[i / 4], 16 * (i % 4)));
      std::memcpy(row - 3, &four, 4);
      std::memcpy(row + 1, &two, 2);
    }
  } else {
    for (int t = 0; t < 3; ++t) {
      Store8(q0 - static_cast<ptrdiff_t>(t + 1) * stride, p[t]);
      Store8(q0 + static_cast<ptrdiff_t>(t) * stride, q[t]);
    }
  }
  _mm_empty();
}

}  // namespace
