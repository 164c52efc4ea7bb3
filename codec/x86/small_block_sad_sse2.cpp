// SSE2 variants of the packed small-block kernels: whole 16-byte rows read from 16-byte aligned packed
// blocks (MOVDQA), PSADBW for the sums.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "codec/x86/block_kernel_variants.h"

namespace {

inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreAligned(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline int32_t SumHalves(__m128i acc) { return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))); }
inline int32_t RowSad(const uint8_t* block, int r, int s) {
  return SumHalves(_mm_sad_epu8(LoadAligned(block + 16 * r), LoadAligned(block + 16 * s)));
}

}  // namespace

int32_t Sad8x8PackedSse2(const uint8_t* a, const uint8_t* b) {
  __m128i acc = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int i = 0; i < 64; i += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(LoadAligned(a + i), LoadAligned(b + i)));
  return SumHalves(acc);
}

// S = sum(a) - sum(b), both exact from PSADBW against zero; every byte of a then loses
// m = ((S >> 7) + 1) >> 1 modulo 256. The rows of a stay in registers between the two passes.
void MatchMean256Sse2(const uint8_t* b, uint8_t* a) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rows[16];
  __m128i sumA0 = zero, sumA1 = zero, sumB0 = zero, sumB1 = zero;
  #pragma GCC unroll 16
  for (int i = 0; i < 16; i += 2) {
    rows[i] = LoadAligned(a + 16 * i);
    rows[i + 1] = LoadAligned(a + 16 * i + 16);
    sumA0 = _mm_add_epi64(sumA0, _mm_sad_epu8(rows[i], zero));
    sumA1 = _mm_add_epi64(sumA1, _mm_sad_epu8(rows[i + 1], zero));
    sumB0 = _mm_add_epi64(sumB0, _mm_sad_epu8(LoadAligned(b + 16 * i), zero));
    sumB1 = _mm_add_epi64(sumB1, _mm_sad_epu8(LoadAligned(b + 16 * i + 16), zero));
  }
  const __m128i difference = _mm_sub_epi64(_mm_add_epi64(sumA0, sumA1), _mm_add_epi64(sumB0, sumB1));
  const int32_t sum = SumHalves(difference);
  const __m128i m = _mm_set1_epi8(static_cast<char>(((sum >> 7) + 1) >> 1));
  #pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) StoreAligned(a + 16 * i, _mm_sub_epi8(rows[i], m));
}

// 1 when the rows of the same field (r, r + 2) differ less than neighbouring rows (r, r + 1).
int32_t InterlaceTest16x16Sse2(const uint8_t* block) {
  int32_t sameField = 0, neighbours = 0;
  #pragma GCC unroll 4
  for (int r = 0; r < 16; r += 4) {
    sameField += RowSad(block, r, r + 2) + RowSad(block, r + 1, r + 3);
    neighbours += RowSad(block, r, r + 1) + RowSad(block, r + 2, r + 3);
  }
  return sameField < neighbours ? 1 : 0;
}
#endif
