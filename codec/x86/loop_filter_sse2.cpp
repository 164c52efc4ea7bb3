// SSE2 variants of the loop filter of an 8-sample block edge: the eight lines of the edge are the eight
// 16-bit lanes of each register, every decision of the plain filter a lane mask. One core serves both
// orientations; the horizontal edge reads its lines as rows of 8 bytes, the vertical edge transposes
// the 8 rows around it (16 bytes each, columns -8..7) as bytes and interleaves p2..q2 back into rows.
// Only p2..q2 of each line are written, with the plain version's values (unchanged samples are written
// back unchanged). The weighted sums of the strong filter reach at most 26 * 765 + 25 * 510 + 64 =
// 32704 and fit the signed lanes.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/x86/loop_filter_variants.h"

namespace {

constexpr int kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int kTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

// The samples of the eight lines: p[k] and q[k], k = 0..5, in 16-bit lanes.
struct EdgeLines {
  __m128i p[6], q[6];
};

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
// (weights . samples + 64) >> 7 for the two weights of the strong filter.
inline __m128i Strong(__m128i sum26, __m128i sum25) {
  const __m128i w =
      _mm_add_epi16(_mm_mullo_epi16(sum26, _mm_set1_epi16(26)), _mm_mullo_epi16(sum25, _mm_set1_epi16(25)));
  return _mm_srai_epi16(_mm_add_epi16(w, _mm_set1_epi16(64)), 7);
}

// Filters the lines in place: on return p[0..2] and q[0..2] hold what the plain filter leaves, except
// that p0 and q0 may lie outside 0..255 (the byte packing of the callers saturates them as the plain
// filter clips them). Returns false, leaving the lines as they were, when no line is filtered.
bool FilterLines(EdgeLines& l, int strength, int noStrong, int outer) {
  const int index = std::clamp(strength, 0, 15);
  const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(kBeta[index]));
  const int tcValue = kTc[index];
  const __m128i tc = _mm_set1_epi16(static_cast<int16_t>(tcValue));
  const __m128i p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], q0 = l.q[0], q1 = l.q[1], q2 = l.q[2];
  auto within = [&](__m128i a, __m128i b) {
    return _mm_cmpgt_epi16(_mm_add_epi16(beta, _mm_set1_epi16(1)), Abs16(_mm_sub_epi16(a, b)));
  };
  const __m128i filtered = _mm_and_si128(within(q0, q1), within(p0, p1));
  if (_mm_movemask_epi8(filtered) == 0) return false;

  // j and k: 2 plus the number of samples beyond q1 (p1), in a row, within beta of q0 (p0).
  const int n = 11 - (strength >> 1);
  const int limit = n >= 6 ? 6 : n;
  __m128i j = _mm_set1_epi16(2), k = j;
  if (n > 2) {
    __m128i goingQ = _mm_set1_epi16(-1), goingP = goingQ;
    for (int t = 2; t < limit; ++t) {
      goingQ = _mm_and_si128(goingQ, within(q0, l.q[t]));
      goingP = _mm_and_si128(goingP, within(p0, l.p[t]));
      j = _mm_sub_epi16(j, goingQ);
      k = _mm_sub_epi16(k, goingP);
    }
  }
  const __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(p1, q1), _mm_set1_epi16(4)), _mm_slli_epi16(_mm_sub_epi16(q0, p0), 2)),
      3);
  const __m128i step0 = Abs16(_mm_sub_epi16(q0, p0));

  __m128i strong = _mm_setzero_si128();
  if (strength <= 11 && noStrong == 0) {
    strong = _mm_and_si128(_mm_cmpeq_epi16(_mm_add_epi16(j, k), _mm_set1_epi16(12)),
                           _mm_and_si128(_mm_cmpgt_epi16(step0, _mm_set1_epi16(1)),
                                         _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(3 * strength)), step0)));
    strong = _mm_and_si128(strong, filtered);
  }
  const __m128i normal = _mm_andnot_si128(strong, filtered);

  // Normal filter.
  const __m128i m =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(j, k), _mm_set1_epi16(static_cast<int16_t>(2 * tcValue))), 1);
  const __m128i d = Clamp16(delta, _mm_sub_epi16(_mm_setzero_si128(), m), m);
  const __m128i zero = _mm_setzero_si128();
  const __m128i np0 = _mm_add_epi16(p0, d);
  const __m128i nq0 = _mm_sub_epi16(q0, d);
  __m128i np1 = p1, nq1 = q1;
  if (n >= 6) {
    const __m128i minusTc = _mm_sub_epi16(zero, tc);
    const __m128i ep =
        Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p0, p2), _mm_slli_epi16(p1, 1)), 1), minusTc, tc);
    const __m128i eq =
        Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q0, q2), _mm_slli_epi16(q1, 1)), 1), minusTc, tc);
    np1 = Select(_mm_cmpeq_epi16(k, _mm_set1_epi16(6)), _mm_add_epi16(p1, ep), p1);
    nq1 = Select(_mm_cmpeq_epi16(j, _mm_set1_epi16(6)), _mm_add_epi16(q1, eq), q1);
  }
  l.p[0] = Select(normal, np0, p0);
  l.q[0] = Select(normal, nq0, q0);
  l.p[1] = Select(normal, np1, p1);
  l.q[1] = Select(normal, nq1, q1);

  // Strong filter.
  if (_mm_movemask_epi8(strong) != 0) {
    const __m128i p3 = l.p[3], q3 = l.q[3];
    const __m128i sp0 = Strong(_mm_add_epi16(_mm_add_epi16(p0, q0), p1), _mm_add_epi16(q1, p2));
    const __m128i sp1 = Strong(_mm_add_epi16(_mm_add_epi16(sp0, p1), p2), _mm_add_epi16(q0, p3));
    const __m128i sq0 = Strong(_mm_add_epi16(_mm_add_epi16(q0, q1), p0), _mm_add_epi16(p1, q2));
    const __m128i sq1 = Strong(_mm_add_epi16(_mm_add_epi16(sq0, q1), q2), _mm_add_epi16(p0, q3));
    l.p[0] = Select(strong, sp0, l.p[0]);
    l.p[1] = Select(strong, sp1, l.p[1]);
    l.q[0] = Select(strong, sq0, l.q[0]);
    l.q[1] = Select(strong, sq1, l.q[1]);
    if (outer != 0) {
      const __m128i sp2 = Strong(_mm_add_epi16(_mm_add_epi16(sp1, p2), p3), _mm_add_epi16(sp0, p2));
      const __m128i sq2 = Strong(_mm_add_epi16(_mm_add_epi16(sq1, q3), q2), _mm_add_epi16(q2, sq0));
      l.p[2] = Select(strong, sp2, p2);
      l.q[2] = Select(strong, sq2, q2);
    }
  }
  return true;
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i lanes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lanes, lanes));
}

// The eight rows of 16 bytes around a vertical edge, transposed: column c (0..15) of the rows becomes
// the eight bytes of cols[c / 2] (low half for even c, high half for odd c).
void TransposeRows(const __m128i r[8], __m128i cols[8]) {
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]), a3 = _mm_unpackhi_epi8(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]), a5 = _mm_unpackhi_epi8(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]), a7 = _mm_unpackhi_epi8(r[6], r[7]);
  // Columns 0..3 of rows 0..3 in b0, 4..7 in b1, 8..11 in b2, 12..15 in b3; rows 4..7 in b4..b7.
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi16(a1, a3), b3 = _mm_unpackhi_epi16(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi16(a4, a6), b5 = _mm_unpackhi_epi16(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
  cols[0] = _mm_unpacklo_epi32(b0, b4);
  cols[1] = _mm_unpackhi_epi32(b0, b4);
  cols[2] = _mm_unpacklo_epi32(b1, b5);
  cols[3] = _mm_unpackhi_epi32(b1, b5);
  cols[4] = _mm_unpacklo_epi32(b2, b6);
  cols[5] = _mm_unpackhi_epi32(b2, b6);
  cols[6] = _mm_unpacklo_epi32(b3, b7);
  cols[7] = _mm_unpackhi_epi32(b3, b7);
}

}  // namespace

// The vertical edge left of q0: line i is row i; columns -6..5 are read.
int32_t LoopFilterEdgeASse2(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t, int32_t outer) {
  __m128i rows[8], cols[8];
  for (int i = 0; i < 8; ++i) {
    rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + static_cast<ptrdiff_t>(i) * stride - 8));
  }
  TransposeRows(rows, cols);
  // Column 8 + t is q_t, column 7 - t is p_t.
  const __m128i zero = _mm_setzero_si128();
  auto column = [&](int c) {
    return (c & 1) ? _mm_unpackhi_epi8(cols[c / 2], zero) : _mm_unpacklo_epi8(cols[c / 2], zero);
  };
  EdgeLines l;
  for (int t = 0; t < 6; ++t) {
    l.p[t] = column(7 - t);
    l.q[t] = column(8 + t);
  }
  if (!FilterLines(l, strength, noStrong, outer)) return 0;
  // Back to rows: p2 p1 p0 q0 as one 32-bit lane per row, q1 q2 as one 16-bit lane per row.
  const __m128i p2p1 = _mm_unpacklo_epi8(_mm_packus_epi16(l.p[2], l.p[2]), _mm_packus_epi16(l.p[1], l.p[1]));
  const __m128i p0q0 = _mm_unpacklo_epi8(_mm_packus_epi16(l.p[0], l.p[0]), _mm_packus_epi16(l.q[0], l.q[0]));
  const __m128i q1q2 = _mm_unpacklo_epi8(_mm_packus_epi16(l.q[1], l.q[1]), _mm_packus_epi16(l.q[2], l.q[2]));
  const __m128i upper = _mm_unpacklo_epi16(p2p1, p0q0), lower = _mm_unpackhi_epi16(p2p1, p0q0);
  // Row i: four bytes from lane i % 4 of upper (rows 0..3) or lower (rows 4..7), two from lane i of q1q2.
#define LOOP_FILTER_STORE_ROW(i, half)                                                             \
  {                                                                                                \
    uint8_t* row = q0 + static_cast<ptrdiff_t>(i) * stride;                                        \
    const int32_t inner = _mm_cvtsi128_si32(_mm_srli_si128(half, 4 * ((i) % 4)));                 \
    const uint16_t outer2 = static_cast<uint16_t>(_mm_extract_epi16(q1q2, i));                     \
    std::memcpy(row - 3, &inner, 4);                                                               \
    std::memcpy(row + 1, &outer2, 2);                                                              \
  }
  LOOP_FILTER_STORE_ROW(0, upper)
  LOOP_FILTER_STORE_ROW(1, upper)
  LOOP_FILTER_STORE_ROW(2, upper)
  LOOP_FILTER_STORE_ROW(3, upper)
  LOOP_FILTER_STORE_ROW(4, lower)
  LOOP_FILTER_STORE_ROW(5, lower)
  LOOP_FILTER_STORE_ROW(6, lower)
  LOOP_FILTER_STORE_ROW(7, lower)
#undef LOOP_FILTER_STORE_ROW
  return 0;
}

// The horizontal edge above q0: line i is column i; rows -6..5 are read.
int32_t LoopFilterEdgeBSse2(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t, int32_t outer) {
  EdgeLines l;
  for (int t = 0; t < 6; ++t) {
    l.p[t] = Widen(Load8(q0 - static_cast<ptrdiff_t>(t + 1) * stride));
    l.q[t] = Widen(Load8(q0 + static_cast<ptrdiff_t>(t) * stride));
  }
  if (!FilterLines(l, strength, noStrong, outer)) return 0;
  for (int t = 0; t < 3; ++t) {
    Store8(q0 - static_cast<ptrdiff_t>(t + 1) * stride, l.p[t]);
    Store8(q0 + static_cast<ptrdiff_t>(t) * stride, l.q[t]);
  }
  return 0;
}
#endif
