// MMX-extension variants of the loop filter of an 8-sample block edge: an entry per orientation around
// the shared MMX core, with the extensions' signed 16-bit maximum and minimum (PMAXSW, PMINSW).
#if defined(__x86_64__)
#include <xmmintrin.h>

#include "codec/x86/loop_filter_mmx_core.h"
#include "codec/x86/loop_filter_variants.h"

namespace {

struct MmxExtMinMax {
  static __m64 Max(__m64 a, __m64 b) { return _mm_max_pi16(a, b); }
  static __m64 Min(__m64 a, __m64 b) { return _mm_min_pi16(a, b); }
};

}  // namespace

int32_t LoopFilterEdgeAMmxExt(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t,
                              int32_t outer) {
  FilterEdgeMmx<MmxExtMinMax>(q0, stride, strength, noStrong, outer, true);
  return 0;
}

int32_t LoopFilterEdgeBMmxExt(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t,
                              int32_t outer) {
  FilterEdgeMmx<MmxExtMinMax>(q0, stride, strength, noStrong, outer, false);
  return 0;
}
#endif
