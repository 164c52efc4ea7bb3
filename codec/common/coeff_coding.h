// Block coefficient and DC coding. The DC level of every coded block goes into one arithmetic-coded
// stream for the frame (section 5), predicted from neighbouring blocks; the AC levels of each plane go
// through the zig-zag scan as run, end-of-block, magnitude and sign decisions into one arithmetic-coded
// stream per plane (sections 9 Y, 8 U, 7 V): coded as they are formed (the encoder), or as a symbol
// array that the section layer codes in one pass.
//
// Block order of both: planes Y, U, V; in Y macroblock rows from the top, macroblocks from the left,
// in each the top-left, bottom-left, top-right and bottom-right blocks; U and V in raster order.
#pragma once

#include <cstdint>

#include "codec/common/arith_coder.h"
#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_stream.h"

// Symbols a plane's buffer holds at most (after its 128-byte head).
inline constexpr int32_t kPlaneSymbolCapacity = 960000;
// Bytes of a plane's symbol buffer: the head and the symbols.
inline constexpr int32_t kPlaneSymbolBufferBytes = 128 + 2 * kPlaneSymbolCapacity;
// Symbols one block can add at most: per scan position 32 (end-of-block, run end, 29 magnitude
// decisions for a 15-bit magnitude, sign), plus a final end-of-block.
inline constexpr int32_t kBlockSymbolsWorstCase = 63 * 32 + 1;

// One plane's block grid.
struct PLANE_BLOCKS {
  int32_t first;        // index of the plane's first record (and level block)
  int32_t blocksPerRow;
  int32_t blockRows;
};
// Grid of plane 0 (Y), 1 (U) or 2 (V) of the context's size and layout.
PLANE_BLOCKS PlaneBlockGrid(const CODEC_CONTEXT* ctx, int32_t plane);
// Record index (within the plane) of the k-th block in block order, with its column and row.
void PlaneBlockAt(const PLANE_BLOCKS& grid, int32_t plane, int32_t k, int32_t* index, int32_t* x, int32_t* y);
// Calls visit(index, x, y) for every block of the plane in block order, the order of PlaneBlockAt over
// k = 0, 1, ...: luma by macroblock (top-left, bottom-left, top-right, bottom-right), chroma by rows.
// The walk steps from block to block, with no division per block. `visit` returns false to stop.
template <typename Visit>
inline void ForEachPlaneBlock(const PLANE_BLOCKS& grid, int32_t plane, Visit&& visit) {
  const int32_t perRow = grid.blocksPerRow;
  if (plane != 0) {
    for (int32_t y = 0; y < grid.blockRows; ++y) {
      for (int32_t x = 0; x < perRow; ++x) {
        if (!visit(y * perRow + x, x, y)) return;
      }
    }
    return;
  }
  // Whole macroblocks only, as PlaneBlockAt counts them: blocksPerRow * blockRows blocks in all.
  const int32_t mbCols = perRow / 2;
  if (mbCols <= 0) return;
  const int32_t blocks = perRow * grid.blockRows;
  int32_t k = 0;
  for (int32_t my = 0; k < blocks; ++my) {
    for (int32_t mx = 0; mx < mbCols && k < blocks; ++mx) {
      for (int32_t q = 0; q < 4 && k < blocks; ++q, ++k) {
        const int32_t x = 2 * mx + (q >> 1);
        const int32_t y = 2 * my + (q & 1);
        if (!visit(y * perRow + x, x, y)) return;
      }
    }
  }
}

// Appends the AC decisions of one block (levels in raster order, AC as sign bit 15 and magnitude) for
// scan positions 1..N-1 under the scan-order position classes (0 skipped, 1 magnitude 1 implied, other
// values full magnitude). Advances *symbols; returns the block's LastPos.
int32_t SymboliseBlockCoefficients(int32_t base, int32_t N, const int16_t* levels, uint16_t** symbols,
                                   const int16_t* classes);

// Appends the AC decisions of every coded block of the plane (0 Y, 1 U, 2 V) to the symbol buffer
// (a head of kSymbolHeadBytes with the count, then symbols) and stores each block's LastPos. Before
// each block it checks that a worst-case block still fits the buffer; when not it prints
// "stream overflow, size=%d\n" with the symbol bytes so far and returns 1. 0 on success.
int32_t SymbolisePlaneCoefficients(CODEC_CONTEXT* ctx, int32_t plane, int32_t N, CODEC_STREAM* symbolBuffer);
// The same decisions coded at once into `stream` from its start, as EncodeSymbolStream (sections.h)
// codes the buffer SymbolisePlaneCoefficients fills (the same bytes, bytePos the coded length), without
// the symbol array: the coder's chain of dependent steps then overlaps the walk over the blocks. The
// stream's capacity limits the symbols as the buffer's does (the same overflow, message and result);
// after an overflow the stream holds nothing of use.
int32_t CodePlaneCoefficients(CODEC_CONTEXT* ctx, int32_t plane, int32_t N, CODEC_STREAM* stream);

// The DC prediction of the block at column x, row y of a plane grid blocksPerRow wide; record points
// at the block's own record.
int32_t PredictBlockDc(const BLOCK_RECORD* record, int32_t x, int32_t y, int32_t blocksPerRow, int32_t frameType);

// The decisions of one DC level on the frame's DC coder.
void EncodeDcValue(int32_t dc, int32_t prediction, ARITH_CODER* coder, int32_t intra);

// Codes the DC of every coded block of the three planes on one arithmetic encoder started on dcStream
// and flushes it; records each block's DC in its record (and in the three other records of a
// half-resolution macroblock).
void WriteDcStream(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, CODEC_STREAM* dcStream);
