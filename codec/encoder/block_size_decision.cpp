/*
 * Chooses the motion block size of a P frame by comparing SAD sums: four 8x8 vectors against one
 * 16x16 vector, and one 32x32 vector against the 16x16 vectors it would replace. Decisions and
 * costs live in the record grid, one record per 8x8 block, where the top-left (TL) record carries
 * the data of its macroblock or group. The costs read the picture that ctx->searchRefY points to,
 * so the two frame-level searches save that pointer, redirect it and restore it. Both need vec16X,
 * vec16Y and cost16 or cost16 alone filled in beforehand. PruneMotionVectors reuses the costs
 * SearchGroups32x32 leaves behind, so it has to run after it.
 */
#include "codec/encoder/block_size_decision.h"

#include <algorithm>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/encoder/cross_search.h"
#include "codec/encoder/motion_search.h"

namespace {

// As a mean per pixel these are 3200 / 64 = 50 for an 8x8 block and 163840 / 1024 = 160 for a full
// 32x32 group.
constexpr int32_t kCrossGiveUpCost8 = 3200;
constexpr int32_t kCrossGiveUpCost32 = 163840;
constexpr int32_t kPruneBase = 251;

// The stand-in for a missing neighbour of the 8x8 and group searches: zero motion everywhere.
MACROBLOCK_INFO MakeDefaultNeighbour() {
  // Vector components are stored with an offset, so zero motion is kZeroMotion and not 0; a zeroed
  // record would point far outside the picture.
  MACROBLOCK_INFO r{};
  r.vecX = r.vecY = r.vec16X = r.vec16Y = r.vec32X = r.vec32Y = r.vec2X = kZeroMotion;
  r.vec64X = r.vec64Y = kZeroMotion;
  r.vec2Y = kZeroMotion + 2;
  r.cost16 = 0;
  return r;
}

const MACROBLOCK_INFO kDefaultNeighbour = MakeDefaultNeighbour();

// Also rejects the -1 that marks a group without a vector, and keeps components small enough for
// the int16_t fields.
bool InsideVectorRange(int32_t vx, int32_t vy) { return vx >= 0 && vx <= 8191 && vy >= 0 && vy <= 8191; }

// SAD of a packed 8x8 block against the prediction at (x, y) displaced by (vx, vy) on searchRefY, or
// kNoCandidateCost when the position may not be used.
int32_t BlockCost8x8(CODEC_CONTEXT* ctx, const uint8_t* block, int32_t x, int32_t y, int32_t vx, int32_t vy) {
  const int32_t w = ctx->width, h = ctx->height;
  // The lowest bit of a component is the half-pel flag, the rest is a full-pel displacement offset
  // by 2048. For example 4099 gives hx = 1 and 4099 >> 1 = 2049, so x0 = x + 1 plus half a pixel.
  const int32_t hx = vx & 1, hy = vy & 1;
  const int32_t x0 = x + (vx >> 1) - 2048, y0 = y + (vy >> 1) - 2048;
  if (ctx->intraRefresh == 0) {
    // Positions may reach 24 pixels before the picture and start 8 past its end, so the reference
    // needs readable rows above and below it. The test must come before the pointer is formed.
    if (x0 < -24 || x0 > w + 8 || y0 < -24 || y0 > h + 8) return kNoCandidateCost;
  } else if (!CandidateAdmissible(ctx, x, y, x0, y0, hx, hy, 8, y0, 16)) {
    return kNoCandidateCost;
  }
  // The SAD against the prediction at that position, taken straight from the reference rows: the
  // strided SAD of a phase forms the very prediction the 8x8 motion compensation of that phase builds
  // (the same two-stage means), without building it in a packed block first.
  const uint8_t* p = ctx->searchRefY + static_cast<int64_t>(y0 + hy) * w + (x0 + hx);
  // The kernel table runs backwards: index 3 is full-pel, 2 is half-pel in x, 1 is half-pel in y
  // and 0 is both.
  return gPhaseSad8x8[3 - (hx + 2 * hy)](p, block, w, 8);
}

// No bounds check: bx and by count 8x8 blocks and must lie inside the grid, whose row length is
// width >> 3.
MACROBLOCK_INFO* Record(CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  return ctx->macroblockInfo + static_cast<int64_t>(by) * (ctx->width >> 3) + bx;
}

}  // namespace

int32_t SplitThreshold8(const CODEC_CONTEXT* ctx) { return MotionScaledThreshold(ctx, 20); }
int32_t SplitPenalty8(const CODEC_CONTEXT* ctx) { return MotionScaledThreshold(ctx, 100); }
// The lower bound of 10 keeps a bias in force, so a group candidate with an equal or barely lower
// cost never replaces the current one.
int32_t GroupThreshold32(const CODEC_CONTEXT* ctx) { return std::clamp(MotionScaledThreshold(ctx, 1), 10, 128); }

int32_t Cost8x8(CODEC_CONTEXT* ctx, const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t x, int32_t y,
                int32_t vx, int32_t vy, int32_t threshold) {
  const int32_t sad = BlockCost8x8(ctx, currentBlock, x, y, vx, vy);
  // A candidate must win by more than the threshold, but its plain SAD is stored. With cost8 = 900
  // and threshold 20, a SAD of 880 is refused and 879 is taken. On refusal the record stays as it
  // was.
  if (sad >= kNoCandidateCost || static_cast<int64_t>(threshold) + sad >= record->cost8) return 0;
  record->vecX = static_cast<int16_t>(vx);
  record->vecY = static_cast<int16_t>(vy);
  record->cost8 = sad;
  return 1;
}

int32_t CrossSearch8x8(CODEC_CONTEXT* ctx, const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t bx,
                       int32_t by, int32_t startLevel, int32_t threshold) {
  const int32_t x = 8 * bx, y = 8 * by;
  // A successful try writes straight into the record, so the two lambdas below always report the
  // current best to RunCrossSearch.
  auto tryCandidate = [&](int32_t vx, int32_t vy) {
    return Cost8x8(ctx, currentBlock, record, x, y, vx, vy, threshold) != 0;
  };
  auto best = [&](int32_t* vx, int32_t* vy) {
    *vx = record->vecX;
    *vy = record->vecY;
  };
  auto cost = [&] { return record->cost8; };
  // When the cross search reports no success and the cost is still high, the vector is dropped for
  // zero motion. costZero8 is never below the best cost, so cost8 can rise here.
  if (!RunCrossSearch(64, startLevel, threshold, tryCandidate, best, cost) && record->cost8 >= kCrossGiveUpCost8) {
    record->vecX = record->vecY = kZeroMotion;
    record->cost8 = record->costZero8;
  }
  return 1;
}

// Tries zero motion, the block's own vector, the neighbours' prediction, the left and the upper
// vector, then the cross search. It leaves searchRefY on the picture it used; the caller has to
// restore it.
int32_t SearchBlock8x8(CODEC_CONTEXT* ctx, MACROBLOCK_INFO* record, int32_t bx, int32_t by,
                       const MACROBLOCK_INFO* defaultNeighbour, int32_t threshold) {
  const int32_t w = ctx->width;
  const int32_t x = 8 * bx, y = 8 * by;
  alignas(16) uint8_t block[64];
  gCodecKernels.Copy8x8(ctx->inputY + static_cast<int64_t>(y) * w + x, block, w);
  // The block's own vector as it stood before this search (the macroblock's, or the one just found).
  const int32_t ownX = record->vecX, ownY = record->vecY;
  // Only the cost is reset. If no candidate is accepted, the old vector stays in the record
  // together with kNoCandidateCost.
  record->cost8 = kNoCandidateCost;
  ctx->searchRefY = record->refSelect == 1 ? ctx->olderRefY : ctx->refY;
  // With intraRefresh on, the older picture is not searched; the returned cost makes
  // SearchBlock8x8Pair fall back to the previous picture.
  if (ctx->intraRefresh != 0 && record->refSelect == 1) {
    record->costZero8 = kNoCandidateCost;
    return kNoCandidateCost;
  }
  // Left and upper blocks come earlier in the scan of DecideSplit8x8, so their vectors are already
  // from this pass. They are used as they stand, whichever picture they refer to.
  const MACROBLOCK_INFO* left = bx > 0 ? record - 1 : defaultNeighbour;
  const MACROBLOCK_INFO* upper = by > 0 ? record - (w >> 3) : defaultNeighbour;
  Cost8x8(ctx, block, record, x, y, kZeroMotion, kZeroMotion, threshold);
  // Must directly follow the zero-motion try, while cost8 can only be that candidate's cost;
  // CrossSearch8x8 falls back to it.
  record->costZero8 = record->cost8;
  // Stopping here loses nothing: a later candidate would need threshold + SAD below cost8, which
  // is impossible once cost8 is no larger than the threshold.
  if (record->cost8 <= threshold) return record->cost8;
  Cost8x8(ctx, block, record, x, y, ownX, ownY, threshold);
  if (record->cost8 <= threshold) return record->cost8;
  Cost8x8(ctx, block, record, x, y, PredictComponent(left->vecX, upper->vecX), PredictComponent(left->vecY, upper->vecY),
          threshold);
  if (record->cost8 <= threshold) return record->cost8;
  Cost8x8(ctx, block, record, x, y, left->vecX, left->vecY, threshold);
  if (record->cost8 <= threshold) return record->cost8;
  Cost8x8(ctx, block, record, x, y, upper->vecX, upper->vecY, threshold);
  if (record->cost8 <= threshold) return record->cost8;
  CrossSearch8x8(ctx, block, record, bx, by, 0, threshold);
  return record->cost8;
}

// Searches the previous picture, then the older one, and leaves the winner's vector, cost and
// refSelect in the record. The second search starts from the first one's vector as the block's
// own.
int32_t SearchBlock8x8Pair(CODEC_CONTEXT* ctx, MACROBLOCK_INFO* record, int32_t bx, int32_t by,
                           const MACROBLOCK_INFO* defaultNeighbour, int32_t threshold) {
  record->twoVectors = 0;
  record->refSelect = 0;
  const int32_t c1 = SearchBlock8x8(ctx, record, bx, by, defaultNeighbour, threshold);
  const int16_t firstX = record->vecX, firstY = record->vecY;
  record->refSelect = 1;
  // The older picture carries twice the bias, both inside its search and in the final choice: with
  // threshold 20 and c1 = 900, c2 must be below 860. The cap keeps the doubling within int32_t.
  const int32_t doubled = threshold > (1 << 29) ? (1 << 30) : 2 * threshold;
  const int32_t c2 = SearchBlock8x8(ctx, record, bx, by, defaultNeighbour, doubled);
  if (static_cast<int64_t>(doubled) + c2 < c1) return c2;
  record->refSelect = 0;
  record->vecX = firstX;
  record->vecY = firstY;
  record->cost8 = c1;
  return c1;
}

int32_t DecideSplit8x8(CODEC_CONTEXT* ctx) {
  const int32_t w = ctx->width, h = ctx->height;
  if (w < 8 || h < 8) return 0;
  uint8_t* const savedRef = ctx->searchRefY;
  const int32_t threshold = SplitThreshold8(ctx);
  const int32_t penalty = SplitPenalty8(ctx);
  for (int32_t mby = 0; mby < (h >> 4); ++mby) {
    for (int32_t mbx = 0; mbx < (w >> 4); ++mbx) {
      const int32_t bx = 2 * mbx, by = 2 * mby;
      MACROBLOCK_INFO* tl = Record(ctx, bx, by);
      // The pair search overwrites both fields, so TL's values are kept for the case that the
      // macroblock stays whole.
      const uint8_t twoVectors = tl->twoVectors, refSelect = tl->refSelect;
      // The order top-left, top-right, bottom-left, bottom-right matters, because later blocks
      // read the vectors of earlier ones as neighbours.
      int64_t sum = SearchBlock8x8Pair(ctx, tl, bx, by, &kDefaultNeighbour, threshold);
      sum += SearchBlock8x8Pair(ctx, Record(ctx, bx + 1, by), bx + 1, by, &kDefaultNeighbour, threshold);
      sum += SearchBlock8x8Pair(ctx, Record(ctx, bx, by + 1), bx, by + 1, &kDefaultNeighbour, threshold);
      sum += SearchBlock8x8Pair(ctx, Record(ctx, bx + 1, by + 1), bx + 1, by + 1, &kDefaultNeighbour, threshold);
      // Favours splitting a macroblock that used two vectors. The reduced sum is also what gets
      // stored as cost16.
      if (ctx->analysisEnable != 0 && twoVectors == 1) sum -= threshold;
      // The penalty makes a split earn its extra vectors: with penalty 100 and cost16 = 1500, a
      // sum of 1399 splits and 1400 does not.
      if (sum + penalty < tl->cost16) {
        tl->cost16 = static_cast<int32_t>(sum);
        for (int32_t k = 0; k < 4; ++k) {
          MACROBLOCK_INFO* r = Record(ctx, bx + (k & 1), by + (k >> 1));
          r->blockLevel = 0;
          r->twoVectors = 0;
        }
      } else {
        tl->twoVectors = twoVectors;
        tl->refSelect = refSelect;
      }
    }
  }
  ctx->searchRefY = savedRef;
  return 0;
}

// Adds the SADs of the group's 8x8 blocks under one shared vector. One inadmissible block rules
// out the vector for the whole group.
int32_t Cost32x32(CODEC_CONTEXT* ctx, uint8_t* const* blocks, int32_t x, int32_t y, int32_t vx, int32_t vy,
                  int32_t limit) {
  const int32_t w = ctx->width, h = ctx->height;
  int32_t sum = 0;
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t bx = x + 8 * c, by = y + 8 * r;
      // Blocks outside the picture add nothing. At width 48 the second group starts at x = 32 and
      // only its first two block columns count.
      if (bx >= w || by >= h) continue;
      const int32_t sad = BlockCost8x8(ctx, blocks[4 * r + c], bx, by, vx, vy);
      if (sad >= kNoCandidateCost) return kNoCandidateCost;
      sum += sad;
      // Gives up early with a value that is sure to lose. With a best cost of 5000 and threshold
      // 20 the limit is 4980; a partial sum of 4990 returns 5000, which the caller refuses.
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// In a group's TL record costZero holds the best cost found so far, whatever its vector, while
// costZero32 keeps the cost of zero motion.
int32_t CrossSearch32(CODEC_CONTEXT* ctx, uint8_t* const* blocks, MACROBLOCK_INFO* record, int32_t gx, int32_t gy,
                      int32_t startLevel, int32_t threshold) {
  const int32_t x = 32 * gx, y = 32 * gy;
  auto tryCandidate = [&](int32_t vx, int32_t vy) {
    if (!InsideVectorRange(vx, vy) || (vx == record->vec32X && vy == record->vec32Y)) return false;
    const int32_t cost = Cost32x32(ctx, blocks, x, y, vx, vy, record->costZero - threshold);
    if (cost >= kNoCandidateCost || static_cast<int64_t>(cost) + threshold >= record->costZero) return false;
    record->vec32X = static_cast<int16_t>(vx);
    record->vec32Y = static_cast<int16_t>(vy);
    record->costZero = cost;
    return true;
  };
  auto best = [&](int32_t* vx, int32_t* vy) {
    *vx = record->vec32X;
    *vy = record->vec32Y;
  };
  auto cost = [&] { return record->costZero; };
  // Same fallback as in CrossSearch8x8: a poor group without progress returns to zero motion and
  // its cost.
  if (!RunCrossSearch(64, startLevel, threshold, tryCandidate, best, cost) && record->costZero >= kCrossGiveUpCost32) {
    record->vec32X = record->vec32Y = kZeroMotion;
    record->costZero = record->costZero32;
  }
  return 1;
}

// Finds one vector per 32x32 group in the previous picture, starting from its macroblocks' 16x16
// vectors, and returns how many groups were joined. ctx->blockBuffersA serves as scratch space.
int32_t SearchGroups32x32(CODEC_CONTEXT* ctx, int32_t forceGroup) {
  const int32_t w = ctx->width, h = ctx->height;
  const int32_t mbColumns = w >> 4, mbRows = h >> 4;
  // Rounded up so that odd sizes are covered: 5 macroblock columns make 3 groups, the last one
  // macroblock wide.
  const int32_t groupColumns = (mbColumns + 1) / 2, groupRows = (mbRows + 1) / 2;
  const int32_t t32 = GroupThreshold32(ctx);
  uint8_t* const savedRef = ctx->searchRefY;
  ctx->searchRefY = ctx->refY;
  uint8_t* const* blocks = ctx->blockBuffersA;
  int32_t count = 0;
  for (int32_t gx = 0; gx < groupColumns; ++gx) {
    for (int32_t gy = 0; gy < groupRows; ++gy) {
      const int32_t x = 32 * gx, y = 32 * gy;
      MACROBLOCK_INFO* tl = Record(ctx, 4 * gx, 4 * gy);
      const uint8_t twoVectors = tl->twoVectors, refSelect = tl->refSelect;
      // The macroblocks' vectors and costs; a missing one counts with TL's vector.
      int32_t mvx[4], mvy[4];
      // 64 bits, because several costs as large as kNoCandidateCost may be added.
      int64_t sum16 = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t mx = 2 * gx + (k & 1), my = 2 * gy + (k >> 1);
        if (mx < mbColumns && my < mbRows) {
          const MACROBLOCK_INFO* m = Record(ctx, 2 * mx, 2 * my);
          mvx[k] = m->vec16X;
          mvy[k] = m->vec16Y;
          sum16 += m->cost16;
        } else {
          // Reusing TL's vector keeps the vote and the pair means below defined at the picture
          // edge; no cost is added for it.
          mvx[k] = tl->vec16X;
          mvy[k] = tl->vec16Y;
        }
      }
      // The group's input blocks.
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
          // The skipped buffers keep old content, which is harmless since Cost32x32 skips the same
          // positions.
          if (x + 8 * c >= w || y + 8 * r >= h) continue;
          gCodecKernels.Copy8x8(ctx->inputY + static_cast<int64_t>(y + 8 * r) * w + x + 8 * c, blocks[4 * r + c], w);
        }
      }
      // The group starts without a candidate: no cost, no reference choice, no vector.
      tl->costZero = kNoCandidateCost;
      tl->refSelect32 = 0;
      tl->refSelect = 0;
      tl->vec32X = tl->vec32Y = -1;
      // Zero motion, without bias.
      const int32_t zero = Cost32x32(ctx, blocks, x, y, kZeroMotion, kZeroMotion, kNoCandidateCost);
      if (zero < tl->costZero) {
        tl->costZero = zero;
        tl->vec32X = tl->vec32Y = kZeroMotion;
      }
      // Taken before other candidates run, as the fallback for CrossSearch32.
      tl->costZero32 = tl->costZero;
      // Candidates while the group is not good enough.
      auto evaluate = [&](int32_t vx, int32_t vy) {
        // Same bias rule as in Cost8x8: at or below t32 no candidate can win, so the remaining
        // ones cost nothing.
        if (tl->costZero <= t32) return;
        if ((vx == tl->vec32X && vy == tl->vec32Y) || !InsideVectorRange(vx, vy)) return;
        const int32_t cost = Cost32x32(ctx, blocks, x, y, vx, vy, tl->costZero - t32);
        if (cost < kNoCandidateCost && static_cast<int64_t>(cost) + t32 < tl->costZero) {
          tl->vec32X = static_cast<int16_t>(vx);
          tl->vec32Y = static_cast<int16_t>(vy);
          tl->costZero = cost;
        }
      };
      // A group spans four records in each direction, hence 4 back for the left one and four
      // record rows back for the upper one. Their vec32 fields hold a search result even where the
      // group was not joined.
      const MACROBLOCK_INFO* leftGroup = gx > 0 ? tl - 4 : &kDefaultNeighbour;
      const MACROBLOCK_INFO* upperGroup = gy > 0 ? tl - 4 * (w >> 3) : &kDefaultNeighbour;
      // Order matters from here on: each later candidate must beat the best so far by more than
      // t32, so earlier ones are favoured.
      evaluate(PredictComponent(leftGroup->vec32X, upperGroup->vec32X),
               PredictComponent(leftGroup->vec32Y, upperGroup->vec32Y));
      evaluate(gCodecKernels.VoteOfFour(mvx[0], mvx[1], mvx[2], mvx[3]),
               gCodecKernels.VoteOfFour(mvy[0], mvy[1], mvy[2], mvy[3]));
      for (int32_t k = 0; k < 4; ++k) evaluate(mvx[k], mvy[k]);
      // The macroblocks are numbered row by row, so these are the upper, lower, left and right
      // pairs.
      static constexpr int kPairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
      for (const auto& p : kPairs) {
        evaluate(PredictComponent(mvx[p[0]], mvx[p[1]]), PredictComponent(mvy[p[0]], mvy[p[1]]));
      }
      if (gx > 0 && gy > 0) {
        evaluate(leftGroup->vec32X, upperGroup->vec32Y);
        evaluate(PredictComponent(leftGroup->vec32X, upperGroup->vec32X),
                 PredictComponent(leftGroup->vec32Y, upperGroup->vec32Y));
      }
      if (gx > 0) evaluate(leftGroup->vec32X, leftGroup->vec32Y);
      if (gy > 0) evaluate(upperGroup->vec32X, upperGroup->vec32Y);
      if (tl->costZero > t32) CrossSearch32(ctx, blocks, tl, gx, gy, 4, t32);
      // The decision: one 32x32 vector when the group costs little more than its four macroblocks, or
      // when forced; else the macroblocks keep their own vectors.
      if (forceGroup != 0 || tl->costZero - sum16 <= kGroupSplitMargin) {
        // refSelect stays 0 from the start of the group, matching the picture that was searched.
        tl->blockLevel = 2;
        tl->twoVectors = 0;
        tl->costSplit32 = kGroupNotSplit;
        ++count;
      } else {
        // The clamp keeps the stored sum from wrapping negative, which PruneMotionVectors would
        // read as a group already joined.
        tl->costSplit32 = static_cast<int32_t>(std::min<int64_t>(sum16, INT32_MAX));
        tl->twoVectors = twoVectors;
        tl->refSelect = refSelect;
      }
    }
  }
  ctx->searchRefY = savedRef;
  return count;
}

// Joins further groups under a looser limit, without any new search. Returns 1 if at least one
// group stays split, else 0.
int32_t PruneMotionVectors(CODEC_CONTEXT* ctx, int32_t shift) {
  const int32_t w = ctx->width, h = ctx->height;
  const int32_t groupColumns = ((w >> 4) + 1) / 2, groupRows = ((h >> 4) + 1) / 2;
  // The limit doubles with each step: shift 3 gives 251 * 8 = 2008, so a group costing 9000
  // against 7100 for its macroblocks is joined. A negative shift counts as 0, and from 40 on every
  // remaining group is joined.
  const int64_t limit = shift >= 40 ? INT64_MAX : static_cast<int64_t>(kPruneBase) << std::max(shift, 0);
  int32_t result = 0;
  for (int32_t gx = 0; gx < groupColumns; ++gx) {
    for (int32_t gy = 0; gy < groupRows; ++gy) {
      MACROBLOCK_INFO* tl = Record(ctx, 4 * gx, 4 * gy);
      if (tl->costSplit32 < 0) continue;
      if (static_cast<int64_t>(tl->costZero) - tl->costSplit32 < limit) {
        tl->blockLevel = 2;
        // SearchGroups32x32 gave the macroblock's own reference choice back when it left the group
        // split, so the group's choice has to be put in again.
        tl->refSelect = tl->refSelect32;
        tl->twoVectors = 0;
        tl->costSplit32 = kGroupNotSplit;
      } else {
        result = 1;
      }
    }
  }
  return result;
}
