// The parts of the forward 8x8 transform that its SSE2 and AVX2 forms share: the row constants, the
// multiply-add tables of a row and the column pass on eight 128-bit rows. Everything here has internal
// linkage (the unnamed namespace), so each file gets its own copy built with that file's instruction
// set: the AVX2 file's copy can never be the one an SSE2 caller reaches.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstdint>

namespace {

// Eight 16-bit values, a word table of the pairwise multiply-adds.
struct alignas(16) Words {
  int16_t w[8];
  __m128i Get() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(w)); }
};

struct RowSet {
  int16_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowSet kSetA{16384, 21407, 8867, 22725, 19266, 12873, 4520};
constexpr RowSet kSetB{22725, 29692, 12299, 31521, 26722, 17855, 6270};
constexpr RowSet kSetC{21407, 27969, 11585, 29692, 25172, 16819, 5906};
constexpr RowSet kSetD{19266, 25172, 10426, 26722, 22654, 15137, 5315};
constexpr RowSet kRowSets[8] = {kSetA, kSetB, kSetC, kSetD, kSetA, kSetD, kSetC, kSetB};
constexpr int16_t N(int16_t v) { return static_cast<int16_t>(-v); }

// Forward row: the multiply-add tables of the pair words (s0, s1, d0, d1, s0, s1, d0, d1) and
// (s2, s3, d2, d3, s2, s3, d2, d3), where s0..s3 are s07, s16, s25, s34 and d0..d3 d07 .. d34. Lane j
// of low01 plus low23 is output j (0..3), of high01 plus high23 output 4 + j.
struct ForwardRowTables {
  Words low01, low23, high01, high23;
};
constexpr ForwardRowTables ForwardTables(const RowSet& k) {
  return {{{k.c4, k.c4, k.c1, k.c3, k.c2, k.c6, k.c3, N(k.c7)}},
          {{k.c4, k.c4, k.c5, k.c7, N(k.c6), N(k.c2), N(k.c1), N(k.c5)}},
          {{k.c4, N(k.c4), k.c5, N(k.c1), k.c6, N(k.c2), k.c7, N(k.c5)}},
          {{N(k.c4), k.c4, k.c7, k.c3, k.c2, N(k.c6), k.c3, N(k.c1)}}};
}

// The column pass on the eight rows in x, in place (16-bit arithmetic, as the plain version).
void ForwardColumns(__m128i x[8]) {
  const __m128i k27146 = _mm_set1_epi16(27146);
  const __m128i k13036 = _mm_set1_epi16(13036), kMinus21746 = _mm_set1_epi16(-21746);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i t0 = _mm_slli_epi16(_mm_add_epi16(x[0], x[7]), 3);
  const __m128i t7 = _mm_slli_epi16(_mm_sub_epi16(x[0], x[7]), 3);
  const __m128i t1 = _mm_slli_epi16(_mm_add_epi16(x[1], x[6]), 3);
  const __m128i t6 = _mm_slli_epi16(_mm_sub_epi16(x[1], x[6]), 4);
  const __m128i t2 = _mm_slli_epi16(_mm_add_epi16(x[2], x[5]), 3);
  const __m128i t5 = _mm_slli_epi16(_mm_sub_epi16(x[2], x[5]), 4);
  const __m128i t3 = _mm_slli_epi16(_mm_add_epi16(x[3], x[4]), 3);
  const __m128i t4 = _mm_slli_epi16(_mm_sub_epi16(x[3], x[4]), 3);
  const __m128i tp03 = _mm_add_epi16(t0, t3), tm03 = _mm_sub_epi16(t0, t3);
  const __m128i tp12 = _mm_add_epi16(t1, t2), tm12 = _mm_sub_epi16(t1, t2);
  x[0] = _mm_add_epi16(tp03, tp12);
  x[4] = _mm_sub_epi16(tp03, tp12);
  x[2] = _mm_or_si128(_mm_add_epi16(tm03, _mm_mulhi_epi16(tm12, k27146)), one);
  x[6] = _mm_or_si128(_mm_sub_epi16(_mm_mulhi_epi16(tm03, k27146), tm12), one);
  // (t6 + t5) and (t6 - t5) take 17 bits: their products by 23170 are multiply-adds of the pair.
  const __m128i lo65 = _mm_unpacklo_epi16(t6, t5), hi65 = _mm_unpackhi_epi16(t6, t5);
  const __m128i plus = _mm_set1_epi32(23170 | (23170 << 16)), minus = _mm_set1_epi32(23170 | (-23170 << 16));
  const __m128i tp65 = _mm_or_si128(_mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo65, plus), 16),
                                                    _mm_srai_epi32(_mm_madd_epi16(hi65, plus), 16)), one);
  const __m128i tm65 = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo65, minus), 16),
                                       _mm_srai_epi32(_mm_madd_epi16(hi65, minus), 16));
  const __m128i tp765 = _mm_add_epi16(t7, tp65), tm765 = _mm_sub_epi16(t7, tp65);
  const __m128i tp465 = _mm_add_epi16(t4, tm65), tm465 = _mm_sub_epi16(t4, tm65);
  x[1] = _mm_or_si128(_mm_add_epi16(tp765, _mm_mulhi_epi16(tp465, k13036)), one);
  x[7] = _mm_sub_epi16(_mm_mulhi_epi16(tp765, k13036), tp465);
  x[5] = _mm_add_epi16(_mm_add_epi16(tm465, tm765), _mm_mulhi_epi16(tm765, kMinus21746));
  x[3] = _mm_sub_epi16(_mm_sub_epi16(tm765, tm465), _mm_mulhi_epi16(tm465, kMinus21746));
}

}  // namespace
#endif
