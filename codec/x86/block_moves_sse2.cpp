// SSE2 variants of the residual addition, the dword copy, the packed-block copies and stores and the
// intra DC: two 8-byte plane rows per 16-byte register (MOVQ and MOVHPS at any address), the packed
// side in whole 16-byte units.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/x86/block_move_variants.h"

namespace {

inline __m128i LoadLow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreLow(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void StoreHigh(uint8_t* p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v)); }
inline __m128i LoadUnaligned(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreUnaligned(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The 8-byte rows at p and p + stride in one register (the first in the low half).
inline __m128i LoadRowPair(const uint8_t* p, ptrdiff_t stride) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(LoadLow(p)), reinterpret_cast<const double*>(p + stride)));
}
inline void StoreRowPair(uint8_t* p, ptrdiff_t stride, __m128i rows) {
  StoreLow(p, rows);
  StoreHigh(p + stride, rows);
}

// Eight rows of eight bytes from a plane (row step `from`) to another (row step `to`), one MOVQ each
// way a row: joining two rows in a register and splitting them again costs more than it saves when
// neither side is packed.
inline void MoveRows8(const uint8_t* src, ptrdiff_t from, uint8_t* dst, ptrdiff_t to) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) StoreLow(dst + r * to, LoadLow(src + r * from));
}

}  // namespace

// Two rows per step: each residual row is one aligned 16-byte unit (the residual block starts on a
// 16-byte boundary); saturating 16-bit add, saturating pack; the stride is used unchanged.
void AddResidualClip8x8Sse2(const int16_t* residual, uint8_t* pixels, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    uint8_t* first = pixels + static_cast<ptrdiff_t>(r) * stride;
    uint8_t* second = first + stride;
    const __m128i a = _mm_adds_epi16(_mm_unpacklo_epi8(LoadLow(first), zero),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(residual + 8 * r)));
    const __m128i b = _mm_adds_epi16(_mm_unpacklo_epi8(LoadLow(second), zero),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(residual + 8 * r + 8)));
    const __m128i packed = _mm_packus_epi16(a, b);
    StoreLow(first, packed);
    StoreLow(second, _mm_unpackhi_epi64(packed, packed));
  }
}

// A packed 8x8 block into the plane; rows step by the stride rounded down to a multiple of 4.
void Store8x8Sse2(const uint8_t* src, uint8_t* dst, int32_t stride) {
  const ptrdiff_t step = stride & ~3;
  #pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) StoreRowPair(dst + r * step, step, LoadUnaligned(src + 8 * r));
}

// A plane block into a packed 8x8 block.
void Copy8x8Sse2(const uint8_t* src, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) StoreUnaligned(dst + 8 * r, LoadRowPair(src + r * static_cast<ptrdiff_t>(stride), stride));
}

// The interior of a 10x10 work block (rows 10 bytes apart, from row 1 column 1) into the plane.
void CopyFromWorkSse2(const uint8_t* work, uint8_t* dst, int32_t stride) { MoveRows8(work + 11, 10, dst, stride); }

// The DC is summed in 16-bit lanes (exact while the sum of the 64 values fits 16 bits, which sample
// values and every value the callers pass do), then subtracted from all values.
int32_t IntraDcValueSse2(const int16_t* src, int16_t* dst, int32_t noNeighbour) {
  __m128i v[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) v[i] = LoadUnaligned(src + 8 * i);
  int32_t dc = 128;
  if (noNeighbour == 0) {
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(v[0], v[1]), _mm_add_epi16(v[2], v[3])),
                                _mm_add_epi16(_mm_add_epi16(v[4], v[5]), _mm_add_epi16(v[6], v[7])));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    const int16_t total = static_cast<int16_t>(_mm_cvtsi128_si32(sum));
    dc = ((total + 31) >> 6) - 3;
  }
  const __m128i m = _mm_set1_epi16(static_cast<int16_t>(dc));
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) StoreUnaligned(dst + 8 * i, _mm_sub_epi16(v[i], m));
  return dc;
}

// Both addresses 16-byte aligned: 64-byte chunks of aligned 16-byte moves, then the remaining bytes one
// by one; otherwise a general memory copy. A count that is not a positive multiple of 4 copies
// nothing, as in the plain version.
void CopyDwordsSse2(const void* src, void* dst, int32_t count) {
  if (count <= 0 || (count & 3) != 0) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 15) != 0) {
    std::memcpy(d, s, static_cast<size_t>(count));
    return;
  }
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    #pragma GCC unroll 4
    for (int k = 0; k < 64; k += 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(d + i + k),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + k)));
    }
  }
  for (; i < count; ++i) d[i] = s[i];
}
#endif
