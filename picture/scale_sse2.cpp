// SSE2 line scalers of the SSE2 scaled conversions: the ratio kernels ScaleLineHalf, ScaleLine8To5,
// ScaleLine3To2 and ScaleLine4To3 (the cubic at the fixed phases of their ratio, with fixed weights) and
// the general ResampleLineCubicSSE2 (the plain resampler's weights, no nearest-sample mode).
//
// Every kernel runs from a table of per-sample source positions and four 16-bit coefficients on the
// samples (x-1, x0, x1, x2) around the position: s = w0 D0 + w1 D1 + w2 D2 with D0 = x0 - x-1,
// D1 = x1 - x0, D2 = x2 - x1 is the same sum as -w0 x-1 + (w0 - w1) x0 + (w1 - w2) x1 + w2 x2, which
// one multiply-add per two samples computes. The result is x0 + s / 32768 rounded half away from zero,
// clipped to 0..255.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/cubic_weights.h"
#include "picture/picture_kernels.h"
#include "picture/scaler_tables.h"

namespace {

using picture::LastTable;
using picture::TableRegistry;

struct WeightTable {
  std::vector<int32_t> pos;    // per destination sample
  std::vector<int16_t> coef;   // four per destination sample
  bool vector = true;          // every coefficient fits 16 bits
  std::vector<int32_t> wide;   // four per sample, for tables whose coefficients do not fit
};

void AddSample(WeightTable* t, int32_t p, int32_t w0, int32_t w1, int32_t w2) {
  const int32_t c[4] = {-w0, w0 - w1, w1 - w2, w2};
  t->pos.push_back(p);
  for (int32_t v : c) {
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) t->vector = false;
    t->coef.push_back(static_cast<int16_t>(v));
    t->wide.push_back(v);
  }
}

uint8_t ScalarSample(const uint8_t* src, int32_t n, int32_t p, const int32_t* c) {
  const picture::Taps x = picture::TapsAt(src, p, n);
  const int32_t s = c[0] * x.xm1 + c[1] * x.x0 + c[2] * x.x1 + c[3] * x.x2;
  return picture::Clip(x.x0 + picture::RoundQ15(s));
}

// Runs a table over a row of srcLength samples into dstLength samples.
void RunTable(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength, const WeightTable& t) {
  if (dstLength <= 0 || srcLength <= 0) return;
  constexpr int32_t kMaxPadded = picture::kMaxScaledWidth * 2;
  if (!t.vector || srcLength + 4 > kMaxPadded) {
    for (int32_t i = 0; i < dstLength; ++i) dst[i] = ScalarSample(src, srcLength, t.pos[static_cast<size_t>(i)], &t.wide[4 * static_cast<size_t>(i)]);
    return;
  }
  // The row with its edge samples repeated: padded[p] .. padded[p + 3] are x-1, x0, x1, x2 of position p.
  alignas(16) uint8_t padded[kMaxPadded];
  padded[0] = src[0];
  std::memcpy(padded + 1, src, static_cast<size_t>(srcLength));
  padded[srcLength + 1] = padded[srcLength + 2] = padded[srcLength + 3] = src[srcLength - 1];
  auto tap = [&](int32_t i) {
    int32_t v;
    std::memcpy(&v, padded + std::clamp(t.pos[static_cast<size_t>(i)], 0, srcLength - 1), 4);
    return v;
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i pickX0 = _mm_set_epi16(0, 0, 1, 0, 0, 0, 1, 0);
  const __m128i half = _mm_set1_epi32(16384);
  int32_t i = 0;
  for (; i + 4 <= dstLength; i += 4) {
    const __m128i d = _mm_set_epi32(tap(i + 3), tap(i + 2), tap(i + 1), tap(i));
    const __m128i a01 = _mm_unpacklo_epi8(d, zero);
    const __m128i a23 = _mm_unpackhi_epi8(d, zero);
    const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.coef[4 * static_cast<size_t>(i)]));
    const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.coef[4 * static_cast<size_t>(i) + 8]));
    const __m128 m01 = _mm_castsi128_ps(_mm_madd_epi16(a01, c01));
    const __m128 m23 = _mm_castsi128_ps(_mm_madd_epi16(a23, c23));
    const __m128i s = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0))),
                                    _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128 x01 = _mm_castsi128_ps(_mm_madd_epi16(a01, pickX0));
    const __m128 x23 = _mm_castsi128_ps(_mm_madd_epi16(a23, pickX0));
    const __m128i x0 = _mm_castps_si128(_mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0)));
    // Round s / 32768 half away from zero: on the magnitude, then restore the sign.
    const __m128i sign = _mm_srai_epi32(s, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(s, sign), sign);
    const __m128i rounded = _mm_srli_epi32(_mm_add_epi32(magnitude, half), 15);
    const __m128i r = _mm_sub_epi32(_mm_xor_si128(rounded, sign), sign);
    const __m128i out16 = _mm_packs_epi32(_mm_add_epi32(x0, r), zero);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(out16, zero));
    std::memcpy(dst + i, &bytes, 4);
  }
  for (; i < dstLength; ++i) dst[i] = ScalarSample(src, srcLength, t.pos[static_cast<size_t>(i)], &t.wide[4 * static_cast<size_t>(i)]);
}

// A ratio kernel: every group of `groupSource` source samples gives `outputs` samples, each at a base
// sample of the group with fixed weights.
struct RatioPattern {
  int32_t groupSource;
  int32_t outputs;
  int32_t base[5];
  int32_t w[5][3];
};
constexpr RatioPattern kHalf{2, 1, {0}, {{2457, 16384, -2457}}};
constexpr RatioPattern k8To5{8, 5, {0, 1, 3, 5, 6},
                             {{2522, 8913, -1605}, {491, 30277, -1278}, {2457, 16384, -2457}, {1277, 2490, -491}, {1605, 23855, -2523}}};
constexpr RatioPattern k3To2{3, 2, {0, 1}, {{2354, 7168, -1331}, {1331, 25600, -2354}}};
constexpr RatioPattern k4To3{4, 3, {0, 1, 2}, {{1870, 4449, -860}, {2457, 16384, -2457}, {859, 28318, -1871}}};

template <const RatioPattern& P>
void RatioScale(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  if (dstLength <= 0 || srcLength <= 0) return;
  static TableRegistry<WeightTable> registry;
  thread_local LastTable<WeightTable> last;
  // Positions and weights repeat with the group, so the chroma rows (half of both lengths) run on the
  // luma rows' table.
  const bool same = last.valid && last.first == srcLength && last.second == dstLength;
  const bool halfPair = last.valid && last.first == 2 * srcLength && last.second == 2 * dstLength;
  if (!same && !halfPair) {
    last.table = registry.Get(picture::PairKey(srcLength, dstLength), [&] {
      WeightTable t;
      for (int32_t i = 0; i < dstLength; ++i) {
        const int32_t k = i % P.outputs;
        const int32_t p = std::min((i / P.outputs) * P.groupSource + P.base[k], srcLength - 1);
        AddSample(&t, p, P.w[k][0], P.w[k][1], P.w[k][2]);
      }
      return t;
    });
    last.first = srcLength, last.second = dstLength, last.valid = true;
  }
  RunTable(dst, src, dstLength, srcLength, *last.table);
}

}  // namespace

void ScaleLineHalf(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  RatioScale<kHalf>(dst, src, dstLength, srcLength);
}
void ScaleLine8To5(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  RatioScale<k8To5>(dst, src, dstLength, srcLength);
}
void ScaleLine3To2(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  RatioScale<k3To2>(dst, src, dstLength, srcLength);
}
void ScaleLine4To3(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  RatioScale<k4To3>(dst, src, dstLength, srcLength);
}

void ResampleLineCubicSSE2(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  if (dstLength <= 0 || srcLength <= 0) return;
  static TableRegistry<WeightTable> registry;
  thread_local LastTable<WeightTable> last;
  // As the plain resampler: a call for exactly half of the last pair reuses its table.
  const bool same = last.valid && last.first == srcLength && last.second == dstLength;
  const bool halfPair = last.valid && last.first == 2 * srcLength && last.second == 2 * dstLength;
  if (!same && !halfPair) {
    last.table = registry.Get(picture::PairKey(srcLength, dstLength), [&] {
      WeightTable t;
      for (int32_t i = 0; i < dstLength; ++i) {
        const picture::CubicPhase ph = picture::CubicPhaseOf(i, srcLength, dstLength);
        int32_t w0, w1, w2;
        picture::CubicWeights(ph, &w0, &w1, &w2);
        AddSample(&t, std::clamp(ph.p, 0, srcLength - 1), w0, w1, w2);
      }
      return t;
    });
    last.first = srcLength, last.second = dstLength, last.valid = true;
  }
  RunTable(dst, src, dstLength, srcLength, *last.table);
}

RatioScaleProc ChooseRatioKernel(int32_t srcWidth, int32_t dstWidth) {
  if (srcWidth == 720) return &ResampleLineCubicSSE2;
  if (srcWidth == 2 * dstWidth) return &ScaleLineHalf;
  if (5 * srcWidth == 8 * dstWidth) return &ScaleLine8To5;
  if (2 * srcWidth == 3 * dstWidth) return &ScaleLine3To2;
  if (3 * srcWidth == 4 * dstWidth) return &ScaleLine4To3;
  return &ResampleLineCubicSSE2;
}
