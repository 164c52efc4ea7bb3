// SSE2 forms of the field split and merge, sixteen pixels a step; columns past the last multiple of
// sixteen go one at a time.
//   - split: the mean (t + b + 1) >> 1 is PAVGB of the two rows; ((t - b) >> 1) - 128 modulo 256 is
//     PAVGB of t and 255 - b, which is (t - b + 256) >> 1 = ((t - b) >> 1) + 128, the same modulo 256;
//   - merge: a + e - 128 and a - e + 128 in 16-bit lanes, packed to bytes with unsigned saturation
//     (the clamp to 0..255).
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>

#include "codec/x86/transform_variants.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

void FieldSplitSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * (height / 2);
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  ptrdiff_t i = 0;
  for (; i + 16 <= half; i += 16) {
    const __m128i t = Load(src + i), b = Load(src + i + half);
    Store(dst + i, _mm_avg_epu8(t, b));
    Store(dst + i + half, _mm_avg_epu8(t, _mm_xor_si128(b, ones)));
  }
  for (; i < half; ++i) {
    const int32_t t = src[i], b = src[i + half];
    dst[i] = static_cast<uint8_t>((t + b + 1) >> 1);
    dst[i + half] = static_cast<uint8_t>(((t - b) >> 1) - 128);
  }
}

void FieldMergeSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height) {
  const int32_t h = height / 2;
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * h;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * width;
    uint8_t* top = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    uint8_t* bottom = dst + half + static_cast<ptrdiff_t>(y) * dstPitch;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m128i a = Load(s + x), e = Load(s + x + half);
      const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
      const __m128i eLo = _mm_unpacklo_epi8(e, zero), eHi = _mm_unpackhi_epi8(e, zero);
      Store(top + x, _mm_packus_epi16(_mm_sub_epi16(_mm_add_epi16(aLo, eLo), bias),
                                      _mm_sub_epi16(_mm_add_epi16(aHi, eHi), bias)));
      Store(bottom + x, _mm_packus_epi16(_mm_add_epi16(_mm_sub_epi16(aLo, eLo), bias),
                                         _mm_add_epi16(_mm_sub_epi16(aHi, eHi), bias)));
    }
    for (; x < width; ++x) {
      const int32_t a = s[x], e = s[x + half];
      top[x] = static_cast<uint8_t>(Clamp255(a + e - 128));
      bottom[x] = static_cast<uint8_t>(Clamp255(a - e + 128));
    }
  }
}
#endif
