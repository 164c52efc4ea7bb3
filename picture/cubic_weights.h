// Position and weights of the cubic line resampler for one destination sample, shared by the plain
// resampler and the general SSE2 kernel, and the cubic step itself.
#pragma once

#include <cstdint>

#include "picture/conversion_helpers.h"

namespace picture {

struct CubicPhase {
  int32_t p;           // source position
  int32_t t1, t2, t3;  // weights of the fraction t: trunc(t 2184), trunc(t^2 6553), trunc(t^3 10922)
};

// c = (source length - destination length) / 2; n = c + i source length; p = n / dl, t = (n mod dl) / dl.
inline CubicPhase CubicPhaseOf(int32_t i, int32_t srcLength, int32_t dstLength) {
  const int64_t c = (static_cast<int64_t>(srcLength) - dstLength) / 2;
  const int64_t n = c + static_cast<int64_t>(i) * srcLength;
  const float t = static_cast<float>(n % dstLength) / static_cast<float>(dstLength);
  return {static_cast<int32_t>(n / dstLength), static_cast<int32_t>(t * 2184.0f), static_cast<int32_t>(t * t * 6553.0f),
          static_cast<int32_t>(t * t * t * 10922.0f)};
}

// Rounds s / 32768 half away from zero.
inline int32_t RoundQ15(int32_t s) { return s >= 0 ? (s + 16384) >> 15 : -((16384 - s) >> 15); }

// The four samples around position p of a row of n samples, with the edge rules of the resampler: the
// left neighbour of sample 0 is itself, the following samples repeat the last one.
struct Taps {
  int32_t xm1, x0, x1, x2;
};
inline Taps TapsAt(const uint8_t* src, int32_t p, int32_t n) {
  if (p < 0) p = 0;
  if (p > n - 1) p = n - 1;
  Taps t;
  t.x0 = src[p];
  t.xm1 = p > 0 ? src[p - 1] : t.x0;
  t.x1 = p + 1 < n ? src[p + 1] : t.x0;
  t.x2 = p + 2 < n ? src[p + 2] : t.x1;
  return t;
}

// The cubic of the resampler with weights (w0, w1, w2) on the differences (D0, D1, D2).
inline uint8_t CubicWeighted(const Taps& x, int32_t w0, int32_t w1, int32_t w2) {
  const int32_t d0 = x.x0 - x.xm1, d1 = x.x1 - x.x0, d2 = x.x2 - x.x1;
  return Clip(x.x0 + RoundQ15(w0 * d0 + w1 * d1 + w2 * d2));
}

// The weights on (D0, D1, D2) that the terms T1, T2, T3 give.
inline void CubicWeights(const CubicPhase& ph, int32_t* w0, int32_t* w1, int32_t* w2) {
  *w0 = 7 * ph.t1 - 4 * ph.t2 + ph.t3;
  *w1 = 10 * ph.t1 + 5 * ph.t2 - 2 * ph.t3;
  *w2 = -2 * ph.t1 - ph.t2 + ph.t3;
}

}  // namespace picture
