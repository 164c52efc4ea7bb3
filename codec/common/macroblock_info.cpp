/*
 * Clears the mode flags of the block records and spreads the motion of each group's top-left
 * record over the rest of its group. PropagateLevelVectors cuts the picture into row ranges and
 * runs PropagateBlockRows on them one after another. That walk keeps its visited marks in the
 * context's blockMap, so a record filled by its group is not taken for the start of another. Block
 * levels must be final beforehand, because spreading sets the level of the filled records to 0.
 */
#include "codec/common/macroblock_info.h"

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"

MACROBLOCK_INFO DefaultNeighbourInfo() {
  MACROBLOCK_INFO r{};
  r.vecX = r.vecY = r.vec2X = kZeroMotion;
  r.vec2Y = kZeroMotion + 2;
  r.vec16X = r.vec16Y = r.vec32X = r.vec32Y = kZeroMotion;
  r.vec64X = r.vec64Y = kZeroMotion;
  r.cost16 = 0;
  r.twoVectors = 1;
  return r;
}

namespace {

void ClearFrameFlags(MACROBLOCK_INFO* info, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    info[i].twoVectors = 0;
    info[i].refSelect = 0;
    info[i].codeFlagA = 0;
    info[i].codeFlagB = 0;
  }
}

// Copies the group's result from `top` into the record at `r` and marks it visited.
inline void CopyIntoGroup(const MACROBLOCK_INFO& top, MACROBLOCK_INFO& r, uint8_t& visited) {
  CopyGroupMotion(top, r);
  visited = 1;
}

// Spreads the top-left record of a group of n x n records (n = 2, 4, 8) over the others inside the
// picture. The runs have a fixed length so that the common 2x2 case is three plain copies.
template <int N>
void SpreadGroup(MACROBLOCK_INFO* info, uint8_t* visited, int32_t W, int32_t H, int32_t bx, int32_t by) {
  const MACROBLOCK_INFO& top = info[by * W + bx];
  for (int32_t dy = 0; dy < N; ++dy) {
    const int32_t y = by + dy;
    if (y >= H) break;
    for (int32_t dx = 0; dx < N; ++dx) {
      const int32_t x = bx + dx;
      if (x >= W) break;
      if (dx == 0 && dy == 0) continue;
      CopyIntoGroup(top, info[y * W + x], visited[y * W + x]);
    }
  }
}

}  // namespace

void ResetMacroblockInfo(CODEC_CONTEXT* ctx) {
  // The product is formed in 64 bits so that it cannot overflow before the shift: 352 x 288 gives
  // 101376 >> 6 = 1584 records, which is 44 x 36.
  const int32_t n = static_cast<int32_t>((static_cast<int64_t>(ctx->width) * ctx->height) >> 6);
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  // The split only divides the work into runs that follow one another on this thread.
  if (ctx->MultipleCPU <= 0) {
    ClearFrameFlags(info, 0, n);
  } else if (ctx->MultipleCPU == 1) {
    ClearFrameFlags(info, 0, n / 2);
    ClearFrameFlags(info, n / 2, n);
  } else {
    // Each run starts at the expression that ended the one before, so rounding leaves no gap: n =
    // 10 gives 0..2, 2..5, 5..7 and 7..10.
    ClearFrameFlags(info, 0, n / 4);
    ClearFrameFlags(info, n / 4, n / 2);
    ClearFrameFlags(info, n / 2, 3 * n / 4);
    ClearFrameFlags(info, 3 * n / 4, n);
  }
}

int32_t PropagateBlockRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow) {
  const int32_t W = ctx->width >> 3;
  const int32_t H = ctx->height >> 3;
  if (firstRow < 0) firstRow = 0;
  if (endRow > H) endRow = H;
  if (firstRow >= endRow) return 0;
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  uint8_t* visited = ctx->blockMap;
  // Only the rows of this range are cleared, so the marks of other ranges stay untouched.
  gCodecKernels.FillBytes(visited + firstRow * W, 0, (endRow - firstRow) * W);

  for (int32_t by = firstRow; by < endRow; ++by) {
    for (int32_t bx = 0; bx < W; ++bx) {
      const int32_t i = by * W + bx;
      // Row order reaches a group's top-left record before its other records, so a marked record
      // already holds the group's motion.
      if (visited[i]) continue;
      MACROBLOCK_INFO& r = info[i];
      switch (r.blockLevel) {
        case 3:
        case 2:
        case 1: {
          const int16_t lx = r.blockLevel == 3 ? r.vec64X : r.blockLevel == 2 ? r.vec32X : r.vec16X;
          const int16_t ly = r.blockLevel == 3 ? r.vec64Y : r.blockLevel == 2 ? r.vec32Y : r.vec16Y;
          r.vecX = lx;
          r.vecY = ly;
          // With two vectors vec2 is a vector of its own and must survive; only the first one is
          // taken from the level.
          if (r.twoVectors == 0) {
            r.vec2X = lx;
            r.vec2Y = ly;
          }
          if (r.blockLevel == 1)
            SpreadGroup<2>(info, visited, W, H, bx, by);
          else if (r.blockLevel == 2)
            SpreadGroup<4>(info, visited, W, H, bx, by);
          else
            SpreadGroup<8>(info, visited, W, H, bx, by);
          break;
        }
        default:
          if (r.twoVectors == 0) {
            r.vec2X = r.vecX;
            r.vec2Y = r.vecY;
          }
          break;
      }
      visited[i] = 1;
    }
  }
  return 0;
}

int32_t PropagateLevelVectors(CODEC_CONTEXT* ctx, int32_t split) {
  const int32_t h = ctx->height;
  const int32_t R = h >> 3;
  if (split == 0 || h < 128 || ctx->MultipleCPU == 0) {
    PropagateBlockRows(ctx, 0, R);
  } else if (h < 256 || ctx->MultipleCPU < 4) {
    // Dividing before multiplying keeps the border on a multiple of 8 rows: h = 240 gives 8, hence
    // ranges 0..8 and 8..30.
    const int32_t b = (h / 128) * 8;
    PropagateBlockRows(ctx, 0, b);
    PropagateBlockRows(ctx, b, R);
  } else {
    // The same rounding near the quarters: h = 1088 gives borders 32, 64 and 96 of 136 rows.
    const int32_t b1 = (h / 256) * 8;
    const int32_t b2 = (h / 128) * 8;
    const int32_t b3 = (3 * h / 256) * 8;
    PropagateBlockRows(ctx, 0, b1);
    PropagateBlockRows(ctx, b1, b2);
    PropagateBlockRows(ctx, b2, b3);
    PropagateBlockRows(ctx, b3, R);
  }
  return 0;
}
