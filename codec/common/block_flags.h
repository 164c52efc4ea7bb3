// Per-macroblock block information of a coded frame: which 8x8 blocks are coded (pattern bytes,
// section 2), which coded blocks are intra (arithmetic-coded bits, section 3), the macroblock's 4-bit
// quantiser code (section 4) and its half-resolution and frame/field transform flags (bits, section
// 58). I frames carry only the quantiser codes and the flag bits.
//
// Pattern byte of a P or R macroblock: bits 5..2 TL, TR, BL, BR coded, bit 1 U, bit 0 V; 4:2:2 puts
// the lower chroma blocks U2 and V2 in bits 6 and 7, otherwise bit 6 is the macroblock's Merged16
// (only when TL is coded) and bit 7 is 0. Bit streams are packed from bit 0 of each byte upwards.
//
// Macroblocks are visited in raster order. Only the 4:2:0 and 4:2:2 layouts (ColorSpace 0 and 1)
// exist for codec instances; other codes are refused.
#pragma once

#include <cstdint>

#include "codec/common/block_record.h"
#include "codec/common/codec_stream.h"

struct CODEC_CONTEXT;

// Record positions of one macroblock.
struct MACROBLOCK_BLOCKS {
  int32_t tl, tr, bl, br;  // luma
  int32_t u, v;            // chroma
  int32_t u2, v2;          // 4:2:2: the chroma blocks one chroma block row below; -1 otherwise
};

// Record indices of macroblock (mx, my) in a frame of width x height (multiples of 16); 0 for a
// layout that does not exist (ColorSpace other than 0 and 1, or a size that is not a positive
// multiple of 16), else 1.
int32_t MacroblockBlocks(int32_t width, int32_t height, int32_t colorSpace, int32_t mx, int32_t my,
                         MACROBLOCK_BLOCKS* out);
// Number of block records of a frame: luma blocks plus both chroma planes; 0 for a layout that does
// not exist.
int32_t BlockRecordCount(int32_t width, int32_t height, int32_t colorSpace);

// Fills the streams from the block records. frameType 1 (I) writes the quantiser and flag streams;
// 2 (P) and 5 (R) write all four, the intra stream arithmetic-coded and flushed (it may be null for I
// frames, the pattern stream too). Returns 1, or 0 for an unknown frame type or layout.
int32_t WriteBlockFlags(int32_t frameType, int32_t width, int32_t height, int32_t colorSpace,
                        const BLOCK_RECORD* blockRecords, CODEC_STREAM* quantStream, CODEC_STREAM* patternStream,
                        CODEC_STREAM* flagStream, CODEC_STREAM* intraStream);

// The instance form: frame type, size and layout from the context.
int32_t WriteBlockFlags(CODEC_CONTEXT* ctx, const BLOCK_RECORD* blockRecords, CODEC_STREAM* quantStream,
                        CODEC_STREAM* patternStream, CODEC_STREAM* flagStream, CODEC_STREAM* intraStream);

// Decoder side. I frames: reads the quantiser codes (section 4) and three flag bits per macroblock
// (section 58) into the records: QuantCode, Plane, Intra 0 (texture decoding makes it 1), Merged16
// and FrameTransform of the luma blocks, HasTexture. Returns 1, or 0 for a layout that does not
// exist.
int32_t DecodeIntraMacroblockMaps(int32_t width, int32_t height, int32_t colorSpace, BLOCK_RECORD* blockRecords,
                                  CODEC_STREAM* quantReader, CODEC_STREAM* flagReader);
// P and R frames: pattern bytes (section 2), quantiser codes (4), flag bits (58) and the intra bits
// of section 3, on an arithmetic decoder started here on `intraReader`. The coded flag of each block
// goes to HasTexture. Returns 1, or 0 for a layout that does not exist.
int32_t DecodeInterMacroblockMaps(int32_t width, int32_t height, int32_t colorSpace, BLOCK_RECORD* blockRecords,
                                  CODEC_STREAM* patternReader, CODEC_STREAM* quantReader, CODEC_STREAM* flagReader,
                                  CODEC_STREAM* intraReader);
