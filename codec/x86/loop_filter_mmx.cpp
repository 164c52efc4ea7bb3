// MMX variants of the loop filter of an 8-sample block edge: one routine serves both orientations, an
// orientation argument choosing rows or columns. MMX lacks the signed 16-bit maximum and minimum; they
// are a compare and a select.
#if defined(__x86_64__)
#include "codec/x86/loop_filter_mmx_core.h"
#include "codec/x86/loop_filter_variants.h"

namespace {

struct MmxMinMax {
  static __m64 Max(__m64 a, __m64 b) { return SelectMmx(_mm_cmpgt_pi16(a, b), a, b); }
  static __m64 Min(__m64 a, __m64 b) { return SelectMmx(_mm_cmpgt_pi16(a, b), b, a); }
};

}  // namespace

void LoopFilterEdgeMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t outer,
                       bool vertical) {
  FilterEdgeMmx<MmxMinMax>(q0, stride, strength, noStrong, outer, vertical);
}

int32_t LoopFilterEdgeAMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t, int32_t outer) {
  LoopFilterEdgeMmx(q0, stride, strength, noStrong, outer, true);
  return 0;
}

int32_t LoopFilterEdgeBMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t, int32_t outer) {
  LoopFilterEdgeMmx(q0, stride, strength, noStrong, outer, false);
  return 0;
}
#endif
