/*
 * Predicts each 8x8 luma block and its chroma from earlier pictures, then smooths the seams toward
 * the left and upper blocks where the vectors differ enough. PredictFrame runs PredictBlockRows
 * over the whole picture and deblocks the planes afterwards; the rows go through
 * PredictBlockLayout, which picks flat fill, field pair, two-picture average or single vector from
 * the block's record and the context. The Mc helpers turn a vector into a clamped source position
 * and a phase function. Blocks are visited in raster order, so the left and upper neighbours have
 * been handled before a seam with them is smoothed.
 */
#include "codec/common/predict_frame.h"

#include <cstdlib>
#include <cstring>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/intra_dc_deblock.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/reference_bounds.h"

namespace {

inline int32_t AbsDiff(int32_t a, int32_t b) { return std::abs(a - b); }

// 8x8 luma block (bx, by) from `plane` with vector (vx, vy) into dst; `extent` is the luma planes'
// (LumaPlaneExtent), which the callers read once a block.
void McLuma8x8(const CODEC_CONTEXT* ctx, const PLANE_EXTENT& extent, const uint8_t* plane, int32_t bx, int32_t by,
               int32_t vx, int32_t vy, uint8_t* dst, int32_t dstStride) {
  const int32_t w = ctx->width;
  // Whole samples go into the offset, and PhaseIndex selects the function for the remainder. The
  // position can lie outside the picture, so the kernel may only read through the clamped pointer.
  const int64_t offset = (8 * bx + VectorWholePart(vx)) + (8 * by + VectorWholePart(vy)) * w;
  const uint8_t* src = ClampedSource(plane, offset, extent, 8, 8, w);
  gPhaseMc8x8[PhaseIndex(vx, vy)](src, dst, w, dstStride);
}

// 4x4 chroma block at chroma column `column` and row `row` from `plane` with chroma vector (cx, cy);
// `extent` is the chroma planes' (ChromaPlaneExtent).
void McChroma4x4(const CODEC_CONTEXT* ctx, const PLANE_EXTENT& extent, const uint8_t* plane, int32_t column,
                 int32_t row, int32_t cx, int32_t cy, uint8_t* dst, int32_t dstStride) {
  const int32_t cw = ctx->width / 2;
  const int64_t offset = (column + VectorWholePart(cx)) + (row + VectorWholePart(cy)) * cw;
  const uint8_t* src = ClampedSource(plane, offset, extent, 4, 4, cw);
  gPhaseMc4x4[PhaseIndex(cx, cy)](src, dst, cw, dstStride);
}

void AverageChroma4x4(CODEC_CONTEXT* ctx, const PLANE_EXTENT& extent, const uint8_t* previous,
                      const uint8_t* older, int32_t bx, int32_t sourceRow, uint8_t* destination,
                      const MACROBLOCK_INFO* r) {
  const int32_t cw = ctx->width / 2;
  alignas(16) uint8_t second[16];
  McChroma4x4(ctx, extent, previous, 4 * bx, sourceRow, ChromaComponent(r->vecX), ChromaComponent(r->vecY),
              destination, cw);
  McChroma4x4(ctx, extent, older, 4 * bx, sourceRow, ChromaComponent(r->vec2X), ChromaComponent(r->vec2Y), second,
              4);
  for (int32_t row = 0; row < 4; ++row) {
    uint8_t* d = destination + static_cast<ptrdiff_t>(row) * cw;
    // The destination already holds the first prediction and is averaged in place, while the
    // second one is packed four bytes to a row. Halves round up: 100 and 101 give 202 >> 1 = 101.
    for (int32_t c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((d[c] + second[4 * row + c] + 1) >> 1);
  }
}

// Both predictions go to packed buffers with stride 8, so the destination is written only by the
// averaging kernel, at the plane's stride. The first vector belongs to refY and the second to
// olderRefY.
void AverageLuma8x8(CODEC_CONTEXT* ctx, const PLANE_EXTENT& extent, int32_t bx, int32_t by, uint8_t* destination,
                    const MACROBLOCK_INFO* record) {
  alignas(16) uint8_t first[64];
  alignas(16) uint8_t second[64];
  McLuma8x8(ctx, extent, ctx->refY, bx, by, record->vecX, record->vecY, first, 8);
  McLuma8x8(ctx, extent, ctx->olderRefY, bx, by, record->vec2X, record->vec2Y, second, 8);
  gCodecKernels.AverageBlocks8(first, second, destination, ctx->width);
}

void FillBlock(uint8_t* dst, int32_t stride, int32_t columns, int32_t rows, int32_t value) {
  // Only the low eight bits of the value are stored, so 300 would fill with 44.
  for (int32_t row = 0; row < rows; ++row)
    std::memset(dst + static_cast<ptrdiff_t>(row) * stride, value & 255, static_cast<size_t>(columns));
}

// Shared per-block procedure of both layouts.
int32_t PredictBlockLayout(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* y, uint8_t* u, uint8_t* v,
                           int32_t lumaOffset, int32_t chromaOffset, const MACROBLOCK_INFO* r, bool layout422) {
  const int32_t w = ctx->width;
  const int32_t cw = w / 2;
  const int32_t W = w / 8;
  uint8_t* yd = y + lumaOffset;
  uint8_t* ud = u + chromaOffset;
  uint8_t* vd = v + chromaOffset;
  const int32_t chromaRows = layout422 ? 8 : 4;
  const int32_t halves = layout422 ? 2 : 1;

  // Smoothing permissions, and the flat fill of intra DC blocks.
  int32_t left = 1;
  // Outside refresh frames both permissions stay 1, and only the picture border and the vector
  // tests decide about smoothing.
  int32_t top = 1;
  if (ctx->intraRefresh == 1) {
    if (ctx->refreshExtended == 1 && r->refSelect != 0) {
      // In such a record the vector fields carry sample values: vecY for Y, vec2X for U and vec2Y
      // for V. The return comes before the codeFlag tests, so the block reports 0 and none of its
      // own seams are smoothed.
      FillBlock(yd, w, 8, 8, r->vecY);
      FillBlock(ud, cw, 4, chromaRows, r->vec2X);
      FillBlock(vd, cw, 4, chromaRows, r->vec2Y);
      return 0;
    }
    left = LeftSmoothingAllowed(ctx, bx, by);
    top = TopSmoothingAllowed(ctx, bx, by);
  }
  // The planes' extents, read once for the block's four or more source blocks.
  const PLANE_EXTENT lumaExtent = LumaPlaneExtent(ctx);
  const PLANE_EXTENT chromaExtent = ChromaPlaneExtent(ctx);
  // The record must be an element of the raster-ordered array with W records to a row, because the
  // neighbours are found by pointer arithmetic. The pointers are null at the picture edge, and
  // smoothLeft and smoothTop keep them from being read there.
  const MACROBLOCK_INFO* leftRecord = bx > 0 ? r - 1 : nullptr;
  const MACROBLOCK_INFO* upperRecord = by > 0 ? r - W : nullptr;
  const bool smoothLeft = left && bx > 0;
  const bool smoothTop = top && by > 0;

  // Source picture.
  const bool older = r->refSelect != 0;
  const uint8_t* srcY = older ? ctx->olderRefY : ctx->refY;
  const uint8_t* srcU = older ? ctx->olderRefU : ctx->refU;
  const uint8_t* srcV = older ? ctx->olderRefV : ctx->refV;
  // Two vectors with refSelect set mean an average of two pictures; with refSelect clear they mean
  // a field pair, but only while analysisEnable is 1. Otherwise such a block is predicted from
  // refY with its first vector alone.
  const bool average = r->twoVectors != 0 && r->refSelect != 0;
  const bool field = ctx->analysisEnable == 1 && r->twoVectors != 0 && r->refSelect == 0;
  int32_t result = 0;

  // Chroma of one half (4:2:0: the whole block) with chroma vector (cx, cy); the seam tests compare
  // leftValue with the left record's vecX and topValue with the upper record's vecY.
  auto chromaHalf = [&](int32_t half, int32_t cx, int32_t cy, int32_t leftValue, int32_t topValue) {
    uint8_t* uh = ud + static_cast<ptrdiff_t>(4 * half) * cw;
    uint8_t* vh = vd + static_cast<ptrdiff_t>(4 * half) * cw;
    // The row counts from the top of the chroma plane. For by = 3 it is 12 in 4:2:0, and 24 and 28
    // for the two halves in 4:2:2.
    const int32_t ownRow = (layout422 ? 8 * by : 4 * by) + 4 * half;
    if (average) {
      // The upper half of a 4:2:2 block addresses both pictures from chroma row 4 by.
      const int32_t sourceRow = layout422 && half == 0 ? 4 * by : ownRow;
      AverageChroma4x4(ctx, chromaExtent, ctx->refU, ctx->olderRefU, bx, sourceRow, uh, r);
      AverageChroma4x4(ctx, chromaExtent, ctx->refV, ctx->olderRefV, bx, sourceRow, vh, r);
    } else {
      McChroma4x4(ctx, chromaExtent, srcU, 4 * bx, ownRow, cx, cy, uh, cw);
      McChroma4x4(ctx, chromaExtent, srcV, 4 * bx, ownRow, cx, cy, vh, cw);
    }
    // The seam tests compare components at luma scale, not the halved chroma vector. A difference
    // of 2 leaves the chroma seam alone and 3 smooths it, whereas luma already smooths at 2.
    if (smoothLeft && AbsDiff(leftRecord->vecX, leftValue) > 2) {
      gCodecKernels.SmoothVerticalEdgeShort(uh, cw);
      gCodecKernels.SmoothVerticalEdgeShort(vh, cw);
    }
    if (smoothTop && AbsDiff(upperRecord->vecY, topValue) > 2) {
      gCodecKernels.SmoothHorizontalEdge(uh, cw);
      gCodecKernels.SmoothHorizontalEdge(vh, cw);
    }
  };

  if (field) {
    // Luma first: the top field by vec, the bottom field by vec2.
    if (r->codeFlagA) {
      result = 1;
    } else {
      // Both fields start from the same block position. Writing the second one row lower, with
      // rows two apart in each, interleaves them into the full 8x8 block.
      PredictField8x4(ctx, bx, by, yd, r->vecX, r->vecY);
      PredictField8x4(ctx, bx, by, yd + w, r->vec2X, r->vec2Y);
      if (smoothLeft && AbsDiff(leftRecord->vecX, r->vecX) > 1) gCodecKernels.SmoothVerticalEdge(yd, w);
    }
    if (r->codeFlagB) {
      result = 1;
    } else {
      // One chroma vector for both fields: x from the bottom field alone, y from the mean of both.
      const int32_t cx = ((2 * r->vec2X) >> 2) + 2048;
      const int32_t cy = ((r->vecY + r->vec2Y) >> 2) + 2048;
      const int32_t meanY = (r->vecY + r->vec2Y) >> 1;
      for (int32_t half = 0; half < halves; ++half) chromaHalf(half, cx, cy, r->vec2X, meanY);
    }
    // Leaving here keeps the single-vector path below from overwriting the two fields.
    return result;
  }

  if (r->codeFlagB) {
    result = 1;
  } else {
    const int32_t cx = ChromaComponent(r->vecX);
    const int32_t cy = ChromaComponent(r->vecY);
    // For an averaged block chromaHalf ignores cx and cy and derives a chroma vector from each of
    // the record's two vectors. The luma components passed along still serve the seam tests.
    for (int32_t half = 0; half < halves; ++half) chromaHalf(half, cx, cy, r->vecX, r->vecY);
  }

  if (r->codeFlagA) {
    result = 1;
  } else {
    if (average)
      AverageLuma8x8(ctx, lumaExtent, bx, by, yd, r);
    else
      McLuma8x8(ctx, lumaExtent, srcY, bx, by, r->vecX, r->vecY, yd, w);
    // An averaged block is also smoothed when only its second vector differs: equal vecX with
    // vec2X apart by 2 is enough. Luma gets no smoothing toward the upper block.
    if (smoothLeft && (AbsDiff(leftRecord->vecX, r->vecX) > 1 ||
                       (average && AbsDiff(leftRecord->vec2X, r->vec2X) > 1)))
      gCodecKernels.SmoothVerticalEdge(yd, w);
  }
  return result;
}

// Entry of macroblock (mx, my) in the refresh map, which is kept column by column.
inline uint8_t RefreshEntry(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  // The four 8x8 blocks of a 16x16 macroblock share one entry. With height 288 a column has 18
  // entries, so block (5, 3) lies in macroblock (2, 1) and reads entry 2 * 18 + 1 = 37.
  return ctx->mbRefreshMap[(bx >> 1) * (ctx->height / 16) + (by >> 1)];
}

int32_t SmoothingAllowed(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by, int32_t nx, int32_t ny) {
  const uint8_t own = RefreshEntry(ctx, bx, by);
  const uint8_t other = RefreshEntry(ctx, nx, ny);
  // Entries 0 and 2 disagree here, but agree under the extended rule below, where only 3 stands
  // apart. Entries 2 and 3 behave the other way round.
  if (ctx->refreshExtended != 1) return (own == 0) == (other == 0) ? 1 : 0;
  if (ctx->macroblockInfo[ny * (ctx->width / 8) + nx].refSelect != 0) return 0;
  return (own == 3) == (other == 3) ? 1 : 0;
}

}  // namespace

int32_t LeftSmoothingAllowed(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  // This must come before the lookup, because a neighbour column of -1 would index in front of the
  // map and the records.
  if (bx == 0) return 0;
  return SmoothingAllowed(ctx, bx, by, bx - 1, by);
}

int32_t TopSmoothingAllowed(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  // For row -1 the map index would fall on the last entry of the macroblock column to the left, or
  // before the map in the first column.
  if (by == 0) return 0;
  return SmoothingAllowed(ctx, bx, by, bx, by - 1);
}

void PredictField8x4(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* destination, int32_t vx, int32_t vy) {
  const int32_t w = ctx->width;
  const int64_t offset = (8 * bx + VectorWholePart(vx)) + (8 * by + VectorWholePart(vy)) * w;
  // The clamp gets the same doubled pitch as the kernel, so that it judges the rows that are
  // really read, which span seven frame rows.
  const uint8_t* src = ClampedSource(ctx->refY, offset, LumaPlaneExtent(ctx), 4, 8, 2 * w);
  gPhasePred8x4[PhaseIndex(vx, vy)](src, destination, 2 * w, 2 * w);
}

void PredictAverage8x8(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* destination,
                       const MACROBLOCK_INFO* record) {
  AverageLuma8x8(ctx, LumaPlaneExtent(ctx), bx, by, destination, record);
}

void PredictAverage4x4U(CODEC_CONTEXT* ctx, int32_t bx, int32_t sourceRow, uint8_t* destination,
                        const MACROBLOCK_INFO* record) {
  AverageChroma4x4(ctx, ChromaPlaneExtent(ctx), ctx->refU, ctx->olderRefU, bx, sourceRow, destination, record);
}

void PredictAverage4x4V(CODEC_CONTEXT* ctx, int32_t bx, int32_t sourceRow, uint8_t* destination,
                        const MACROBLOCK_INFO* record) {
  AverageChroma4x4(ctx, ChromaPlaneExtent(ctx), ctx->refV, ctx->olderRefV, bx, sourceRow, destination, record);
}

int32_t PredictBlock(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* y, uint8_t* u, uint8_t* v,
                     int32_t lumaOffset, int32_t chromaOffset, const MACROBLOCK_INFO* record) {
  // Chroma is not cleared here and no ColorSpace is turned down; PredictBlockRows does both before
  // its loop. The caller's chromaOffset has to fit the layout chosen here.
  return PredictBlockLayout(ctx, bx, by, y, u, v, lumaOffset, chromaOffset, record, ctx->ColorSpace == 1);
}

int32_t PredictBlock422(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* y, uint8_t* u, uint8_t* v,
                        int32_t lumaOffset, int32_t chromaOffset, const MACROBLOCK_INFO* record) {
  return PredictBlockLayout(ctx, bx, by, y, u, v, lumaOffset, chromaOffset, record, true);
}

int32_t PredictBlockRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t w = ctx->width;
  const int32_t cw = w / 2;
  const int32_t W = w / 8;
  if (ctx->ColorSpace == 1) {
    // The fill covers the whole planes whatever the row range, so a later call for other rows also
    // clears the chroma that an earlier call wrote.
    gCodecKernels.FillBytes(u, 0, cw * ctx->height);
    gCodecKernels.FillBytes(v, 0, cw * ctx->height);
  } else if (ctx->ColorSpace != 0) {
    return 0;
  }
  const bool layout422 = ctx->ColorSpace == 1;
  int32_t result = 0;
  for (int32_t by = firstRow; by < endRow; ++by) {
    for (int32_t bx = 0; bx < W; ++bx) {
      // With width 352, block (3, 2) starts at luma 16 * 352 + 24 = 5656. Its chroma starts at 8 *
      // 176 + 12 = 1420 in 4:2:0 and at 16 * 176 + 12 = 2828 in 4:2:2.
      const int32_t lumaOffset = 8 * by * w + 8 * bx;
      const int32_t chromaOffset = (layout422 ? 8 * by : 4 * by) * cw + 4 * bx;
      result |= PredictBlockLayout(ctx, bx, by, y, u, v, lumaOffset, chromaOffset, &ctx->macroblockInfo[by * W + bx],
                                   layout422);
    }
  }
  return result;
}

int32_t PredictFrame(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t result = PredictBlockRows(ctx, 0, ctx->height / 8, y, u, v);
  // Deblocking waits until the last row is predicted, so the seam smoothing works on samples that
  // have not been deblocked. It does not affect the returned result.
  DeblockLumaPlane(ctx, y, 0);
  DeblockChromaPlane(ctx, u, 0, 1);
  DeblockChromaPlane(ctx, v, 0, 0);
  return result;
}
