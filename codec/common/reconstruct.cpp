/*
 * Rebuilds a picture plane by plane from block levels and then smooths it in place. For a coded
 * block, ReconstructPlane dequantises the levels, runs the inverse transform and stores the result
 * or adds it to the samples already there; a block without coded texture keeps those samples. The
 * post-filter trails behind, because it reads neighbouring samples and records that must be
 * finished first. The block records are the shared state: the quantiser code, texture, intra and
 * transform flags set during reconstruction later choose the filter strengths.
 * PrepareReconstructionPlanes has to run before the first block.
 */
#include "codec/common/reconstruct.h"

#include <cstring>

#include "codec/common/codec_kernels.h"
#include "codec/common/coeff_coding.h"
#include "codec/common/half_res_mb.h"
#include "codec/common/intra_dc_deblock.h"
#include "codec/common/quant.h"
#include "codec/common/reference_planes.h"
#include "codec/common/transform.h"

namespace {

constexpr int32_t kDeringThresholds[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// A merged block counts as textured even when its HasTexture flag is zero.
inline bool Textured(const BLOCK_RECORD& r) { return r.HasTexture != 0 || r.Merged16 != 0; }

// Inverse transform of dequantised coefficients a into b by the block's code and last position.
void InverseTransform(const BLOCK_RECORD& r, const int16_t* a, int16_t* b) {
  // LastPos is also the count given to DequantIntraBlock, so a value below 10 leaves coefficients
  // only at scan positions 0 to 8, all inside the top-left 4x4 corner. Code 0 is tested first and
  // takes its own transform whatever LastPos is.
  if (r.QuantCode == 0)
    gCodecKernels.Idct8x8Unweighted(a, b);
  else if (r.LastPos < 10)
    gCodecKernels.Idct8x8Sparse(a, b);
  else
    gCodecKernels.Idct8x8(a, b);
}

// Mirrors three rows above and below a plane: row -k = row k, row rows-1+k = row rows-1-k.
void MirrorThreeRows(uint8_t* plane, int32_t pitch, int32_t rows) {
  // The mirror reaches three rows past the edge row, so four rows are the minimum: with rows = 4
  // and k = 3 the lower copy reads row 0.
  if (plane == nullptr || pitch <= 0 || rows < 4) return;
  const int64_t w = pitch;
  for (int32_t k = 1; k <= 3; ++k) {
    gCodecKernels.CopyDwords(plane + k * w, plane - k * w, pitch);
    gCodecKernels.CopyDwords(plane + (rows - 1 - k) * w, plane + (rows - 1 + k) * w, pitch);
  }
}

}  // namespace

// Half the table entry of the clamped strength: 5 gives 24 >> 1 = 12, and anything above 14 gives
// 64.
int32_t DeringThreshold(int32_t t) {
  if (t < 0) t = 0;
  if (t > 15) t = 15;
  return kDeringThresholds[t] >> 1;
}

// Reads two rows on each side of the edge but rewrites only the row next to it. The weights 1, 14,
// 1 sum to 16, so a flat area is unchanged. Both results come from values loaded before the first
// store: rows 100, 100 | 116, 116 become 100, 101 | 115, 116.
void PreFilterTopEdge(uint8_t* p, int32_t pitch) {
  const int64_t q = pitch;
  for (int c = 0; c < 8; ++c) {
    const int32_t a = p[c - q], b = p[c], a2 = p[c - 2 * q], b2 = p[c + q];
    p[c - q] = static_cast<uint8_t>((b + 14 * a + a2 + 7) >> 4);
    p[c] = static_cast<uint8_t>((a + 14 * b + b2 + 7) >> 4);
  }
}

// The same filter turned by 90 degrees. It reads s[-2], so the block needs a left neighbour;
// PostFilterBlock calls it only for x > 0.
void PreFilterLeftEdge(uint8_t* p, int32_t pitch) {
  const int64_t q = pitch;
  for (int r = 0; r < 8; ++r) {
    uint8_t* s = p + r * q;
    const int32_t a = s[-1], b = s[0], a2 = s[-2], b2 = s[1];
    s[-1] = static_cast<uint8_t>((b + 14 * a + a2 + 7) >> 4);
    s[0] = static_cast<uint8_t>((a + 14 * b + b2 + 7) >> 4);
  }
}

// Filters from a 10x10 copy, with the block in rows and columns 1 to 8 and a one-sample border
// around it, so the output written to p cannot feed back into the input. The order of the four
// repeats also settles the corners: at the top right, the right-hand pass runs after the top one
// and replaces the corner with a sample of the block.
void DeringWithEdges(uint8_t* p, int32_t pitch, int32_t t, bool left, bool right, bool top, bool bottom) {
  alignas(16) uint8_t buffer[100];
  gCodecKernels.LoadBlock10x10(p, buffer, pitch);
  if (left)
    for (int r = 0; r < 10; ++r) buffer[10 * r] = buffer[10 * r + 1];
  if (top)
    for (int c = 0; c < 10; ++c) buffer[c] = buffer[10 + c];
  if (right)
    for (int r = 0; r < 10; ++r) buffer[10 * r + 9] = buffer[10 * r + 8];
  if (bottom)
    for (int c = 0; c < 10; ++c) buffer[90 + c] = buffer[80 + c];
  gCodecKernels.DeringBlock8x8(buffer, p, pitch, DeringThreshold(t));
}

void DeringWithBorders(uint8_t* p, int32_t pitch, int32_t t, int32_t x, int32_t l, int32_t bw, int32_t nr) {
  DeringWithEdges(p, pitch, t, x == 0, x == bw - 1, l == 0, l == nr - 1);
}

// Derings one block and then filters its top and left edges, with strengths taken from the larger
// quantiser code on either side of each edge. The edge filters reach into the blocks above and to
// the left, so those must already be reconstructed. The record itself is only read.
void PostFilterBlock(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y) {
  const BLOCK_RECORD& r = *record;
  int32_t S = r.QuantCode;
  const bool active = Textured(r);
  // A merged block is filtered as if its code were doubled, up to 15: code 6 counts as 12 and code
  // 9 as 15.
  if (r.Merged16 != 0) S = 2 * r.QuantCode < 15 ? 2 * r.QuantCode : 15;
  const int64_t W = 8 * static_cast<int64_t>(bw);
  int32_t q = static_cast<int32_t>(W);
  int32_t l = y;
  int32_t d = y;
  bool topEdge = y == 0;
  // The rows of a luma field block alternate with those of its partner, hence the doubled pitch.
  // An odd block row starts at the second line of the pair: 8 rows down minus 7 is row 1.
  if (active && r.Plane == 0 && r.FrameTransform == 0) {
    q = static_cast<int32_t>(2 * W);
    if ((y & 1) != 0) {
      p -= 7 * W;
      l = y == nr - 1 ? y : y - 1;
      topEdge = l == 0;
    } else {
      // The bottom row of the window is repeated; in the top block row so is the top row, and the top
      // edge is not filtered, as for a frame block: nothing above the plane is read (it holds neither
      // this frame's picture nor, past the mirrored rows, anything the frame defines).
      l = nr - 1;
    }
    // With d = y - 1, a field block in block row 0 or 1 ignores the upper code when m is chosen.
    d = y - 1;
  }
  // A block in row 0 has no upper record.
  const BLOCK_RECORD* upper = y > 0 ? record - bw : nullptr;
  const BLOCK_RECORD* left = x > 0 ? record - 1 : nullptr;
  int32_t m = S;
  // d >= 1 implies y >= 1, so upper is not null here.
  if (d >= 1) m = Max(S, upper->QuantCode);
  int32_t f = S;
  if (left != nullptr) f = Max(S, left->QuantCode);
  // Two zero strengths leave the block untouched, which is why blocks marked with code 0 are
  // filtered only beside a neighbour with a higher code.
  if (m == 0 && f == 0) return;
  if (active) DeringWithEdges(p, q, Max(m, f), x == 0, x == bw - 1, topEdge, l == nr - 1);
  const int32_t outer = r.Plane == 0 ? 1 : 0;
  // An edge needs a strength above 3 and texture on at least one side. The pre-filter is added
  // above 10 or when either side is intra: codes 2 and 5 give m = 5, so two inter blocks get the
  // loop filter alone.
  if (!topEdge && m > 3 && (active || (upper != nullptr && Textured(*upper)))) {
    if (m > 10 || r.Intra != 0 || (upper != nullptr && upper->Intra != 0)) PreFilterTopEdge(p, q);
    gCodecKernels.LoopFilterEdgeB(p, q, m, 0, 0, outer);
  }
  if (x > 0 && f > 3 && (active || Textured(*left))) {
    if (f > 10 || r.Intra != 0 || left->Intra != 0) PreFilterLeftEdge(p, q);
    gCodecKernels.LoopFilterEdgeA(p, q, f, 0, 0, outer);
  }
}

// Called once for each finished block, this filters every block once. An inner block waits for its
// lower right neighbour, while the last column and row are caught up at the border. In a 4x3 grid,
// finishing (3, 2) filters (2, 1), (3, 1), (2, 2) and (3, 2).
void PostFilterNeighbourBlocks(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y) {
  const int64_t rowStep = 64 * static_cast<int64_t>(bw);  // 8 rows of 8 bw samples
  if (x > 0 && y > 0) PostFilterBlock(record - bw - 1, p - rowStep - 8, bw, nr, x - 1, y - 1);
  if (x == bw - 1 && y > 0) PostFilterBlock(record - bw, p - rowStep, bw, nr, x, y - 1);
  if (y == nr - 1 && x > 0) PostFilterBlock(record - 1, p - 8, bw, nr, x - 1, y);
  if (x == bw - 1 && y == nr - 1) PostFilterBlock(record, p, bw, nr, x, y);
}

void PostFilterBlockRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                            int32_t y) {
  int32_t mx, my;
  if (record->Plane == 0) {
    mx = x >> 1;
    my = y >> 1;
  } else if (ctx->ColorSpace == 0) {
    mx = x;
    my = y;
  } else {
    mx = x;
    my = y >> 1;
  }
  const int32_t mbCols = ctx->width / 16;
  const int32_t mbRows = ctx->height / 16;
  // Leaving out the first and last macroblock columns keeps the mx - 1 and mx + 1 lookups below
  // inside the map.
  if (mx <= 0 || mx >= mbCols - 1 || my < 0 || my >= mbRows) return;
  const uint8_t* map = ctx->mbRefreshMap;
  // The map is stored column by column: with 30 macroblock rows, entry (2, 5) is at 2 x 30 + 5 =
  // 65.
  auto at = [&](int32_t cx, int32_t cy) { return map[static_cast<int64_t>(cx) * mbRows + cy]; };
  // A macroblock whose entry is not 3 is skipped when any of its eight neighbours is 3. One that
  // is 3 needs 3 to its left and above, because the edge filters mix samples across exactly those
  // two edges.
  if (at(mx, my) != 3) {
    bool nearRefreshed = at(mx - 1, my) == 3 || at(mx + 1, my) == 3;
    if (my > 0) nearRefreshed = nearRefreshed || at(mx, my - 1) == 3 || at(mx - 1, my - 1) == 3 || at(mx + 1, my - 1) == 3;
    if (my < mbRows - 1)
      nearRefreshed = nearRefreshed || at(mx, my + 1) == 3 || at(mx - 1, my + 1) == 3 || at(mx + 1, my + 1) == 3;
    if (nearRefreshed) return;
  } else {
    if (at(mx - 1, my) != 3) return;
    if (my > 0 && at(mx, my - 1) != 3) return;
  }
  PostFilterBlock(record, p, bw, nr, x, y);
}

void PostFilterNeighbourBlocksRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr,
                                      int32_t x, int32_t y) {
  // Works in pairs of block rows, since a luma field block spans both rows of its macroblock.
  // Finishing row 3 filters rows 0 and 1 of the column to the left; the later cases catch up the
  // last column and the last pair.
  if ((y & 1) == 0) return;
  const int64_t rowStep = 64 * static_cast<int64_t>(bw);
  auto filter = [&](int32_t dx, int32_t dy) {
    PostFilterBlockRefresh(ctx, record + static_cast<int64_t>(dy) * bw + dx, p + dy * rowStep + 8 * dx, bw, nr, x + dx,
                           y + dy);
  };
  if (x > 0 && y > 2) {
    filter(-1, -3);
    filter(-1, -2);
  }
  if (x == bw - 1 && y > 2) {
    filter(0, -3);
    filter(0, -2);
  }
  if (y == nr - 1 && x > 0) {
    filter(-1, -1);
    filter(-1, 0);
  }
  if (x == bw - 1 && y == nr - 1) {
    filter(0, -1);
    filter(0, 0);
  }
}

namespace {

// Gives an untextured luma block the frame transform only if its left and upper neighbours have
// it, with a missing neighbour counting as frame: left 1 and upper 0 give 0. Chroma always gets 1.
// This must precede the post-filter, which picks pitch and strength from these fields.
void Mark(BLOCK_RECORD* record, int32_t bw, int32_t x, int32_t y) {
  BLOCK_RECORD& r = *record;
  r.HasTexture = 0;
  uint8_t f = x == 0 ? 1 : record[-1].FrameTransform;
  if (y > 0) f = static_cast<uint8_t>(f & record[-static_cast<int64_t>(bw)].FrameTransform);
  r.QuantCode = 0;
  r.FrameTransform = r.Plane != 0 ? 1 : f;
}

}  // namespace

void MarkAndPostFilter(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y) {
  Mark(record, bw, x, y);
  PostFilterNeighbourBlocks(record, p, bw, nr, x, y);
}

void MarkAndPostFilterRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                              int32_t y) {
  Mark(record, bw, x, y);
  PostFilterNeighbourBlocksRefresh(ctx, record, p, bw, nr, x, y);
}

void ReconstructPlane(CODEC_CONTEXT* ctx, int32_t plane, uint8_t* y, uint8_t* u, uint8_t* v) {
  uint8_t* const planes[3] = {y, u, v};
  uint8_t* base = planes[plane];
  const PLANE_BLOCKS grid = PlaneBlockGrid(ctx, plane);
  const int32_t bw = grid.blocksPerRow;
  const int32_t nr = grid.blockRows;
  if (base == nullptr || bw <= 0 || nr <= 0) return;
  const int64_t W = 8 * static_cast<int64_t>(bw);
  BLOCK_RECORD* records = ctx->blockRecords + grid.first;
  const int16_t* levels = ctx->blockLevels + 64 * static_cast<int64_t>(grid.first);
  const bool intraFrame = ctx->frameType == kFrameTypeI;
  const bool refresh = ctx->intraRefresh == 1;
  alignas(16) int16_t A[64];
  alignas(16) int16_t B[64];

  ForEachPlaneBlock(grid, plane, [&](int32_t index, int32_t bx, int32_t by) {
    BLOCK_RECORD* rec = records + index;
    BLOCK_RECORD& r = *rec;
    const int16_t* blockLevels = levels + 64 * static_cast<int64_t>(index);
    uint8_t* p = base + 8 * by * W + 8 * bx;

    if (!intraFrame && (r.HasTexture == 0 || r.Coded == 0)) {
      // Not coded: the prediction stays.
      r.FrameTransform = 1;
      r.QuantCode = 0;
      r.Intra = 0;
      r.HasTexture = 0;
      if (refresh)
        MarkAndPostFilterRefresh(ctx, rec, p, bw, nr, bx, by);
      else
        MarkAndPostFilter(rec, p, bw, nr, bx, by);
      return true;
    }
    if (intraFrame) r.Intra = 1;
    if (intraFrame && r.HasTexture == 0)
      gCodecKernels.ClearBlock64(A);  // never produced by the coder: reconstructs as zero coefficients
    else
      DequantIntraBlock(ctx, r.LastPos, blockLevels, A, r.QuantCode, plane, intraFrame ? 1 : r.Intra);

    uint8_t* dest = p;
    int32_t pitch = static_cast<int32_t>(W);
    if (ctx->analysisEnable != 0 && r.FrameTransform == 0) {
      pitch = static_cast<int32_t>(2 * W);
      if ((by & 1) != 0) dest -= 7 * W;
    }
    if (r.Intra != 0) {
      if (r.Merged16 != 0) {
        if (r.HasTexture != 0) {
          InverseTransform(r, A, B);
          // The upsamplers receive p and the plain pitch rather than dest, as they are given the
          // transform kind themselves.
          UpsampleHalfResIntra(p, B, static_cast<int32_t>(W), r.FrameTransform);
        }
      } else {
        IdctClipStore8x8(r.QuantCode, A, dest, pitch);
      }
    } else {
      InverseTransform(r, A, B);
      if (r.Merged16 != 0)
        UpsampleHalfResInter(p, B, static_cast<int32_t>(W), r.FrameTransform);
      else
        gCodecKernels.AddResidualClip8x8(B, dest, pitch);
    }
    if (!intraFrame && refresh)
      PostFilterNeighbourBlocksRefresh(ctx, rec, p, bw, nr, bx, by);
    else
      PostFilterNeighbourBlocks(rec, p, bw, nr, bx, by);
    return true;
  });

  // Intra-DC blocks (only while a refresh header announced them) are reshaped once the plane is done.
  if (ctx->refreshExtended == 1) {
    if (plane == 0)
      DeblockLumaPlane(ctx, y, 1);
    else
      DeblockChromaPlane(ctx, plane == 1 ? u : v, 1, plane == 1 ? 1 : 0);
  }
}

void PrepareReconstructionPlanes(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v) {
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &cw, &ch);
  if (ctx->frameType == kFrameTypeI) {
    const int64_t sizes[3] = {static_cast<int64_t>(ctx->width) * ctx->height, static_cast<int64_t>(cw) * ch,
                              static_cast<int64_t>(cw) * ch};
    uint8_t* const planes[3] = {y, u, v};
    for (int p = 0; p < 3; ++p)
      if (planes[p] != nullptr && sizes[p] > 0) std::memset(planes[p], kIntraTargetFill, static_cast<size_t>(sizes[p]));
  }
  MirrorThreeRows(y, ctx->width, ctx->height);
  MirrorThreeRows(u, cw, ch);
  MirrorThreeRows(v, cw, ch);
}

int32_t ReconstructPlanesForType(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, int32_t /*unused*/) {
  PrepareReconstructionPlanes(ctx, y, u, v);
  ReconstructPlane(ctx, 0, y, u, v);
  ReconstructPlane(ctx, 1, y, u, v);
  ReconstructPlane(ctx, 2, y, u, v);
  return 0;
}

void ReconstructFrame(CODEC_CONTEXT* ctx) {
  // An S frame leaves the reconstruction planes as they are; CodecSwapReference skips its rotation
  // for the same type.
  if (ctx == nullptr || ctx->frameType == kFrameTypeS) return;
  ReconstructPlanesForType(ctx, ctx->reconY, ctx->reconU, ctx->reconV, 1);
}
