// Macroblock texture coding: decides macroblock by macroblock how coarsely the transformed 8x8 blocks
// of a frame are quantised, quantises them, optionally codes a macroblock at half resolution (one 8x8
// block for its 16x16 luma), and keeps a running projection of the coded size so that each band of
// macroblock rows stays within its byte budget. Then writes the texture sections of the frame.
#pragma once

#include <cstdint>

#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_stream.h"

// The work order of one band of macroblock rows.
struct TEXTURE_BAND {
  CODEC_CONTEXT* context;
  int32_t firstRow;     // first macroblock row
  int32_t endRow;       // end macroblock row (exclusive)
  int32_t budgetBytes;  // byte budget of the band
  int32_t planeLimit;   // per-plane byte limit of the projection
  int16_t* mask;        // the band's position-class mask (64 entries)
  int32_t mode;         // 0 normal; non-zero: level stays at Q; 2: code 15 before the bounds
  int32_t levelFixed;   // out: the fixed-point level (64 per quality step) after the band's last macroblock
  // Per quantiser code, the residual energy up to which an inter block is proved to quantise to
  // nothing (zero_block_bound.h); null when the records hold no residual energies.
  const int32_t* zeroEnergy = nullptr;
};

// Splits R macroblock rows into bands by MultipleCPU: 1, 2, 4 or 8 bands with budget B divided among
// them and per-plane limits 64000, 32000, 16000 or 8000. Fills context, rows, budget, limit and mode
// (mask left null); returns the number of bands.
int32_t TextureBandSplits(CODEC_CONTEXT* ctx, int32_t mode, TEXTURE_BAND bands[8]);

// The whole frame: clears positionClasses, sets up the DC quantisers, codes all bands, puts
// positionClasses into scan order and writes the texture sections at out. Returns the bytes written, or
// 700000 or more when the frame overflowed. blockCount and budget are accepted and not read (the budget
// is the context's frameBudgetBytes).
int32_t CodeFrameTexture(CODEC_CONTEXT* ctx, int32_t blockCount, int32_t budget, uint8_t* out, int32_t mode);

// The macroblock loop of one band.
void CodeTextureBand(TEXTURE_BAND* band);

// The quality level L scaled by the macroblock activity u relative to the average A, fixed point
// (8192 = one scale step).
int32_t ActivityScaledLevel(const CODEC_CONTEXT* ctx, int32_t u, int32_t A, int32_t L);
// Quantises block i by its record and ORs its levels into mask. With zeroEnergy (a band's, see
// TEXTURE_BAND) an inter block whose residual energy is within its code's limit is known to quantise to
// nothing and is not quantised.
void QuantizeBlockRecord(CODEC_CONTEXT* ctx, int32_t i, int16_t* mask, const int32_t* zeroEnergy = nullptr);
// Estimated bits of one coded block: (13 z + 13) >> 1 with z the non-zero levels among positions 1..63.
int32_t BlockBitEstimate(const int16_t* levels);
// The 16x16 luma of a macroblock (four 8x8 blocks) reduced to one 8x8 block by 2x2 averages.
void Average2x2Macroblock(int16_t* out, const int16_t* tl, const int16_t* tr, const int16_t* bl, const int16_t* br);

// Writes sections 1 to 9 of the current frame (the kinds of its type) at out and returns the bytes
// written, or 700000 or more when the frame overflowed. The frame argument is not read. out lies in
// the context's outputBuffer (its room ends there), or is a buffer of kCodecOutputBufferBytes.
int32_t WriteTextureSections(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, int32_t frameArgument, int32_t width,
                             int32_t height, uint8_t* out);
// The same onto a stream.
int32_t WriteTextureSectionsToStream(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, int32_t width, int32_t height,
                                     CODEC_STREAM* out);
