// Plain loop filter of one 8-sample block edge. For each line p0, p1, ... are the samples before the
// edge going away from it and q0, q1, ... the samples after it; a line reaches p5 and q5 at most.
#include "codec/common/loop_filter_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Flatness threshold and correction base by strength 0..15.
constexpr int kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int kTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

inline uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Filters one line; q0 addresses the first sample after the edge, `step` is the distance between
// neighbouring samples of the line.
void FilterLine(uint8_t* q0p, ptrdiff_t step, int strength, int noStrong, int outer) {
  // The tables cover the strengths the callers pass (0..15); others read the nearest entry.
  const int index = std::clamp(strength, 0, 15);
  const int beta = kBeta[index];
  const int tc = kTc[index];
  auto P = [&](int k) -> int { return q0p[-(k + 1) * step]; };
  auto Q = [&](int k) -> int { return q0p[k * step]; };
  const int p0 = P(0), p1 = P(1), q0 = Q(0), q1 = Q(1);
  if (std::abs(q0 - q1) > beta || std::abs(p0 - p1) > beta) return;

  const int n = 11 - (strength >> 1);
  int j = 2, k = 2;
  if (n > 2) {
    const int limit = n >= 6 ? 6 : n;
    while (j < limit && std::abs(q0 - Q(j)) <= beta) ++j;
    while (k < limit && std::abs(p0 - P(k)) <= beta) ++k;
  }
  const int delta = (p1 - q1 + 4 + 4 * (q0 - p0)) >> 3;
  const int step0 = std::abs(q0 - p0);

  if (strength <= 11 && noStrong == 0 && j + k == 12 && step0 >= 2 && step0 < 3 * strength) {
    const int p2 = P(2), p3 = P(3), q2 = Q(2), q3 = Q(3);
    const int np0 = (26 * (p0 + q0 + p1) + 25 * (q1 + p2) + 64) >> 7;
    const int np1 = (26 * (np0 + p1 + p2) + 25 * (q0 + p3) + 64) >> 7;
    const int nq0 = (26 * (q0 + q1 + p0) + 25 * (p1 + q2) + 64) >> 7;
    const int nq1 = (26 * (nq0 + q1 + q2) + 25 * (p0 + q3) + 64) >> 7;
    q0p[-1 * step] = static_cast<uint8_t>(np0);
    q0p[-2 * step] = static_cast<uint8_t>(np1);
    q0p[0] = static_cast<uint8_t>(nq0);
    q0p[step] = static_cast<uint8_t>(nq1);
    if (outer != 0) {
      q0p[-3 * step] = static_cast<uint8_t>((25 * (np0 + p2) + 26 * (np1 + p2 + p3) + 64) >> 7);
      q0p[2 * step] = static_cast<uint8_t>((26 * (nq1 + q3 + q2) + 25 * (q2 + nq0) + 64) >> 7);
    }
    return;
  }

  const int m = (j + 2 * tc + k) >> 1;
  const int d = std::clamp(delta, -m, m);
  q0p[-1 * step] = Clip(p0 + d);
  q0p[0] = Clip(q0 - d);
  if (n >= 6) {
    if (k == 6) {
      const int e = std::clamp((p0 + P(2) - 2 * p1) >> 1, -tc, tc);
      q0p[-2 * step] = static_cast<uint8_t>(p1 + e);
    }
    if (j == 6) {
      const int e = std::clamp((q0 + Q(2) - 2 * q1) >> 1, -tc, tc);
      q0p[step] = static_cast<uint8_t>(q1 + e);
    }
  }
}

}  // namespace

// The vertical edge left of q0: eight rows, filtering along each row.
int LoopFilterEdgeAPlain(uint8_t* q0, int stride, int strength, int noStrong, int /*reserved*/, int outer) {
  for (int i = 0; i < 8; ++i)
    FilterLine(q0 + static_cast<ptrdiff_t>(i) * stride, 1, strength, noStrong, outer);
  return 0;
}

// The horizontal edge above q0: eight columns, filtering down each column.
int LoopFilterEdgeBPlain(uint8_t* q0, int stride, int strength, int noStrong, int /*reserved*/, int outer) {
  for (int i = 0; i < 8; ++i) FilterLine(q0 + i, stride, strength, noStrong, outer);
  return 0;
}
