// SSE variants of the two macroblock loads: aligned 16-byte moves (MOVAPS). The source macroblock and
// the packed destination are both 16-byte aligned.
#if defined(__x86_64__)
#include <xmmintrin.h>

#include <cstddef>

#include "codec/x86/motion_search_variants.h"

namespace {

template <int Rows>
void LoadRowsSse(const uint8_t* src, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 16
  for (int y = 0; y < Rows; ++y) {
    const __m128 row = _mm_load_ps(reinterpret_cast<const float*>(src + static_cast<ptrdiff_t>(y) * stride));
    _mm_store_ps(reinterpret_cast<float*>(dst + 16 * y), row);
  }
}

}  // namespace

void Load16x16Sse(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsSse<16>(s, d, ss); }
void Load16xNSse(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsSse<8>(s, d, ss); }
#endif
