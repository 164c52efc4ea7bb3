#include "codec/encoder/motion_search.h"

#include <algorithm>
#include <cmath>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/encoder/average_search.h"
#include "codec/encoder/cross_search.h"
#include "codec/encoder/search_prediction.h"

namespace {

constexpr int32_t kCrossGiveUpCost16 = 12800;  // a cross search ending this high falls back to zero motion
constexpr int32_t kThresholdLimit = 1 << 20;

// The stand-in for a missing neighbour: zero motion everywhere, and two vectors so that a missing
// neighbour never suppresses the field search.
MACROBLOCK_INFO MakeSearchDefaultNeighbour() {
  MACROBLOCK_INFO r{};
  r.vecX = r.vecY = r.vec16X = r.vec16Y = r.vec32X = r.vec32Y = r.vec2X = kZeroMotion;
  r.vec64X = r.vec64Y = kZeroMotion;
  r.vec2Y = kZeroMotion + 2;
  r.cost16 = 0;
  r.twoVectors = 1;
  return r;
}

const MACROBLOCK_INFO kSearchDefaultNeighbour = MakeSearchDefaultNeighbour();

// What one macroblock's search works with.
struct MacroblockSearch {
  CODEC_CONTEXT* ctx;
  int32_t w, h;
  int32_t mbx, mby, x, y;
  int32_t t;        // candidate threshold
  int32_t budget;   // cross budget R
  MACROBLOCK_INFO* tl;
  const MACROBLOCK_INFO* left;
  const MACROBLOCK_INFO* upper;
};

// The admissibility test with its common case, no intra refresh (a plain range check), inline; the
// refresh map's walk stays in CandidateAdmissible.
[[gnu::always_inline]] inline bool Admissible(const CODEC_CONTEXT* ctx, int32_t mbX, int32_t mbY, int32_t x0,
                                              int32_t y0, int32_t hx, int32_t hy, int32_t size, int32_t fieldLow,
                                              int32_t lowerSlack) {
  if (ctx->intraRefresh == 0)
    return -24 <= x0 && x0 <= ctx->width + 8 && -24 <= fieldLow && y0 <= ctx->height + 8;
  return CandidateAdmissible(ctx, mbX, mbY, x0, y0, hx, hy, size, fieldLow, lowerSlack);
}

// SearchCost16x16 and SearchCost16x8, inline in the searches of this file (the cross search calls them
// for every candidate).
[[gnu::always_inline]] inline int32_t Cost16x16(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w,
                                                const uint8_t* currentBlock, int32_t x, int32_t y, int32_t vx,
                                                int32_t vy) {
  const int32_t hx = vx & 1, hy = vy & 1;
  const int32_t x0 = x + (vx >> 1) - 2048, y0 = y + (vy >> 1) - 2048;
  if (!Admissible(ctx, x, y, x0, y0, hx, hy, 16, y0, 8)) return kNoCandidateCost;
  const uint8_t* p = reference + static_cast<int64_t>(y0 + hy) * w + (x0 + hx);
  return gPhaseSad16x16[3 - (hx + 2 * hy)](p, currentBlock, w, 16);
}

[[gnu::always_inline]] inline int32_t Cost16x8(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w,
                                               const uint8_t* currentField, int32_t x, int32_t y, int32_t vx,
                                               int32_t vy) {
  const int32_t hx = vx & 1, hy = vy & 1;
  const int32_t x0 = x + (vx >> 1) - 2048, y0 = y + (vy >> 1) - 2048;
  if (!Admissible(ctx, x, y, x0, y0, hx, hy, 16, y0 - hy, 8)) return kNoCandidateCost;
  const uint8_t* p = reference + static_cast<int64_t>(y0 + hy) * w + (x0 + hx);
  return gPhaseSad16x8[3 - (hx + 2 * hy)](p, currentField, 2 * w, 16);
}

bool Accept16(MACROBLOCK_INFO* r, int32_t vx, int32_t vy, int32_t cost, int32_t bias) {
  if (cost < kNoCandidateCost && cost + bias < r->cost16) {
    r->vec16X = static_cast<int16_t>(vx);
    r->vec16Y = static_cast<int16_t>(vy);
    r->cost16 = cost;
    return true;
  }
  return false;
}

bool IsBest(const MACROBLOCK_INFO* r, int32_t vx, int32_t vy) {
  return vx == r->vec16X && vy == r->vec16Y && r->twoVectors == 0;
}

// Evaluates one frame candidate on `reference`; true when it was accepted.
bool Evaluate16(const MacroblockSearch& s, const uint8_t* reference, const uint8_t* current, int32_t vx,
                int32_t vy, int32_t bias) {
  if (IsBest(s.tl, vx, vy)) return false;
  const int32_t cost = Cost16x16(s.ctx, reference, s.w, current, s.x, s.y, vx, vy);
  return Accept16(s.tl, vx, vy, cost, bias);
}

// The same for a field candidate.
bool EvaluateField(const MacroblockSearch& s, const uint8_t* reference, const uint8_t* field, int32_t vx,
                   int32_t vy, int32_t bias) {
  if (IsBest(s.tl, vx, vy)) return false;
  const int32_t cost = Cost16x8(s.ctx, reference, s.w, field, s.x, s.y, vx, vy);
  return Accept16(s.tl, vx, vy, cost, bias);
}

void SetBest(MACROBLOCK_INFO* r, int32_t vx, int32_t vy, int32_t cost) {
  r->vec16X = static_cast<int16_t>(vx);
  r->vec16Y = static_cast<int16_t>(vy);
  r->cost16 = cost;
}

// Field search on the previous picture. A and B are the frame results of the previous and
// the older picture.
void SearchFields(const MacroblockSearch& s, const uint8_t* current, int32_t ax, int32_t ay, int32_t bx,
                  int32_t by, int32_t fieldPenalty) {
  CODEC_CONTEXT* ctx = s.ctx;
  MACROBLOCK_INFO* tl = s.tl;
  if (s.left->twoVectors == 0 && s.upper->twoVectors == 0 && gCodecKernels.InterlaceTest16x16(current) == 0) {
    return;
  }
  const MACROBLOCK_INFO saved = *tl;
  const uint8_t* ref = ctx->refY;
  const uint8_t* picture = ctx->inputY + static_cast<int64_t>(s.y) * s.w + s.x;
  alignas(16) uint8_t field[128];

  // Top field: rows 0, 2, ..., 14.
  gCodecKernels.Load16xN(picture, field, 2 * s.w);
  SetBest(tl, -1, -1, kNoCandidateCost);
  EvaluateField(s, ref, field, kZeroMotion, kZeroMotion, 0);
  if (tl->cost16 > s.t) EvaluateField(s, ref, field, ax, ay, s.t);
  if (tl->cost16 > s.t) EvaluateField(s, ref, field, bx, by, s.t);
  if (tl->cost16 > s.t) {
    EvaluateField(s, ref, field, PredictComponent(s.left->vec16X, s.upper->vec16X),
                  PredictComponent(s.left->vec16Y, s.upper->vec16Y), s.t);
  }
  if (tl->cost16 > s.t) CrossSearch16x8(ctx, s.budget, ref, s.w, s.h, field, tl, s.mbx, s.mby, 3, s.t);
  const int32_t topX = tl->vec16X, topY = tl->vec16Y, topCost = tl->cost16;

  // Bottom field: rows 1, 3, ..., 15; the vector (4096, 4096) reads the reference's rows 0, 2, ..., 14.
  gCodecKernels.Load16xN(picture + s.w, field, 2 * s.w);
  SetBest(tl, -1, -1, kNoCandidateCost);
  EvaluateField(s, ref, field, kZeroMotion, kZeroMotion, 0);
  if (tl->cost16 > s.t) EvaluateField(s, ref, field, bx, by, s.t);
  if (tl->cost16 > s.t) EvaluateField(s, ref, field, ax, ay, s.t);
  if (tl->cost16 > s.t) {
    EvaluateField(s, ref, field, PredictComponent(s.left->vec2X, s.upper->vec2X),
                  PredictComponent(s.left->vec2Y, s.upper->vec2Y), s.t);
  }
  if (tl->cost16 > s.t) EvaluateField(s, ref, field, topX, topY, s.t);
  if (tl->cost16 > s.t) CrossSearch16x8(ctx, s.budget, ref, s.w, s.h, field, tl, s.mbx, s.mby, 3, s.t);
  const int32_t bottomX = tl->vec16X, bottomY = tl->vec16Y, bottomCost = tl->cost16;

  if (fieldPenalty + topCost + bottomCost < saved.cost16) {
    tl->twoVectors = 1;
    tl->refSelect = 0;
    SetBest(tl, topX, topY, topCost + bottomCost);
    tl->vec2X = static_cast<int16_t>(bottomX);
    tl->vec2Y = static_cast<int16_t>(bottomY);
  } else {
    SetBest(tl, saved.vec16X, saved.vec16Y, saved.cost16);
    tl->vec2X = saved.vec2X;
    tl->vec2Y = saved.vec2Y;
    tl->twoVectors = saved.twoVectors;
    tl->refSelect = saved.refSelect;
  }
}

// The zero-motion check: the current macroblock, shifted to the mean of the co-located
// block, against that block. `current` holds the packed input block as the search loaded it (no
// search before this one writes it); the shift is made in place, as this is the last use.
void CheckZeroMotion(const MacroblockSearch& s, uint8_t* current) {
  CODEC_CONTEXT* ctx = s.ctx;
  MACROBLOCK_INFO* tl = s.tl;
  const int64_t offset = static_cast<int64_t>(s.y) * s.w + s.x;
  const uint8_t* ref = (tl->refSelect == 0 || ctx->intraRefresh != 0) ? ctx->refY : ctx->olderRefY;
  alignas(16) uint8_t colocated[256];
  gCodecKernels.Load16x16(ref + offset, colocated, s.w);
  gCodecKernels.MatchMean256(colocated, current);
  const int32_t cost = Cost16x16(ctx, ref, s.w, current, s.x, s.y, kZeroMotion, kZeroMotion);
  const int32_t bias = tl->twoVectors != 0 ? 0 : s.t;
  if (cost < kNoCandidateCost && cost + bias < tl->cost16) {
    tl->twoVectors = 0;
    SetBest(tl, kZeroMotion, kZeroMotion, cost);
  }
}

// The search on the older picture: zero motion, the neighbours' predictor (px, py), a cross search,
// the neighbours' vectors and the previous picture's result (ax, ay), each until one is good enough.
// The older picture's vector becomes (*bx, *by); it is taken over the previous picture's result (of
// cost aCost) only when it is better by more than the threshold.
void SearchOlderPicture(const MacroblockSearch& s, const uint8_t* current, int32_t px, int32_t py, int32_t ax,
                        int32_t ay, int32_t aCost, int32_t* bx, int32_t* by) {
  CODEC_CONTEXT* ctx = s.ctx;
  MACROBLOCK_INFO* tl = s.tl;
  const int32_t t = s.t;
  const uint8_t savedTwo = tl->twoVectors;
  const uint8_t* older = ctx->olderRefY;
  SetBest(tl, -1, -1, kNoCandidateCost);
  Evaluate16(s, older, current, kZeroMotion, kZeroMotion, t);
  Evaluate16(s, older, current, px, py, t);
  CrossSearch16x16(ctx, s.budget, older, s.w, s.h, current, tl, s.mbx, s.mby, 0, t);
  if (tl->cost16 > t) {
    do {
      if (Evaluate16(s, older, current, s.left->vec16X, s.left->vec16Y, t) && tl->cost16 <= t) break;
      if (Evaluate16(s, older, current, s.upper->vec16X, s.upper->vec16Y, t) && tl->cost16 <= t) break;
      Evaluate16(s, older, current, ax, ay, t);
    } while (false);
    if (tl->cost16 > t) CrossSearch16x16(ctx, s.budget, older, s.w, s.h, current, tl, s.mbx, s.mby, 0, t);
  }
  *bx = tl->vec16X;
  *by = tl->vec16Y;
  if (static_cast<int64_t>(tl->cost16) + t < aCost) {
    tl->refSelect = 1;
    tl->twoVectors = 0;
  } else {
    SetBest(tl, ax, ay, aCost);
    tl->twoVectors = savedTwo;
  }
}

void SearchMacroblock(const MacroblockSearch& s) {
  CODEC_CONTEXT* ctx = s.ctx;
  MACROBLOCK_INFO* tl = s.tl;
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  const int32_t perRow = s.w >> 3;
  const int32_t index = static_cast<int32_t>(tl - info);
  const int32_t quality = ctx->qualityHint;
  const int32_t t = s.t;
  const bool fullOlder = ctx->intraRefresh == 0 && ctx->motionSearchSetup == 0;

  // The macroblock starts as one 16x16 block with one vector; its four records lose their coded
  // flags and the three partners their second vectors.
  info[index + 1].twoVectors = 0;
  info[index + perRow].twoVectors = 0;
  info[index + perRow + 1].twoVectors = 0;
  for (int32_t k : {index, index + 1, index + perRow, index + perRow + 1}) {
    info[k].codeFlagA = 0;
    info[k].codeFlagB = 0;
  }
  tl->blockLevel = 1;
  tl->twoVectors = 0;

  if (quality < -1) {
    // No search at all.
    SetBest(tl, kZeroMotion, kZeroMotion, tl->costZero);
    tl->refSelect = 0;
  } else {
    // The search starts without a candidate, from the macroblock's input block.
    tl->refSelect = 0;
    SetBest(tl, -1, -1, kNoCandidateCost);
    alignas(16) uint8_t current[256];
    const int64_t offset = static_cast<int64_t>(s.y) * s.w + s.x;
    gCodecKernels.Load16x16(ctx->inputY + offset, current, s.w);
    const uint8_t* prev = ctx->refY;

    // Zero motion.
    Evaluate16(s, prev, current, kZeroMotion, kZeroMotion, t);
    tl->costZero = tl->cost16;
    if (tl->cost16 > t) {
      // The neighbours' predictor.
      const int32_t px = PredictComponent(s.left->vec16X, s.upper->vec16X);
      const int32_t py = PredictComponent(s.left->vec16Y, s.upper->vec16Y);
      const bool predictorTaken = Evaluate16(s, prev, current, px, py, t);

      if (quality < 0) {
        // The quick search.
        if (tl->cost16 > t) {
          const int32_t cx = tl->vec16X, cy = tl->vec16Y;
          Evaluate16(s, prev, current, tl->vecX, tl->vecY, t);
          Evaluate16(s, prev, current, cx - 4, cy, t);
          Evaluate16(s, prev, current, cx + 4, cy, t);
          Evaluate16(s, prev, current, cx, cy - 4, t);
          Evaluate16(s, prev, current, cx, cy + 4, t);
        }
      } else {
        // The full search on the previous picture: the cross search unless the predictor was taken, the
        // left and upper neighbours' vectors, the macroblock's last vector, each until one is good enough.
        do {
          if (tl->cost16 <= t) break;
          if (!predictorTaken) {
            CrossSearch16x16(ctx, 16, prev, s.w, s.h, current, tl, s.mbx, s.mby, 0, t);
            if (tl->cost16 <= t) break;
          }
          if (Evaluate16(s, prev, current, s.left->vec16X, s.left->vec16Y, t) && tl->cost16 <= t) break;
          if (Evaluate16(s, prev, current, s.upper->vec16X, s.upper->vec16Y, t) && tl->cost16 <= t) break;
          if (tl->vecX != tl->vec16X || tl->vecY != tl->vec16Y) {
            Evaluate16(s, prev, current, tl->vecX, tl->vecY, t);
            if (tl->cost16 > t) CrossSearch16x16(ctx, s.budget, prev, s.w, s.h, current, tl, s.mbx, s.mby, 3, t);
          } else {
            CrossSearch16x16(ctx, s.budget, prev, s.w, s.h, current, tl, s.mbx, s.mby, 3, t);
          }
        } while (false);

        // The previous picture's result (A), and the older picture's starting vector (B).
        const int32_t ax = tl->vec16X, ay = tl->vec16Y, aCost = tl->cost16;
        int32_t bx = tl->vec2X, by = tl->vec2Y;

        // The older picture.
        if (fullOlder) SearchOlderPicture(s, current, px, py, ax, ay, aCost, &bx, &by);

        // Field pair on the previous picture.
        if (quality != 0 && ctx->analysisEnable != 0 && tl->cost16 > t) {
          SearchFields(s, current, ax, ay, bx, by, std::min(4 * t, 256));
        }

        // Average of both pictures.
        if (fullOlder) {
          alignas(16) uint8_t predictions[512];
          int32_t pax = ax, pay = ay, pbx = bx, pby = by;
          const int32_t pairCost = SearchAveragePair(ctx->refY, ctx->olderRefY, s.w, s.h, tl, current, predictions,
                                                     s.x, s.y, &pax, &pay, &pbx, &pby, 4 * t);
          if (static_cast<int64_t>(pairCost) + 4 * t < tl->cost16) {
            tl->refSelect = 1;
            tl->twoVectors = 1;
            SetBest(tl, pax, pay, pairCost + 4 * t);
            tl->vec2X = static_cast<int16_t>(pbx);
            tl->vec2Y = static_cast<int16_t>(pby);
          }
        }

        // Zero motion after a mean shift.
        const bool average = tl->twoVectors != 0 && tl->refSelect != 0;
        if (quality != 0 && !average && tl->cost16 > t &&
            (tl->twoVectors != 0 || tl->vec16X != kZeroMotion || tl->vec16Y != kZeroMotion)) {
          CheckZeroMotion(s, current);
        }
      }
    }
    // Nothing admissible: zero motion at the zero-motion cost.
    if (tl->cost16 > 0xFFFFF) {
      SetBest(tl, kZeroMotion, kZeroMotion, tl->costZero);
      tl->refSelect = 0;
      tl->twoVectors = 0;
    }
  }

  // The chosen vector becomes the macroblock's vector (and its second one when it has one vector on
  // the previous picture) and is copied to the partner records.
  tl->vecX = tl->vec16X;
  tl->vecY = tl->vec16Y;
  if (tl->twoVectors == 0 && tl->refSelect == 0) {
    tl->vec2X = tl->vec16X;
    tl->vec2Y = tl->vec16Y;
  }
  CopyBlockInfo(ctx, index + 1, index);
  CopyBlockInfo(ctx, index + perRow, index);
  CopyBlockInfo(ctx, index + perRow + 1, index);
}

// Asks the cache for the lines the four macroblocks from luma column x on (one 64-byte line of each
// row) will read: their input rows and the previous picture's rows around them, the older picture's
// when the search uses it, and the chroma rows their prediction reads. The search reaches those lines
// first at every fourth macroblock and would otherwise wait for each of them in turn; asked for four
// macroblocks ahead, they are there when it does. Only the cache sees the requests.
void PrefetchMacroblocksAhead(const CODEC_CONTEXT* ctx, int32_t x, int32_t y) {
  const int32_t w = ctx->width;
  if (x >= w) return;
  const uint8_t* input = ctx->inputY + static_cast<int64_t>(y) * w + x;
  for (int32_t row = 0; row < 16; ++row) __builtin_prefetch(input + static_cast<int64_t>(row) * w);
  const int32_t first = std::max(y - 8, 0), end = std::min(y + 24, ctx->height);
  const bool older = ctx->intraRefresh == 0 && ctx->motionSearchSetup == 0;
  for (int32_t row = first; row < end; ++row) {
    __builtin_prefetch(ctx->refY + static_cast<int64_t>(row) * w + x);
    if (older) __builtin_prefetch(ctx->olderRefY + static_cast<int64_t>(row) * w + x);
  }
  if (ctx->searchState == 0) return;
  // The chroma rows of the previous picture the four macroblocks' predictions read (half the luma
  // width; half the luma rows in 4:2:0, all of them in 4:2:2), the 32 bytes from chroma column x / 2.
  const int32_t cw = w / 2;
  const int32_t shift = ctx->ColorSpace == 1 ? 0 : 1;
  const int32_t chromaFirst = std::max((y >> shift) - 4, 0);
  const int32_t chromaEnd = std::min(((y + 16) >> shift) + 4, ctx->height >> shift);
  for (int32_t row = chromaFirst; row < chromaEnd; ++row) {
    const int64_t at = static_cast<int64_t>(row) * cw + x / 2;
    __builtin_prefetch(ctx->refU + at);
    __builtin_prefetch(ctx->refV + at);
  }
}

}  // namespace

double MotionBudgetPerMacroblock(const CODEC_CONTEXT* ctx) {
  const int64_t macroblocks = (static_cast<int64_t>(ctx->width) * ctx->height) >> 8;
  if (ctx->kbps <= 0 || !(ctx->fps > 0.0f) || macroblocks <= 0) return 0.0;
  const float perFrame = static_cast<float>(static_cast<int64_t>(ctx->kbps) * 1024) / ctx->fps;
  return static_cast<double>(perFrame) * 0.3 / static_cast<double>(macroblocks);
}

int32_t MotionScaledThreshold(const CODEC_CONTEXT* ctx, int32_t scale) {
  const double budget = MotionBudgetPerMacroblock(ctx);
  const double value = static_cast<double>(scale) * ctx->Q;
  if (!(budget > 0.0)) return value < 0.0 ? -kThresholdLimit : kThresholdLimit;
  const double rounded = std::floor(value / budget + 0.5);
  if (!(rounded < kThresholdLimit)) return kThresholdLimit;
  if (rounded < -kThresholdLimit) return -kThresholdLimit;
  return static_cast<int32_t>(rounded);
}

int32_t MotionSearchThreshold(const CODEC_CONTEXT* ctx) {
  return std::clamp(MotionScaledThreshold(ctx, 10), 10, 128);
}

int32_t PredictComponent(int32_t a, int32_t b) {
  const int32_t d = a + b - 2 * kZeroMotion;
  return d >= 0 ? kZeroMotion + ((d + 1) >> 1) : kZeroMotion - ((1 - d) >> 1);
}

bool CandidateAdmissible(const CODEC_CONTEXT* ctx, int32_t mbX, int32_t mbY, int32_t x0, int32_t y0,
                         int32_t hx, int32_t hy, int32_t size, int32_t fieldLow, int32_t lowerSlack) {
  const int32_t w = ctx->width, h = ctx->height;
  if (ctx->intraRefresh == 0) return -24 <= x0 && x0 <= w + 8 && -24 <= fieldLow && y0 <= h + 8;
  if (x0 < 0 || x0 + hx + size - 1 >= w) return false;
  if (fieldLow < -24 || y0 + hy > h + lowerSlack) return false;
  const int32_t mbRows = h >> 4;
  const uint8_t* map = ctx->mbRefreshMap;
  if (map[(mbY >> 4) + (mbX >> 4) * mbRows] == 3) return true;
  const int32_t right = x0 + hx + size - 1;
  const int32_t bottom = y0 + hy + size - 1;
  if (right >= ctx->refreshColumnX && (fieldLow < 0 || bottom >= h)) return false;
  const int32_t firstRow = std::max(fieldLow, 0) >> 4, lastRow = std::min(bottom, h - 1) >> 4;
  for (int32_t column = x0 >> 4; column <= right >> 4; ++column) {
    for (int32_t row = firstRow; row <= lastRow; ++row) {
      if (map[row + column * mbRows] != 0) return false;
    }
  }
  return true;
}

int32_t SearchCost16x16(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w, int32_t h,
                        const uint8_t* currentBlock, int32_t x, int32_t y, int32_t vx, int32_t vy) {
  (void)h;
  return Cost16x16(ctx, reference, w, currentBlock, x, y, vx, vy);
}

int32_t SearchCost16x8(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w, int32_t h,
                       const uint8_t* currentField, int32_t x, int32_t y, int32_t vx, int32_t vy) {
  (void)h;
  return Cost16x8(ctx, reference, w, currentField, x, y, vx, vy);
}

namespace {

template <typename Cost>
int32_t CrossSearchMacroblock(CODEC_CONTEXT* ctx, int32_t budget, MACROBLOCK_INFO* record, int32_t startLevel,
                              int32_t threshold, Cost cost) {
  (void)ctx;
  auto tryCandidate = [&](int32_t vx, int32_t vy) {
    if (IsBest(record, vx, vy)) return false;
    return Accept16(record, vx, vy, cost(vx, vy), threshold);
  };
  auto best = [&](int32_t* vx, int32_t* vy) {
    *vx = record->vec16X;
    *vy = record->vec16Y;
  };
  auto bestCost = [&] { return record->cost16; };
  if (!RunCrossSearch(budget, startLevel, threshold, tryCandidate, best, bestCost) &&
      record->cost16 >= kCrossGiveUpCost16) {
    SetBest(record, kZeroMotion, kZeroMotion, record->costZero);
  }
  return 1;
}

}  // namespace

namespace {

// A candidate's cost in a cross search, with what does not change over the search read once (the
// SAD kernels are called through pointers, after which the context would otherwise be read again):
// SearchCost16x16 of the same arguments, or SearchCost16x8 with kField.
template <bool kField>
struct CrossCandidateCost {
  CrossCandidateCost(CODEC_CONTEXT* c, const uint8_t* ref, int32_t width, const uint8_t* cur, int32_t mbx,
                     int32_t mby)
      : ctx(c), reference(ref), w(width), current(cur), x(16 * mbx), y(16 * mby),
        plain(c->intraRefresh == 0), xMax(c->width + 8), yMax(c->height + 8) {}

  int32_t operator()(int32_t vx, int32_t vy) const {
    const int32_t hx = vx & 1, hy = vy & 1;
    const int32_t x0 = x + (vx >> 1) - 2048, y0 = y + (vy >> 1) - 2048;
    const int32_t fieldLow = kField ? y0 - hy : y0;
    const bool admissible = plain ? -24 <= x0 && x0 <= xMax && -24 <= fieldLow && y0 <= yMax
                                  : CandidateAdmissible(ctx, x, y, x0, y0, hx, hy, 16, fieldLow, 8);
    if (!admissible) return kNoCandidateCost;
    const uint8_t* p = reference + static_cast<int64_t>(y0 + hy) * w + (x0 + hx);
    if constexpr (kField) return gPhaseSad16x8[3 - (hx + 2 * hy)](p, current, 2 * w, 16);
    return gPhaseSad16x16[3 - (hx + 2 * hy)](p, current, w, 16);
  }

  CODEC_CONTEXT* ctx;
  const uint8_t* reference;
  int32_t w;
  const uint8_t* current;
  int32_t x, y;
  bool plain;
  int32_t xMax, yMax;
};

}  // namespace

int32_t CrossSearch16x16(CODEC_CONTEXT* ctx, int32_t budget, const uint8_t* reference, int32_t w, int32_t h,
                         const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t mbx, int32_t mby,
                         int32_t startLevel, int32_t threshold) {
  (void)h;
  return CrossSearchMacroblock(ctx, budget, record, startLevel, threshold,
                               CrossCandidateCost<false>(ctx, reference, w, currentBlock, mbx, mby));
}

int32_t CrossSearch16x8(CODEC_CONTEXT* ctx, int32_t budget, const uint8_t* reference, int32_t w, int32_t h,
                        const uint8_t* currentField, MACROBLOCK_INFO* record, int32_t mbx, int32_t mby,
                        int32_t startLevel, int32_t threshold) {
  (void)h;
  return CrossSearchMacroblock(ctx, budget, record, startLevel, threshold,
                               CrossCandidateCost<true>(ctx, reference, w, currentField, mbx, mby));
}

void CopyBlockInfo(CODEC_CONTEXT* ctx, int32_t toIndex, int32_t fromIndex) {
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  MACROBLOCK_INFO& to = info[toIndex];
  const MACROBLOCK_INFO& from = info[fromIndex];
  to.vecX = from.vecX;
  to.vecY = from.vecY;
  to.twoVectors = from.twoVectors;
  to.vec2X = from.vec2X;
  to.vec2Y = from.vec2Y;
  to.refSelect = from.refSelect;
  to.blockLevel = 0;
}

int32_t MotionSearchBandRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow) {
  const int32_t w = ctx->width, h = ctx->height;
  const int32_t columns = w >> 4;
  const int32_t perRow = w >> 3;
  MacroblockSearch s{};
  s.ctx = ctx;
  s.w = w;
  s.h = h;
  s.t = MotionSearchThreshold(ctx);
  s.budget = ctx->qualityHint == 0 ? 32 : 64;
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  for (int32_t mby = firstRow; mby < endRow; ++mby) {
    for (int32_t mbx = 0; mbx < columns; ++mbx) {
      s.mbx = mbx;
      s.mby = mby;
      s.x = 16 * mbx;
      s.y = 16 * mby;
      s.tl = info + static_cast<int64_t>(2 * mby) * perRow + 2 * mbx;
      const MACROBLOCK_INFO* upper = mby != firstRow ? s.tl - 2 * perRow : nullptr;
      const MACROBLOCK_INFO* left = mbx > 0 ? s.tl - 2 : upper;
      if (upper == nullptr) upper = left;
      if (left == nullptr) left = upper = &kSearchDefaultNeighbour;
      s.left = left;
      s.upper = upper;
      if ((mbx & 3) == 0) PrefetchMacroblocksAhead(ctx, s.x + 64, s.y);
      SearchMacroblock(s);
      if (ctx->searchState != 0) {
        PredictSearchedBlock(ctx, 2 * mbx, 2 * mby);
        PredictSearchedBlock(ctx, 2 * mbx + 1, 2 * mby);
      }
    }
    if (ctx->searchState != 0) {
      for (int32_t mbx = 0; mbx < columns; ++mbx) {
        PredictSearchedBlock(ctx, 2 * mbx, 2 * mby + 1);
        PredictSearchedBlock(ctx, 2 * mbx + 1, 2 * mby + 1);
      }
    }
  }
  return 0;
}

int32_t MotionSearchBands(CODEC_CONTEXT* ctx) {
  const int32_t w = ctx->width, h = ctx->height;
  const int32_t m = h >> 4;
  const int32_t cpus = ctx->MultipleCPU;
  if (cpus <= 0) {
    MotionSearchBandRows(ctx, 0, m);
  } else if (cpus < 4) {
    MotionSearchBandRows(ctx, 0, h >> 5);
    MotionSearchBandRows(ctx, h >> 5, m);
  } else if (cpus < 8) {
    MotionSearchBandRows(ctx, 3 * m / 4, m);
    MotionSearchBandRows(ctx, 2 * m / 4, 3 * m / 4);
    MotionSearchBandRows(ctx, h >> 6, 2 * m / 4);
    MotionSearchBandRows(ctx, 0, h >> 6);
  } else {
    int32_t first = 0;
    for (int32_t k = 2; k <= 16; k += 2) {
      const int32_t end = k == 16 ? m : (k * m) >> 4;
      MotionSearchBandRows(ctx, first, end);
      first = end;
    }
  }
  return (w >> 4) * (h >> 4);
}
