// SSE3 variants of the motion-search kernels: the SSE2 forms with the unaligned reference rows read by
// LDDQU. Only these functions are built for SSE3 (the installation calls them only on a processor that
// reports it). (The macroblock load no longer hints the next macroblock's rows to the cache: the hint
// made it slower than the plain load.)
#if defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>

#include "codec/x86/motion_search_variants.h"

// GCC builds the shared row helpers for SSE3 here too; clang lets an SSE3 function call them as
// they are.
#if !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("sse3")
#endif
#include "codec/x86/motion_rows_sse.h"

namespace {

struct LoadDq {
  __attribute__((target("sse3"))) static __m128i Row(const uint8_t* p) {
    return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
  }
};

}  // namespace

MOTION_SEARCH_SSE_VARIANTS(Sse3, LoadDq, __attribute__((target("sse3"))))

__attribute__((target("sse3"))) void Load16x16Sse3(const uint8_t* s, uint8_t* d, int32_t ss) {
  #pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) StoreAligned(d + 16 * y, LoadDq::Row(RowAt(s, y, ss)));
}
#if !defined(__clang__)
#pragma GCC pop_options
#endif
#endif
