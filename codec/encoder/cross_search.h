// The cross search shared by the macroblock, field, 8x8 and 32x32 searches: from a centre, try the four
// neighbours at a step of 2^L half pixels, move to the best, and halve the step when nothing moves,
// down to half a pixel, within a budget of iterations shared by all levels.
#pragma once

#include <cstdint>

// An odd component moves one unit toward zero, so that the coarse levels stay on whole pixels.
inline int32_t WholePixelCentre(int32_t v) {
  if ((v & 1) == 0) return v;
  return v > 0 ? v - 1 : v + 1;
}

// tryCandidate(vx, vy) evaluates one candidate against the current best (with the caller's bias) and
// returns true when it was accepted; best(&vx, &vy) reads the current best vector; cost() its cost.
// Returns true on the early return (best cost below threshold), false when the search stopped on its
// budget or after the last level: the caller then applies its final rule.
template <typename Try, typename Best, typename Cost>
bool RunCrossSearch(int32_t budget, int32_t startLevel, int32_t threshold, Try tryCandidate, Best best,
                    Cost cost) {
  static constexpr int kDx[4] = {-1, 1, 0, 0};
  static constexpr int kDy[4] = {0, 0, -1, 1};
  int32_t level = startLevel;
  for (;;) {
    const int32_t step = int32_t{1} << level;
    int32_t cx = 0, cy = 0;
    best(&cx, &cy);
    if (level > 0) {
      cx = WholePixelCentre(cx);
      cy = WholePixelCentre(cy);
    }
    if (--budget < 0) return false;
    int last = -1;  // direction of the last accepted move of the previous iteration
    for (;;) {
      int moved = -1;
      for (int d = 0; d < 4; ++d) {
        if (last >= 0 && d == (last ^ 1)) continue;  // back where the last move came from
        if (tryCandidate(cx + kDx[d] * step, cy + kDy[d] * step)) moved = d;
      }
      if (moved < 0) break;
      if (cost() < threshold) return true;
      best(&cx, &cy);
      last = moved;
      if (--budget < 0) return false;
    }
    if (--level < 0 || budget <= 0) return false;
  }
}
