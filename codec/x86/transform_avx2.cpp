// AVX2 form of the forward 8x8 transform. The column pass is the SSE2 form's (one row a 128-bit
// register); the row pass, which the SSE2 form runs on one row pair at a time, runs on two row pairs at
// once: the low 128-bit lane holds rows r and r + 1, the high lane rows r + 2 and r + 3, and every
// step works within its lane with the lane's own row tables, so each output is the SSE2 form's (and the
// plain version's) value. The file is on the build's list of AVX2 files (built with -mavx2); the
// installation calls it only on a processor with AVX2 whose system saves the YMM registers.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "codec/x86/forward_transform_parts.h"
#include "codec/x86/transform_variants.h"

namespace {

// Sixteen 16-bit values: a row table of the low lane's row, then of the high lane's.
struct alignas(32) LaneWords {
  int16_t w[16];
  __m256i Get() const { return _mm256_load_si256(reinterpret_cast<const __m256i*>(w)); }
};

struct LaneRowTables {
  LaneWords low01, low23, high01, high23;
};

constexpr LaneWords Join(const Words& low, const Words& high) {
  LaneWords t{};
  for (int i = 0; i < 8; ++i) {
    t.w[i] = low.w[i];
    t.w[8 + i] = high.w[i];
  }
  return t;
}

// The tables of row `low` in the low lane and row `low + 2` in the high lane.
constexpr LaneRowTables JoinRows(int low) {
  const ForwardRowTables a = ForwardTables(kRowSets[low]), b = ForwardTables(kRowSets[low + 2]);
  return {Join(a.low01, b.low01), Join(a.low23, b.low23), Join(a.high01, b.high01), Join(a.high23, b.high23)};
}

// Rows 0/2, 1/3, 4/6 and 5/7.
constexpr LaneRowTables kLaneTables[4] = {JoinRows(0), JoinRows(1), JoinRows(4), JoinRows(5)};

// The outputs of one row in each lane from w = the 32-bit lanes (s0 s1, d0 d1, s2 s3, d2 d3) of that
// row (the SSE2 form's ForwardRowOutputs, lane by lane).
inline __m256i RowOutputs(__m256i w, const LaneRowTables& k) {
  const __m256i p01 = _mm256_shuffle_epi32(w, 0x44), p23 = _mm256_shuffle_epi32(w, 0xEE);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(p01, k.low01.Get()), _mm256_madd_epi16(p23, k.low23.Get()));
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(p01, k.high01.Get()), _mm256_madd_epi16(p23, k.high23.Get()));
  const __m256i round = _mm256_set1_epi32(524288);
  // A sum shifted by 20 lies within -2048..2047, so the saturating pack keeps it as it is.
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 20),
                            _mm256_srai_epi32(_mm256_add_epi32(hi, round), 20));
}

// The row pass on rows r .. r + 3 (x points at row r), stored to out .. out + 31.
inline void RowQuad(const __m128i* x, const LaneRowTables& k0, const LaneRowTables& k1, int16_t* out) {
  const __m256i even = _mm256_set_m128i(x[2], x[0]), odd = _mm256_set_m128i(x[3], x[1]);
  const __m256i first = _mm256_unpacklo_epi64(even, odd);
  const __m256i last = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpackhi_epi64(even, odd), 0x1B), 0x1B);
  const __m256i s = _mm256_add_epi16(first, last), d = _mm256_sub_epi16(first, last);
  const __m256i rows02 = RowOutputs(_mm256_unpacklo_epi32(s, d), k0);
  const __m256i rows13 = RowOutputs(_mm256_unpackhi_epi32(s, d), k1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(rows02, rows13, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(rows02, rows13, 0x31));
}

}  // namespace

void Fdct8x8Avx2(const int16_t* src, int16_t* dst) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * r));
  ForwardColumns(x);
  RowQuad(x, kLaneTables[0], kLaneTables[1], dst);
  RowQuad(x + 4, kLaneTables[2], kLaneTables[3], dst + 32);
}
#endif
