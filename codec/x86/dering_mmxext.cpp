// MMX-extension variant of the deringing of an 8x8 block from its 10x10 work block: the extremes from
// PMAXUB/PMINUB over 8-byte loads, then each half-row of four outputs as four 16-bit lanes built from
// 4-byte loads of the three work rows around it (PMAXSW/PMINSW for the limit). Like the SSE2 form it
// writes all 64 samples, those whose neighbourhood mixes the classes with the work block's interior
// sample, which the caller has just loaded from the same place.
#if defined(__x86_64__)
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/x86/dering_variants.h"
#include "codec/x86/motion_rows_mmx.h"

void DeringBlock8x8MmxExt(const uint8_t* work, uint8_t* dst, int32_t pitch, int32_t strength) {
  __m64 hi = Load8(work + 92), lo = hi;
  for (int i = 0; i < 96; i += 8) {
    const __m64 v = Load8(work + i);
    hi = _mm_max_pu8(hi, v);
    lo = _mm_min_pu8(lo, v);
  }
  for (int shift = 32; shift >= 8; shift /= 2) {
    hi = _mm_max_pu8(hi, _mm_srli_si64(hi, shift));
    lo = _mm_min_pu8(lo, _mm_srli_si64(lo, shift));
  }
  const int32_t maxValue = _mm_cvtsi64_si32(hi) & 255, minValue = _mm_cvtsi64_si32(lo) & 255;
  if (maxValue - minValue < strength) {
    _mm_empty();
    return;
  }
  const __m64 below = _mm_set1_pi16(static_cast<int16_t>(((maxValue + minValue + 1) >> 1) - 1));
  const __m64 limit = _mm_set1_pi16(static_cast<int16_t>(strength >> 2));
  const __m64 seven = _mm_set1_pi16(7);
  for (int y = 0; y < 8; ++y) {
    for (int half = 0; half < 8; half += 4) {
      __m64 s[9];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) s[3 * r + c] = Load4Wide(work + 10 * (y + r) + half + c);
      }
      __m64 all = _mm_cmpgt_pi16(s[0], below), any = all;
      for (int i = 1; i < 9; ++i) {
        const __m64 h = _mm_cmpgt_pi16(s[i], below);
        all = _mm_and_si64(all, h);
        any = _mm_or_si64(any, h);
      }
      const __m64 same = _mm_or_si64(all, _mm_andnot_si64(any, _mm_set1_pi16(-1)));
      const __m64 centre = s[4];
      const __m64 edges = _mm_add_pi16(_mm_add_pi16(s[1], s[7]), _mm_add_pi16(s[3], s[5]));
      const __m64 corners = _mm_add_pi16(_mm_add_pi16(s[0], s[2]), _mm_add_pi16(s[6], s[8]));
      __m64 f = _mm_add_pi16(_mm_add_pi16(_mm_slli_pi16(centre, 2), _mm_slli_pi16(edges, 1)),
                             _mm_add_pi16(corners, seven));
      f = _mm_srai_pi16(f, 4);
      f = _mm_max_pi16(f, _mm_sub_pi16(centre, limit));
      f = _mm_min_pi16(f, _mm_add_pi16(centre, limit));
      const __m64 out = _mm_or_si64(_mm_and_si64(same, f), _mm_andnot_si64(same, centre));
      const int32_t bytes = _mm_cvtsi64_si32(_mm_packs_pu16(out, out));
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * pitch + half, &bytes, 4);
    }
  }
  _mm_empty();
}
#endif
