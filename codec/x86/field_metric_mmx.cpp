// MMX forms of the field split and merge and the squared-error sum behind Psnr, eight pixels a step
// in 16-bit lanes; columns past the last multiple of eight go one at a time. Each function clears the
// MMX state before it returns. Built without SSE2 (the MMX registers), so nothing here returns a
// float: PsnrMmx (psnr_mmx.cpp) turns the sum into decibels in ordinary code.
#if defined(__x86_64__)
#include <mmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/x86/transform_variants.h"

namespace {

inline __m64 Load(const void* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(void* p, __m64 v) { std::memcpy(p, &v, sizeof v); }

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Steps of eight pixels whose squares a 32-bit lane can hold: four squares of at most 65025 a lane
// each step, 4096 steps stay below 2^31.
constexpr int64_t kStepsPerFlush = 4096;

}  // namespace

void FieldSplitMmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * (height / 2);
  const __m64 zero = _mm_setzero_si64();
  const __m64 one = _mm_set1_pi16(1);
  const __m64 flip = _mm_set1_pi8(static_cast<char>(0x80));
  ptrdiff_t i = 0;
  for (; i + 8 <= half; i += 8) {
    const __m64 t = Load(src + i), b = Load(src + i + half);
    const __m64 tLo = _mm_unpacklo_pi8(t, zero), tHi = _mm_unpackhi_pi8(t, zero);
    const __m64 bLo = _mm_unpacklo_pi8(b, zero), bHi = _mm_unpackhi_pi8(b, zero);
    const __m64 meanLo = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(tLo, bLo), one), 1);
    const __m64 meanHi = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(tHi, bHi), one), 1);
    Store(dst + i, _mm_packs_pu16(meanLo, meanHi));
    // (t - b) >> 1 lies in -128..127: the signed pack is exact, and flipping the top bit subtracts 128
    // modulo 256.
    const __m64 halfLo = _mm_srai_pi16(_mm_sub_pi16(tLo, bLo), 1);
    const __m64 halfHi = _mm_srai_pi16(_mm_sub_pi16(tHi, bHi), 1);
    Store(dst + i + half, _mm_xor_si64(_mm_packs_pi16(halfLo, halfHi), flip));
  }
  _mm_empty();
  for (; i < half; ++i) {
    const int32_t t = src[i], b = src[i + half];
    dst[i] = static_cast<uint8_t>((t + b + 1) >> 1);
    dst[i + half] = static_cast<uint8_t>(((t - b) >> 1) - 128);
  }
}

void FieldMergeMmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height) {
  const int32_t h = height / 2;
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * h;
  const __m64 zero = _mm_setzero_si64();
  const __m64 bias = _mm_set1_pi16(128);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * width;
    uint8_t* top = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    uint8_t* bottom = dst + half + static_cast<ptrdiff_t>(y) * dstPitch;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m64 a = Load(s + x), e = Load(s + x + half);
      const __m64 aLo = _mm_unpacklo_pi8(a, zero), aHi = _mm_unpackhi_pi8(a, zero);
      const __m64 eLo = _mm_unpacklo_pi8(e, zero), eHi = _mm_unpackhi_pi8(e, zero);
      // a + e - 128 and a - e + 128 lie in -128..383; the unsigned pack clamps them to 0..255.
      Store(top + x, _mm_packs_pu16(_mm_sub_pi16(_mm_add_pi16(aLo, eLo), bias),
                                    _mm_sub_pi16(_mm_add_pi16(aHi, eHi), bias)));
      Store(bottom + x, _mm_packs_pu16(_mm_add_pi16(_mm_sub_pi16(aLo, eLo), bias),
                                       _mm_add_pi16(_mm_sub_pi16(aHi, eHi), bias)));
    }
    _mm_empty();
    for (; x < width; ++x) {
      const int32_t a = s[x], e = s[x + half];
      top[x] = static_cast<uint8_t>(Clamp255(a + e - 128));
      bottom[x] = static_cast<uint8_t>(Clamp255(a - e + 128));
    }
  }
  // Also on the way out without a row: the constants above may be loaded into MMX registers before
  // the row loop's test.
  _mm_empty();
}

int64_t SquaredErrorSumMmx(const uint8_t* a, const uint8_t* b, int64_t count) {
  const __m64 zero = _mm_setzero_si64();
  int64_t total = 0;
  int64_t i = 0;
  while (i + 8 <= count) {
    __m64 sum = zero;
    for (int64_t step = 0; step < kStepsPerFlush && i + 8 <= count; ++step, i += 8) {
      const __m64 x = Load(a + i), y = Load(b + i);
      const __m64 dLo = _mm_sub_pi16(_mm_unpacklo_pi8(x, zero), _mm_unpacklo_pi8(y, zero));
      const __m64 dHi = _mm_sub_pi16(_mm_unpackhi_pi8(x, zero), _mm_unpackhi_pi8(y, zero));
      sum = _mm_add_pi32(sum, _mm_add_pi32(_mm_madd_pi16(dLo, dLo), _mm_madd_pi16(dHi, dHi)));
    }
    total += static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
    total += static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(sum, 32)));
  }
  _mm_empty();
  for (; i < count; ++i) {
    const int32_t d = a[i] - b[i];
    total += d * d;
  }
  return total;
}

#endif  // __x86_64__
