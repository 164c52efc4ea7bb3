// SSE2 variants of the residual addition and of the dword copy.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/simd/block_move_variants.h"

namespace {

inline __m128i LoadLow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreLow(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// Two rows per step: each residual row is one aligned 16-byte unit (the residual block starts on a
// 16-byte boundary); saturating 16-bit add, saturating pack; the stride is used unchanged.
void AddResidualClip8x8Sse2(uint8_t* pixels, const int16_t* residual, int32_t stride) {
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

// Both addresses 16-byte aligned: 64-byte chunks of aligned 16-byte moves, then the remaining bytes one
// by one; otherwise a general memory copy. A count that is not a positive multiple of 4 copies
// nothing, as in the plain version.
void CopyDwordsSse2(void* dst, const void* src, int32_t count) {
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
