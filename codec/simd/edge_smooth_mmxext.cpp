// MMX-extension variant of the smoothing across a horizontal edge: the four columns are four 16-bit
// lanes, filtered down rows -3..2 in order, each result feeding the next row and the lower tap always
// the row as it was before the call. The stride is used with its three low bits cleared (the callers'
// strides are multiples of 8).
#if defined(__x86_64__)
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/simd/edge_smooth_variants.h"

namespace {

inline __m64 Load4Wide(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_pi8(_mm_cvtsi32_si64(v), _mm_setzero_si64());
}

}  // namespace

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
