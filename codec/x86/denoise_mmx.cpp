// The MMX and MMX-extension/SSE forms of the spatial denoise filter: the plain filter's driver and
// border blocks (denoise_filter_forms.h) with vector interior blocks, gain scaling, inverse transform
// and final division. Interior blocks form S1 and Sw with 16-bit additions and multiply-adds and Sww
// as the multiply-add of p with w*p; the gains scale four coefficients at a time in 16 bits (a*8 stays
// within 16 bits for the forward transform's coefficients, at most 2040); the inverse is IdctPassMmx or
// IdctPassSse in place. The accumulator keeps the plain version's 16-bit wrap-around. The division
// forms (2v + e) * floor(65536 / 2e) as a 32-bit multiply-add of the pairs (v, 1) and (2m, e*m), eight
// pixels at a time, and saturates to 0..255. Every function clears the MMX state before it returns.
#if defined(__x86_64__)
#include <mmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/common/denoise_filter.h"
#include "codec/common/denoise_filter_forms.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m64 Load(const void* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(void* p, __m64 v) { std::memcpy(p, &v, sizeof v); }
inline int32_t LaneSum(__m64 v) {
  return static_cast<int32_t>(static_cast<uint32_t>(_mm_cvtsi64_si32(v)) +
                              static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(v, 32))));
}

void InteriorBlock(const DENOISE_JOB& job, int r, int c) {
  alignas(16) int16_t p[64];
  alignas(16) int16_t q[64];
  const __m64 zero = _mm_setzero_si64();
  __m64 s1 = zero, sw = zero, sww = zero;
  for (int y = 0; y < 8; ++y) {
    const __m64 bytes = Load(job.src + static_cast<size_t>(r - 1 + y) * job.cols + (c - 1));
    for (int h = 0; h < 2; ++h) {
      const __m64 v = h == 0 ? _mm_unpacklo_pi8(bytes, zero) : _mm_unpackhi_pi8(bytes, zero);
      const __m64 w = Load(kDenoiseWindow + 8 * y + 4 * h);
      Store(p + 8 * y + 4 * h, v);
      s1 = _mm_add_pi16(s1, v);  // at most 16 x 255 a lane
      sw = _mm_add_pi32(sw, _mm_madd_pi16(v, w));
      sww = _mm_add_pi32(sww, _mm_madd_pi16(v, _mm_mullo_pi16(v, w)));  // w * v fits 16 bits
    }
  }
  const int32_t S1 = LaneSum(_mm_madd_pi16(s1, _mm_set1_pi16(1)));
  const int32_t Sw = LaneSum(sw), Sww = LaneSum(sww);
  _mm_empty();
  const int32_t v = S1 * S1 / 4096 + (32 * Sww - S1 * Sw) / 10368;
  DenoiseShrinkBlock(job, v, p, q);
  for (int y = 0; y < 8; ++y) {
    int16_t* acc = job.work + static_cast<size_t>(r - 1 + y) * job.cols + (c - 1);
    for (int h = 0; h < 8; h += 4) {
      // The low 16 bits of w * q added with wrap-around, as plain does.
      const __m64 add = _mm_mullo_pi16(Load(kDenoiseWindow + 8 * y + h), Load(q + 8 * y + h));
      Store(acc + h, _mm_add_pi16(Load(acc + h), add));
    }
  }
  _mm_empty();
}

template <bool Ext>
void ScaleAndInverse(int16_t* coef, const int16_t* gains, int16_t* q) {
  const int16_t dc = coef[0];
  const __m64 one = _mm_set1_pi16(1);
  for (int j = 0; j < 64; j += 4) {
    const __m64 h = _mm_mulhi_pi16(_mm_slli_pi16(Load(coef + j), 3), Load(gains + j));
    Store(q + j, _mm_srai_pi16(_mm_adds_pi16(h, one), 1));
  }
  q[0] = dc;
  if constexpr (Ext) {
    IdctPassSse(q);
  } else {
    IdctPassMmx(q);
  }
}

inline uint8_t NormaliseOne(int32_t v, int32_t e) {
  const int32_t mult = 65536 / (2 * e);
  return static_cast<uint8_t>(std::clamp(((2 * v + e) * mult) >> 16, 0, 255));
}

template <bool Ext>
void NormaliseRow(const DENOISE_JOB& job, uint8_t* dst, int y, int32_t eRow, int32_t eLastCol) {
  const int16_t* acc = job.work + static_cast<size_t>(y) * job.cols;
  uint8_t* out = dst + static_cast<size_t>(y) * job.cols;
  int x = 0;
  if (eRow > 0 && eRow <= 54) {  // e * floor(65536 / 2e) then stays below 32768
    const int32_t mult = 65536 / (2 * eRow);
    const __m64 factors = _mm_set_pi16(static_cast<int16_t>(eRow * mult), static_cast<int16_t>(2 * mult),
                                       static_cast<int16_t>(eRow * mult), static_cast<int16_t>(2 * mult));
    const __m64 one = _mm_set1_pi16(1);
    for (; x + 8 <= job.cols - 1; x += 8) {
      if constexpr (Ext) _mm_prefetch(reinterpret_cast<const char*>(acc + x + 64), _MM_HINT_T0);
      __m64 words[2];
      for (int h = 0; h < 2; ++h) {
        const __m64 v = Load(acc + x + 4 * h);
        const __m64 lo = _mm_srai_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(v, one), factors), 16);
        const __m64 hi = _mm_srai_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(v, one), factors), 16);
        words[h] = _mm_packs_pi32(lo, hi);
      }
      Store(out + x, _mm_packs_pu16(words[0], words[1]));
    }
    _mm_empty();
  }
  for (; x < job.cols - 1; ++x) out[x] = NormaliseOne(acc[x], eRow);
  if (y < job.rows - 1) out[job.cols - 1] = NormaliseOne(acc[job.cols - 1], eLastCol);
}

constexpr DENOISE_FORM kMmxForm{InteriorBlock, ScaleAndInverse<false>, NormaliseRow<false>};
constexpr DENOISE_FORM kSseForm{InteriorBlock, ScaleAndInverse<true>, NormaliseRow<true>};

}  // namespace

void SpatialDenoiseMmx(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                       int32_t chroma) {
  SpatialDenoiseWithForm(kMmxForm, src, dst, rows, cols, strength, chroma);
}

void SpatialDenoiseSse(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                       int32_t chroma) {
  SpatialDenoiseWithForm(kSseForm, src, dst, rows, cols, strength, chroma);
}
#endif
