// SSE2 variants of the 8x8 transforms and of the clip-and-store step. A block row is one register of
// eight 16-bit values, so the column passes work on all eight columns at once and need no transposes;
// the row passes form their dot products with pairwise multiply-adds (PMADDWD), whose 32-bit sums wrap
// exactly as the plain version's unsigned 32-bit sums do. The inverse column pass runs in 32-bit lanes
// (two registers a row) and keeps the low 16 bits of each result, as plain does; its products by the
// transform constants are floor(x * c / 65536) formed without 64-bit arithmetic.
#if defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

#include "codec/common/transform.h"
#include "codec/x86/forward_transform_parts.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m128i LoadRow(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

constexpr int32_t kInverseRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
// The same, each broadcast to four 32-bit lanes.
struct alignas(16) RounderRows {
  int32_t row[8][4];
};
constexpr RounderRows BroadcastRounders() {
  RounderRows t{};
  for (int r = 0; r < 8; ++r)
    for (int lane = 0; lane < 4; ++lane) t.row[r][lane] = kInverseRounder[r];
  return t;
}
constexpr RounderRows kInverseRounders = BroadcastRounders();

// Inverse row: tables for the pairs (x0, x2), (x4, x6), (x1, x3), (x5, x7), each broadcast to four lanes.
struct InverseRowTables {
  Words p02, p46, p13, p57;
};
constexpr InverseRowTables InverseTables(const RowSet& k) {
  return {{{k.c4, k.c2, k.c4, k.c6, k.c4, N(k.c6), k.c4, N(k.c2)}},
          {{k.c4, k.c6, N(k.c4), N(k.c2), N(k.c4), k.c2, k.c4, N(k.c6)}},
          {{k.c1, k.c3, k.c3, N(k.c7), k.c5, N(k.c1), k.c7, N(k.c5)}},
          {{k.c5, k.c7, N(k.c1), N(k.c5), k.c7, k.c3, k.c3, N(k.c1)}}};
}

template <typename T, typename F>
constexpr auto PerRow(F make) {
  struct Table {
    T row[8];
  } t{};
  for (int r = 0; r < 8; ++r) t.row[r] = make(kRowSets[r]);
  return t;
}
constexpr auto kForward = PerRow<ForwardRowTables>(ForwardTables);
constexpr auto kInverse = PerRow<InverseRowTables>(InverseTables);

// The low 16 bits of each 32-bit lane of lo (values 0..3) and hi (values 4..7), packed.
inline __m128i Low16Pack(__m128i lo, __m128i hi) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

// ---- forward transform ----

// One row's outputs from w = the 32-bit lanes (s0 s1, d0 d1, s2 s3, d2 d3) of that row.
inline __m128i ForwardRowOutputs(__m128i w, const ForwardRowTables& k) {
  const __m128i p01 = _mm_shuffle_epi32(w, 0x44), p23 = _mm_shuffle_epi32(w, 0xEE);
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p01, k.low01.Get()), _mm_madd_epi16(p23, k.low23.Get()));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p01, k.high01.Get()), _mm_madd_epi16(p23, k.high23.Get()));
  const __m128i round = _mm_set1_epi32(524288);
  // A sum shifted by 20 lies within -2048..2047, so the saturating pack keeps it as it is.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 20), _mm_srai_epi32(_mm_add_epi32(hi, round), 20));
}

// The row pass on rows r and r + 1, stored to out and out + 8. The two rows share the butterfly: words
// 0..3 of s and d are row r's s0..s3 and d0..d3, words 4..7 row r + 1's (16-bit, as plain).
inline void ForwardRowPair(__m128i x0, __m128i x1, const ForwardRowTables& k0, const ForwardRowTables& k1,
                           int16_t* out) {
  const __m128i first = _mm_unpacklo_epi64(x0, x1);
  const __m128i last = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi64(x0, x1), 0x1B), 0x1B);
  const __m128i s = _mm_add_epi16(first, last), d = _mm_sub_epi16(first, last);
  StoreRow(out, ForwardRowOutputs(_mm_unpacklo_epi32(s, d), k0));
  StoreRow(out + 8, ForwardRowOutputs(_mm_unpackhi_epi32(s, d), k1));
}

// ---- inverse transform ----

// The low 16 bits of (v >> 11), sign-extended, in each 32-bit lane: bits 11..26 of v, moved to the
// top and shifted back down arithmetically.
inline __m128i Low16Of11(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 5), 16); }

// The row pass on one row: outputs 0..3 into lo and 4..7 into hi, each the low 16 bits of the plain
// result, sign-extended to 32-bit lanes as the column pass takes them.
inline void InverseRow(__m128i x, const InverseRowTables& k, __m128i rounder, __m128i* lo, __m128i* hi) {
  // Words x0, x2, x1, x3, x4, x6, x5, x7: the 32-bit lanes are the pairs the tables expect.
  const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8);
  const __m128i p02 = _mm_shuffle_epi32(pairs, 0x00), p13 = _mm_shuffle_epi32(pairs, 0x55);
  const __m128i p46 = _mm_shuffle_epi32(pairs, 0xAA), p57 = _mm_shuffle_epi32(pairs, 0xFF);
  const __m128i a =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p02, k.p02.Get()), _mm_madd_epi16(p46, k.p46.Get())), rounder);
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(p13, k.p13.Get()), _mm_madd_epi16(p57, k.p57.Get()));
  *lo = Low16Of11(_mm_add_epi32(a, b));                              // outputs 0..3
  *hi = _mm_shuffle_epi32(Low16Of11(_mm_sub_epi32(a, b)), 0x1B);  // outputs 7..4, put in order
}

// floor(x * c / 65536) of 32-bit lanes holding 16-bit values.
inline __m128i MulHigh16(__m128i x, __m128i c) { return _mm_srai_epi32(_mm_madd_epi16(x, c), 16); }
// floor(t * c / 65536) of any 32-bit t and 0 <= c < 32768: (t >> 16) * c plus the high half of the
// product of t's unsigned low 16 bits.
inline __m128i MulHigh32(__m128i t, __m128i c) {
  return _mm_add_epi32(_mm_mulhi_epu16(t, c), _mm_madd_epi16(_mm_srai_epi32(t, 16), c));
}
// A constant for the two helpers: c in the low word of every lane, 0 in the high word.
inline __m128i LaneConstant(int32_t c) { return _mm_set1_epi32(c & 0xFFFF); }

// The column pass on four columns, x[r] holding row r's values in 32-bit lanes.
void InverseColumns4(__m128i x[8]) {
  const __m128i k13036 = LaneConstant(13036), kMinus21746 = LaneConstant(-21746);
  const __m128i k23170 = LaneConstant(23170), k27146 = LaneConstant(27146);
  const __m128i tp17 = _mm_add_epi32(x[1], MulHigh16(x[7], k13036));
  const __m128i tm17 = _mm_sub_epi32(MulHigh16(x[1], k13036), x[7]);
  const __m128i tp35 = _mm_add_epi32(_mm_add_epi32(x[3], x[5]), MulHigh16(x[5], kMinus21746));
  const __m128i tm35 = _mm_sub_epi32(_mm_add_epi32(x[3], MulHigh16(x[3], kMinus21746)), x[5]);
  const __m128i b0 = _mm_add_epi32(tp17, tp35), b3 = _mm_sub_epi32(tm17, tm35);
  const __m128i t1 = _mm_sub_epi32(tp17, tp35), t2 = _mm_add_epi32(tm17, tm35);
  const __m128i b1 = _mm_slli_epi32(MulHigh32(_mm_add_epi32(t1, t2), k23170), 1);
  const __m128i b2 = _mm_slli_epi32(MulHigh32(_mm_sub_epi32(t1, t2), k23170), 1);
  const __m128i tp26 = _mm_add_epi32(x[2], MulHigh16(x[6], k27146));
  const __m128i tm26 = _mm_sub_epi32(MulHigh16(x[2], k27146), x[6]);
  const __m128i tp04 = _mm_add_epi32(x[0], x[4]), tm04 = _mm_sub_epi32(x[0], x[4]);
  const __m128i a0 = _mm_add_epi32(tp04, tp26), a3 = _mm_sub_epi32(tp04, tp26);
  const __m128i a1 = _mm_add_epi32(tm04, tm26), a2 = _mm_sub_epi32(tm04, tm26);
  x[0] = _mm_srai_epi32(_mm_add_epi32(a0, b0), 6);
  x[1] = _mm_srai_epi32(_mm_add_epi32(a1, b1), 6);
  x[2] = _mm_srai_epi32(_mm_add_epi32(a2, b2), 6);
  x[3] = _mm_srai_epi32(_mm_add_epi32(a3, b3), 6);
  x[4] = _mm_srai_epi32(_mm_sub_epi32(a3, b3), 6);
  x[5] = _mm_srai_epi32(_mm_sub_epi32(a2, b2), 6);
  x[6] = _mm_srai_epi32(_mm_sub_epi32(a1, b1), 6);
  x[7] = _mm_srai_epi32(_mm_sub_epi32(a0, b0), 6);
}

// The inverse core on the rows in x (coefficients, weighted or not), into dst.
void InverseCore(const __m128i in[8], int16_t* dst) {
  __m128i lo[8], hi[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i rounder = _mm_load_si128(reinterpret_cast<const __m128i*>(kInverseRounders.row[r]));
    InverseRow(in[r], kInverse.row[r], rounder, &lo[r], &hi[r]);
  }
  InverseColumns4(lo);
  InverseColumns4(hi);
  for (int r = 0; r < 8; ++r) StoreRow(dst + 8 * r, Low16Pack(lo[r], hi[r]));
}

// Low 16 bits of (x * W) >> 15 for the eight values of row r: bits 15..30 of the 32-bit product, from
// its high and low halves. The DC weight (32768) leaves in[0] as it is.
__m128i WeightRow(__m128i x, int r) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gIdctWeights + 8 * r));
  const __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, w), 1), _mm_srli_epi16(_mm_mullo_epi16(x, w), 15));
  return r == 0 ? _mm_insert_epi16(v, _mm_extract_epi16(x, 0), 0) : v;
}

// Keeps the first ten scan positions (raster 0, 1, 2, 3, 8, 9, 10, 16, 17, 24).
alignas(16) constexpr int16_t kFirstTenMask[32] = {
    -1, -1, -1, -1, 0, 0, 0, 0,  //
    -1, -1, -1, 0,  0, 0, 0, 0,  //
    -1, -1, 0,  0,  0, 0, 0, 0,  //
    -1, 0,  0,  0,  0, 0, 0, 0,
};

}  // namespace

void Fdct8x8Sse2(const int16_t* src, int16_t* dst) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = LoadRow(src + 8 * r);
  ForwardColumns(x);
  for (int r = 0; r < 8; r += 2) ForwardRowPair(x[r], x[r + 1], kForward.row[r], kForward.row[r + 1], dst + 8 * r);
}

void Idct8x8Sse2(const int16_t* src, int16_t* dst) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = WeightRow(LoadRow(src + 8 * r), r);
  InverseCore(x, dst);
}

void Idct8x8SparseSse2(const int16_t* src, int16_t* dst) {
  __m128i x[8];
  for (int r = 0; r < 4; ++r) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstTenMask + 8 * r));
    x[r] = WeightRow(_mm_and_si128(LoadRow(src + 8 * r), mask), r);
  }
  for (int r = 4; r < 8; ++r) x[r] = _mm_setzero_si128();
  InverseCore(x, dst);
}

void Idct8x8UnweightedSse2(const int16_t* src, int16_t* dst) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = LoadRow(src + 8 * r);
  InverseCore(x, dst);
}

void ClipStore8x8Sse2(const int16_t* coeffs, uint8_t* dst, int32_t stride) {
  for (int r = 0; r < 8; r += 2) {
    const __m128i bytes = _mm_packus_epi16(LoadRow(coeffs + 8 * r), LoadRow(coeffs + 8 * r + 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(r) * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(r + 1) * stride),
                     _mm_unpackhi_epi64(bytes, bytes));
  }
}
#endif
