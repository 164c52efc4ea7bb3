#include "codec/encoder/average_search.h"

#include "codec/common/codec_kernels.h"

namespace {

struct Pair {
  int32_t ax, ay, bx, by;
};

struct PairSearch {
  const uint8_t* previous;
  const uint8_t* older;
  int32_t w, h, x, y, g;
  const uint8_t* current;
  uint8_t* first;   // previous picture's block
  uint8_t* second;  // older picture's block
  Pair best;
  int32_t bestCost;

  bool Build(const uint8_t* picture, uint8_t* buffer, int32_t vx, int32_t vy) const {
    return InterpolateCandidate16x16(w, h, picture, buffer, x, y, vx, vy) == 0;
  }
  int32_t Cost(const Pair& p) const {
    if (!Build(previous, first, p.ax, p.ay) || !Build(older, second, p.bx, p.by)) return kNoCandidateCost;
    return gCodecKernels.Sad16x16Avg(current, first, second);
  }
  bool Take(const Pair& p, int32_t cost) {
    if (cost < kNoCandidateCost && static_cast<int64_t>(cost) + g < bestCost) {
      best = p;
      bestCost = cost;
      return true;
    }
    return false;
  }
  bool Try(const Pair& p) { return Take(p, Cost(p)); }

  // Refines one vector of the best pair at half-pel steps with the other block fixed in its buffer.
  // Returns the number of improving iterations (at most maxIterations).
  int32_t Refine(bool moveOlder, int32_t maxIterations) {
    static constexpr int kDx[4] = {-1, 1, 0, 0};
    static constexpr int kDy[4] = {0, 0, -1, 1};
    int32_t improving = 0;
    int last = -1;
    while (improving < maxIterations) {
      const int32_t cx = moveOlder ? best.bx : best.ax;
      const int32_t cy = moveOlder ? best.by : best.ay;
      int moved = -1;
      for (int d = 0; d < 4; ++d) {
        if (last >= 0 && d == (last ^ 1)) continue;
        const int32_t vx = cx + kDx[d], vy = cy + kDy[d];
        Pair p = best;
        int32_t cost = kNoCandidateCost;
        if (moveOlder) {
          p.bx = vx;
          p.by = vy;
          if (Build(older, second, vx, vy)) cost = gCodecKernels.Sad16x16Avg(current, first, second);
        } else {
          p.ax = vx;
          p.ay = vy;
          if (Build(previous, first, vx, vy)) cost = gCodecKernels.Sad16x16Avg(current, first, second);
        }
        if (Take(p, cost)) moved = d;
      }
      if (moved < 0) break;
      last = moved;
      ++improving;
    }
    return improving;
  }
};

}  // namespace

int32_t InterpolateCandidate16x16(int32_t w, int32_t h, const uint8_t* picture, uint8_t* buffer, int32_t x,
                                  int32_t y, int32_t vx, int32_t vy) {
  const int32_t hx = vx & 1, hy = vy & 1;
  const int32_t x0 = x + (vx >> 1) - 2048, y0 = y + (vy >> 1) - 2048;
  if (x0 < -24 || x0 > w + 8 || y0 < -24 || y0 > h + 8) return 1;
  const uint8_t* p = picture + static_cast<int64_t>(y0 + hy) * w + (x0 + hx);
  gPhaseInterp16x16[3 - (hx + 2 * hy)](p, buffer, w, 16);
  return 0;
}

int32_t SearchAveragePair(const uint8_t* previousPicture, const uint8_t* olderPicture, int32_t w, int32_t h,
                          const MACROBLOCK_INFO* record, const uint8_t* currentBlock, uint8_t* predictionBuffers,
                          int32_t x, int32_t y, int32_t* ax, int32_t* ay, int32_t* bx, int32_t* by, int32_t g) {
  PairSearch s{previousPicture, olderPicture, w, h, x, y, g, currentBlock, predictionBuffers,
               predictionBuffers + 256, Pair{*ax, *ay, *bx, *by}, 0};
  // The pair as given, without bias.
  s.bestCost = s.Cost(s.best);
  // Zero motion in both pictures.
  if (s.best.ax != kZeroMotion || s.best.ay != kZeroMotion || s.best.bx != kZeroMotion ||
      s.best.by != kZeroMotion) {
    s.Try(Pair{kZeroMotion, kZeroMotion, kZeroMotion, kZeroMotion});
  }
  // Neighbours (read across band boundaries); a missing one stands for the current pair.
  const int32_t perRow = w >> 3;
  const Pair here = s.best;
  Pair left = here, upper = here;
  if (x > 0) {
    const MACROBLOCK_INFO& r = record[-2];
    left = Pair{r.vec16X, r.vec16Y, r.vec2X, r.vec2Y};
  }
  if (y > 0) {
    const MACROBLOCK_INFO& r = record[-2 * perRow];
    upper = Pair{r.vec16X, r.vec16Y, r.vec2X, r.vec2Y};
  }
  const int32_t mx = (left.ax + upper.ax) >> 1, my = (left.ay + upper.ay) >> 1;
  const int32_t nx = (left.bx + upper.bx) >> 1, ny = (left.by + upper.by) >> 1;
  // The neighbours' mean pair, the upper and the left pair, then each of them for one picture with
  // the best vector kept for the other.
  s.Try(Pair{mx, my, nx, ny});
  s.Try(upper);
  s.Try(left);
  s.Try(Pair{mx, my, s.best.bx, s.best.by});
  s.Try(Pair{s.best.ax, s.best.ay, nx, ny});
  s.Try(Pair{upper.ax, upper.ay, s.best.bx, s.best.by});
  s.Try(Pair{s.best.ax, s.best.ay, upper.bx, upper.by});
  s.Try(Pair{left.ax, left.ay, s.best.bx, s.best.by});
  s.Try(Pair{s.best.ax, s.best.ay, left.bx, left.by});
  // One picture at zero motion.
  if (s.best.bx != kZeroMotion || s.best.by != kZeroMotion) {
    s.Try(Pair{s.best.ax, s.best.ay, kZeroMotion, kZeroMotion});
  }
  if (s.best.ax != kZeroMotion || s.best.ay != kZeroMotion) {
    s.Try(Pair{kZeroMotion, kZeroMotion, s.best.bx, s.best.by});
  }
  // Alternating half-pel refinement of B and A within a shared budget.
  int32_t budget = 64;
  for (;;) {
    if (!s.Build(previousPicture, s.first, s.best.ax, s.best.ay)) break;
    int32_t k = 0;
    if (budget > 4) k = s.Refine(true, budget - 4);
    const int32_t rest = budget - 2 - k;
    if (rest < 0) break;
    if (!s.Build(olderPicture, s.second, s.best.bx, s.best.by)) break;
    const int32_t k2 = s.Refine(false, rest + 1);
    budget = rest - k2;
    if (k + k2 == 0 || budget <= 0) break;
  }
  // The best pair found goes back to the caller.
  *ax = s.best.ax;
  *ay = s.best.ay;
  *bx = s.best.bx;
  *by = s.best.by;
  return s.bestCost;
}
