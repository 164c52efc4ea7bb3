// SSE2 variant of the deringing of an 8x8 block from its 10x10 work block. The extremes come from six
// aligned 16-byte loads (the work block starts on a 16-byte boundary) and one 8-byte load of its last
// bytes; each output row is eight 16-bit lanes built from three 8-byte loads per work row (columns
// 0..7, 1..8 and 2..9), so nothing past the 100 bytes is read. All 64 samples are written: those whose
// neighbourhood mixes the classes get the work block's interior sample, which the caller has just
// loaded from the same place, so the bytes equal the plain version's.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>

#include "codec/x86/dering_variants.h"

namespace {

inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The largest and the smallest byte of v, in every byte of the results.
inline void Extremes(__m128i hi, __m128i lo, int32_t* maxValue, int32_t* minValue) {
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
  *maxValue = _mm_cvtsi128_si32(hi) & 255;
  *minValue = _mm_cvtsi128_si32(lo) & 255;
}

// One work row as three shifted 8-sample windows in 16-bit lanes.
struct Row3 {
  __m128i left, mid, right;
};
inline Row3 LoadRow(const uint8_t* work, int r) {
  return {Load8Wide(work + 10 * r), Load8Wide(work + 10 * r + 1), Load8Wide(work + 10 * r + 2)};
}

}  // namespace

void DeringBlock8x8Sse2(const uint8_t* work, uint8_t* dst, int32_t pitch, int32_t strength) {
  __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(work));
  __m128i lo = hi;
  #pragma GCC unroll 6
  for (int i = 16; i < 96; i += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(work + i));
    hi = _mm_max_epu8(hi, v);
    lo = _mm_min_epu8(lo, v);
  }
  const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + 92));
  hi = _mm_max_epu8(hi, tail);
  lo = _mm_min_epu8(lo, _mm_unpacklo_epi64(tail, tail));
  int32_t maxValue, minValue;
  Extremes(hi, lo, &maxValue, &minValue);
  if (maxValue - minValue < strength) return;

  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(((maxValue + minValue + 1) >> 1) - 1));
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(strength >> 2));
  const __m128i seven = _mm_set1_epi16(7);
  auto high = [&](__m128i v) { return _mm_cmpgt_epi16(v, below); };
  Row3 a = LoadRow(work, 0), b = LoadRow(work, 1);
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    const Row3 c = LoadRow(work, y + 2);
    const __m128i classes[9] = {high(a.left), high(a.mid), high(a.right), high(b.left), high(b.mid),
                                high(b.right), high(c.left), high(c.mid), high(c.right)};
    __m128i all = classes[0], any = classes[0];
    for (int i = 1; i < 9; ++i) {
      all = _mm_and_si128(all, classes[i]);
      any = _mm_or_si128(any, classes[i]);
    }
    const __m128i same = _mm_or_si128(all, _mm_andnot_si128(any, _mm_set1_epi16(-1)));
    const __m128i centre = b.mid;
    const __m128i edges = _mm_add_epi16(_mm_add_epi16(a.mid, c.mid), _mm_add_epi16(b.left, b.right));
    const __m128i corners = _mm_add_epi16(_mm_add_epi16(a.left, a.right), _mm_add_epi16(c.left, c.right));
    __m128i f = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(edges, 1)),
                              _mm_add_epi16(corners, seven));
    f = _mm_srai_epi16(f, 4);
    f = _mm_max_epi16(f, _mm_sub_epi16(centre, limit));
    f = _mm_min_epi16(f, _mm_add_epi16(centre, limit));
    const __m128i out = _mm_or_si128(_mm_and_si128(same, f), _mm_andnot_si128(same, centre));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(y) * pitch), _mm_packus_epi16(out, out));
    a = b;
    b = c;
  }
}
#endif
