// MMX and MMX-extension variants of the 8x8 transforms, and the inverse cores IdctPassMmx and
// IdctPassSse that they are built from. A register holds four 16-bit values (half a row) or two 32-bit
// lanes. The row passes form each pair of outputs with four pairwise multiply-adds of the row's value
// pairs against the transform matrix (sums wrap in 32 bits exactly like the plain version's); the
// inverse column pass runs in 32-bit lanes, two columns at a time, and keeps the low 16 bits, as plain
// does. IdctPassSse differs from IdctPassMmx only in forming floor(t * c / 65536) of a 32-bit t with
// the unsigned high-half multiply of the MMX extensions. Every function clears the MMX state before it
// returns.
#if defined(__x86_64__)
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "codec/common/transform.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m64 Load(const void* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(void* p, __m64 v) { std::memcpy(p, &v, sizeof v); }

struct RowSet {
  int16_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowSet kRowSets[8] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520}, {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906}, {19266, 25172, 10426, 26722, 22654, 15137, 5315},
    {16384, 21407, 8867, 22725, 19266, 12873, 4520}, {19266, 25172, 10426, 26722, 22654, 15137, 5315},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906}, {22725, 29692, 12299, 31521, 26722, 17855, 6270},
};
constexpr int32_t kInverseRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Inverse row output k is the sum over j of M[k][j] * x[j], the outputs in order a0 + b0, a1 + b1,
// a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0 (sums that wrap in 32 bits like plain's).
struct Matrix {
  int16_t m[8][8];
};
constexpr int16_t N(int16_t v) { return static_cast<int16_t>(-v); }
constexpr Matrix InverseMatrix(const RowSet& k) {
  return {{{k.c4, k.c1, k.c2, k.c3, k.c4, k.c5, k.c6, k.c7},
           {k.c4, k.c3, k.c6, N(k.c7), N(k.c4), N(k.c1), N(k.c2), N(k.c5)},
           {k.c4, k.c5, N(k.c6), N(k.c1), N(k.c4), k.c7, k.c2, k.c3},
           {k.c4, k.c7, N(k.c2), N(k.c5), k.c4, k.c3, N(k.c6), N(k.c1)},
           {k.c4, N(k.c7), N(k.c2), k.c5, k.c4, N(k.c3), N(k.c6), k.c1},
           {k.c4, N(k.c5), N(k.c6), k.c1, N(k.c4), N(k.c7), k.c2, N(k.c3)},
           {k.c4, N(k.c3), k.c6, k.c7, N(k.c4), k.c1, N(k.c2), k.c5},
           {k.c4, N(k.c1), k.c2, N(k.c3), k.c4, N(k.c5), k.c6, N(k.c7)}}};
}

// The multiply-add words of one row: for output pair p (outputs 2p, 2p + 1) and value pair q (x[2q],
// x[2q + 1]): M[2p][2q], M[2p][2q + 1], M[2p + 1][2q], M[2p + 1][2q + 1].
struct RowWords {
  int16_t w[4][4][4];
};
constexpr RowWords Arrange(const Matrix& m) {
  RowWords r{};
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) {
      r.w[p][q][0] = m.m[2 * p][2 * q];
      r.w[p][q][1] = m.m[2 * p][2 * q + 1];
      r.w[p][q][2] = m.m[2 * p + 1][2 * q];
      r.w[p][q][3] = m.m[2 * p + 1][2 * q + 1];
    }
  return r;
}
struct AllRows {
  RowWords row[8];
};
template <typename F>
constexpr AllRows MakeRows(F matrix) {
  AllRows a{};
  for (int r = 0; r < 8; ++r) a.row[r] = Arrange(matrix(kRowSets[r]));
  return a;
}

// Forward row: outputs (A0, A1), (A2, A3), (A4, A5), (A6, A7) from the pairs (s07, s16, d07, d16) and
// (s25, s34, d25, d34): the words of the two multiply-adds of each output pair.
struct ForwardPairs {
  int16_t w[4][2][4];
};
constexpr ForwardPairs ForwardPairsOf(const RowSet& k) {
  return {{{{k.c4, k.c4, k.c1, k.c3}, {k.c4, k.c4, k.c5, k.c7}},
           {{k.c2, k.c6, k.c3, N(k.c7)}, {N(k.c6), N(k.c2), N(k.c1), N(k.c5)}},
           {{k.c4, N(k.c4), k.c5, N(k.c1)}, {N(k.c4), k.c4, k.c7, k.c3}},
           {{k.c6, N(k.c2), k.c7, N(k.c5)}, {k.c2, N(k.c6), k.c3, N(k.c1)}}}};
}
struct AllForwardPairs {
  ForwardPairs row[8];
};
constexpr AllForwardPairs MakeForwardPairs() {
  AllForwardPairs a{};
  for (int r = 0; r < 8; ++r) a.row[r] = ForwardPairsOf(kRowSets[r]);
  return a;
}
constexpr AllForwardPairs kForwardPairs = MakeForwardPairs();
constexpr AllRows kInverseRows = MakeRows(InverseMatrix);

// The four 32-bit sums of a row (lanes: outputs 2p and 2p + 1) plus `rounder`.
inline void RowSums(__m64 lo, __m64 hi, const RowWords& w, int32_t rounder, __m64 out[4]) {
  const __m64 pairs[4] = {_mm_unpacklo_pi32(lo, lo), _mm_unpackhi_pi32(lo, lo), _mm_unpacklo_pi32(hi, hi),
                          _mm_unpackhi_pi32(hi, hi)};
  for (int p = 0; p < 4; ++p) {
    __m64 sum = _mm_set1_pi32(rounder);
    for (int q = 0; q < 4; ++q) sum = _mm_add_pi32(sum, _mm_madd_pi16(pairs[q], Load(w.w[p][q])));
    out[p] = sum;
  }
}

// Low 16 bits of each 32-bit lane of a and b, packed (a's two, then b's two).
inline __m64 Low16Pack(__m64 a, __m64 b) {
  return _mm_packs_pi32(_mm_srai_pi32(_mm_slli_pi32(a, 16), 16), _mm_srai_pi32(_mm_slli_pi32(b, 16), 16));
}

// floor(x * c / 65536) of lanes holding 16-bit values; c in the low word of each lane.
inline __m64 MulHigh16(__m64 x, __m64 c) { return _mm_srai_pi32(_mm_madd_pi16(x, c), 16); }

// floor(t * c / 65536) of any lane t with |t| < 2^31 - 32768 and 0 <= c < 32768. MMX: with tl the low
// word of t read as signed, t = ((t + 32768) >> 16) * 65536 + tl, and floor(tl * c / 65536) is the high
// half of the signed product. MMX extensions: (t >> 16) * c plus the unsigned high half of tl * c.
template <bool Ext>
inline __m64 MulHigh32(__m64 t, __m64 c) {
  const __m64 lowWord = _mm_set1_pi32(0xFFFF);
  if constexpr (Ext) {
    return _mm_add_pi32(_mm_mulhi_pu16(t, c), _mm_madd_pi16(_mm_srai_pi32(t, 16), c));
  } else {
    const __m64 upper = _mm_srai_pi32(_mm_add_pi32(t, _mm_set1_pi32(32768)), 16);
    return _mm_add_pi32(_mm_madd_pi16(upper, c), _mm_srai_pi32(_mm_madd_pi16(_mm_and_si64(t, lowWord), c), 16));
  }
}

// The inverse column pass on two columns, x[r] holding row r's two values in 32-bit lanes.
template <bool Ext>
void InverseColumns2(__m64 x[8]) {
  const __m64 k13036 = _mm_set1_pi32(13036), kMinus21746 = _mm_set1_pi32(-21746 & 0xFFFF);
  const __m64 k23170 = _mm_set1_pi32(23170), k27146 = _mm_set1_pi32(27146);
  const __m64 tp17 = _mm_add_pi32(x[1], MulHigh16(x[7], k13036));
  const __m64 tm17 = _mm_sub_pi32(MulHigh16(x[1], k13036), x[7]);
  const __m64 tp35 = _mm_add_pi32(_mm_add_pi32(x[3], x[5]), MulHigh16(x[5], kMinus21746));
  const __m64 tm35 = _mm_sub_pi32(_mm_add_pi32(x[3], MulHigh16(x[3], kMinus21746)), x[5]);
  const __m64 b0 = _mm_add_pi32(tp17, tp35), b3 = _mm_sub_pi32(tm17, tm35);
  const __m64 t1 = _mm_sub_pi32(tp17, tp35), t2 = _mm_add_pi32(tm17, tm35);
  const __m64 b1 = _mm_slli_pi32(MulHigh32<Ext>(_mm_add_pi32(t1, t2), k23170), 1);
  const __m64 b2 = _mm_slli_pi32(MulHigh32<Ext>(_mm_sub_pi32(t1, t2), k23170), 1);
  const __m64 tp26 = _mm_add_pi32(x[2], MulHigh16(x[6], k27146));
  const __m64 tm26 = _mm_sub_pi32(MulHigh16(x[2], k27146), x[6]);
  const __m64 tp04 = _mm_add_pi32(x[0], x[4]), tm04 = _mm_sub_pi32(x[0], x[4]);
  const __m64 a0 = _mm_add_pi32(tp04, tp26), a3 = _mm_sub_pi32(tp04, tp26);
  const __m64 a1 = _mm_add_pi32(tm04, tm26), a2 = _mm_sub_pi32(tm04, tm26);
  x[0] = _mm_srai_pi32(_mm_add_pi32(a0, b0), 6);
  x[1] = _mm_srai_pi32(_mm_add_pi32(a1, b1), 6);
  x[2] = _mm_srai_pi32(_mm_add_pi32(a2, b2), 6);
  x[3] = _mm_srai_pi32(_mm_add_pi32(a3, b3), 6);
  x[4] = _mm_srai_pi32(_mm_sub_pi32(a3, b3), 6);
  x[5] = _mm_srai_pi32(_mm_sub_pi32(a2, b2), 6);
  x[6] = _mm_srai_pi32(_mm_sub_pi32(a1, b1), 6);
  x[7] = _mm_srai_pi32(_mm_sub_pi32(a0, b0), 6);
}

// The inverse core in place, without the final clearing of the MMX state.
template <bool Ext>
void InversePass(int16_t* block) {
  // Row pass: lanes[r][p] holds outputs 2p and 2p + 1 of row r, >> 11.
  __m64 lanes[8][4];
  for (int r = 0; r < 8; ++r) {
    RowSums(Load(block + 8 * r), Load(block + 8 * r + 4), kInverseRows.row[r], kInverseRounder[r], lanes[r]);
    for (int p = 0; p < 4; ++p) lanes[r][p] = _mm_srai_pi32(_mm_slli_pi32(_mm_srai_pi32(lanes[r][p], 11), 16), 16);
  }
  // Column pass, two columns (one lane pair) at a time.
  for (int p = 0; p < 4; ++p) {
    __m64 x[8];
    for (int r = 0; r < 8; ++r) x[r] = lanes[r][p];
    InverseColumns2<Ext>(x);
    for (int r = 0; r < 8; ++r) lanes[r][p] = x[r];
  }
  for (int r = 0; r < 8; ++r) {
    Store(block + 8 * r, Low16Pack(lanes[r][0], lanes[r][1]));
    Store(block + 8 * r + 4, Low16Pack(lanes[r][2], lanes[r][3]));
  }
}

// Weighting into dst: the low 16 bits of (x * W) >> 15, bits 15..30 of the product; the DC unweighted.
// `keep` masks the input first (all ones, or the first ten scan positions).
void Weight(const int16_t* src, int16_t* dst, const int16_t* keep) {
  for (int i = 0; i < 64; i += 4) {
    const __m64 x = _mm_and_si64(Load(src + i), Load(keep + i));
    const __m64 w = Load(gIdctWeights + i);
    __m64 v = _mm_or_si64(_mm_slli_pi16(_mm_mulhi_pi16(x, w), 1), _mm_srli_pi16(_mm_mullo_pi16(x, w), 15));
    if (i == 0) {
      const __m64 dcOnly = _mm_set_pi16(0, 0, 0, -1);
      v = _mm_or_si64(_mm_andnot_si64(dcOnly, v), _mm_and_si64(dcOnly, x));
    }
    Store(dst + i, v);
  }
}

alignas(8) constexpr int16_t kAll[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(8) constexpr int16_t kFirstTen[64] = {-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0,
                                              -1, -1, 0,  0,  0, 0, 0, 0, -1, 0,  0,  0, 0, 0, 0, 0};

void ForwardColumns(__m64 x[8]) {
  const __m64 k27146 = _mm_set1_pi16(27146);
  const __m64 k13036 = _mm_set1_pi16(13036), kMinus21746 = _mm_set1_pi16(-21746);
  const __m64 one = _mm_set1_pi16(1);
  const __m64 t0 = _mm_slli_pi16(_mm_add_pi16(x[0], x[7]), 3);
  const __m64 t7 = _mm_slli_pi16(_mm_sub_pi16(x[0], x[7]), 3);
  const __m64 t1 = _mm_slli_pi16(_mm_add_pi16(x[1], x[6]), 3);
  const __m64 t6 = _mm_slli_pi16(_mm_sub_pi16(x[1], x[6]), 4);
  const __m64 t2 = _mm_slli_pi16(_mm_add_pi16(x[2], x[5]), 3);
  const __m64 t5 = _mm_slli_pi16(_mm_sub_pi16(x[2], x[5]), 4);
  const __m64 t3 = _mm_slli_pi16(_mm_add_pi16(x[3], x[4]), 3);
  const __m64 t4 = _mm_slli_pi16(_mm_sub_pi16(x[3], x[4]), 3);
  const __m64 tp03 = _mm_add_pi16(t0, t3), tm03 = _mm_sub_pi16(t0, t3);
  const __m64 tp12 = _mm_add_pi16(t1, t2), tm12 = _mm_sub_pi16(t1, t2);
  x[0] = _mm_add_pi16(tp03, tp12);
  x[4] = _mm_sub_pi16(tp03, tp12);
  x[2] = _mm_or_si64(_mm_add_pi16(tm03, _mm_mulhi_pi16(tm12, k27146)), one);
  x[6] = _mm_or_si64(_mm_sub_pi16(_mm_mulhi_pi16(tm03, k27146), tm12), one);
  // (t6 + t5) and (t6 - t5) take 17 bits: their products by 23170 are multiply-adds of the pair.
  const __m64 lo65 = _mm_unpacklo_pi16(t6, t5), hi65 = _mm_unpackhi_pi16(t6, t5);
  const __m64 plus = _mm_set1_pi32(23170 | (23170 << 16)), minus = _mm_set1_pi32(23170 | (-23170 << 16));
  const __m64 tp65 = _mm_or_si64(_mm_packs_pi32(_mm_srai_pi32(_mm_madd_pi16(lo65, plus), 16),
                                                _mm_srai_pi32(_mm_madd_pi16(hi65, plus), 16)), one);
  const __m64 tm65 = _mm_packs_pi32(_mm_srai_pi32(_mm_madd_pi16(lo65, minus), 16),
                                    _mm_srai_pi32(_mm_madd_pi16(hi65, minus), 16));
  const __m64 tp765 = _mm_add_pi16(t7, tp65), tm765 = _mm_sub_pi16(t7, tp65);
  const __m64 tp465 = _mm_add_pi16(t4, tm65), tm465 = _mm_sub_pi16(t4, tm65);
  x[1] = _mm_or_si64(_mm_add_pi16(tp765, _mm_mulhi_pi16(tp465, k13036)), one);
  x[7] = _mm_sub_pi16(_mm_mulhi_pi16(tp765, k13036), tp465);
  x[5] = _mm_add_pi16(_mm_add_pi16(tm465, tm765), _mm_mulhi_pi16(tm765, kMinus21746));
  x[3] = _mm_sub_pi16(_mm_sub_pi16(tm765, tm465), _mm_mulhi_pi16(tm465, kMinus21746));
}

template <bool Ext>
void InverseOf(const int16_t* src, int16_t* dst, const int16_t* keep) {
  if (keep != nullptr) {
    Weight(src, dst, keep);
  } else {
    for (int i = 0; i < 64; i += 4) Store(dst + i, Load(src + i));
  }
  InversePass<Ext>(dst);
  _mm_empty();
}

}  // namespace

void IdctPassMmx(int16_t* block) {
  InversePass<false>(block);
  _mm_empty();
}
void IdctPassSse(int16_t* block) {
  InversePass<true>(block);
  _mm_empty();
}

void Fdct8x8Mmx(const int16_t* src, int16_t* dst) {
  // The column pass on each half of the columns, then the rows.
  alignas(8) int16_t work[64];
  for (int half = 0; half < 8; half += 4) {
    __m64 x[8];
    for (int r = 0; r < 8; ++r) x[r] = Load(src + 8 * r + half);
    ForwardColumns(x);
    for (int r = 0; r < 8; ++r) Store(work + 8 * r + half, x[r]);
  }
  for (int r = 0; r < 8; ++r) {
    // s = x0..x3 + x7..x4 and d = x0..x3 - x7..x4 in 16 bits, as plain forms them; the words of the
    // upper half reversed by swapping its double words, then the words inside each.
    const __m64 lo = Load(work + 8 * r), hi = Load(work + 8 * r + 4);
    const __m64 swapped = _mm_or_si64(_mm_srli_si64(hi, 32), _mm_slli_si64(hi, 32));
    const __m64 rev = _mm_or_si64(_mm_srli_pi32(swapped, 16), _mm_slli_pi32(swapped, 16));
    const __m64 sums = _mm_add_pi16(lo, rev), diffs = _mm_sub_pi16(lo, rev);
    const __m64 first = _mm_unpacklo_pi32(sums, diffs), second = _mm_unpackhi_pi32(sums, diffs);
    const ForwardPairs& w = kForwardPairs.row[r];
    __m64 out[4];
    for (int p = 0; p < 4; ++p) {
      const __m64 a = _mm_add_pi32(_mm_madd_pi16(first, Load(w.w[p][0])), _mm_madd_pi16(second, Load(w.w[p][1])));
      // A shifted sum lies within -2048..2047: the saturating pack keeps it.
      out[p] = _mm_srai_pi32(_mm_add_pi32(a, _mm_set1_pi32(524288)), 20);
    }
    Store(dst + 8 * r, _mm_packs_pi32(out[0], out[1]));
    Store(dst + 8 * r + 4, _mm_packs_pi32(out[2], out[3]));
  }
  _mm_empty();
}

void Idct8x8Mmx(const int16_t* src, int16_t* dst) { InverseOf<false>(src, dst, kAll); }
void Idct8x8SparseMmx(const int16_t* src, int16_t* dst) { InverseOf<false>(src, dst, kFirstTen); }
void Idct8x8UnweightedMmx(const int16_t* src, int16_t* dst) { InverseOf<false>(src, dst, nullptr); }
void Idct8x8MmxExt(const int16_t* src, int16_t* dst) { InverseOf<true>(src, dst, kAll); }
void Idct8x8SparseMmxExt(const int16_t* src, int16_t* dst) { InverseOf<true>(src, dst, kFirstTen); }
void Idct8x8UnweightedMmxExt(const int16_t* src, int16_t* dst) { InverseOf<true>(src, dst, nullptr); }
#endif
