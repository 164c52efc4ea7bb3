// The macroblock layer of P and R frames: the motion of every 8x8 luma block, from the MACROBLOCK_INFO
// records, in five arithmetic-coded sections in front of the texture sections:
//
//   16 signs of vector components       17 per vector: absolute or predicted
//   18 magnitudes of x components       19 magnitudes of y components
//   20 per group: two vectors, reference, group size
//
// Blocks with equal motion are first merged into 16x16, 32x32 or 64x64 groups, each sent once. Blocks
// are visited column by column, each column from the top; a group's vector is coded as a difference
// from the rounded mean of two neighbours, or absolutely when that is cheaper. Magnitudes use an
// Exp-Golomb binarisation: a unary prefix under contexts base + k, then the mantissa bits under
// contexts 512 + k.
//
// The decoder's reader of the same layer fills the records back. It also reads the form of refresh
// frames whose header announces intra DC blocks (the context's refreshExtended), which the encoder
// never writes.
#pragma once

#include <cstdint>

#include "codec/common/arith_coder.h"
#include "codec/common/codec_stream.h"

struct CODEC_CONTEXT;
struct MACROBLOCK_INFO;

// Sets blockLevel and the group vectors of every 2x2, 4x4 and 8x8 group whose blocks inside the picture
// all carry the same motion (vecX, vecY, twoVectors, refSelect, vec2X, vec2Y): level 1 when more than 2
// of them and the top-left level is 0, level 2 when more than 8 and the level is below 2, level 3 when
// more than 32.
void MergeMotionBlocks(CODEC_CONTEXT* ctx);

// Merges, codes the layer and stores sections 16 to 20 at `out`. Returns their total size; a section
// that does not fit its header or its working buffer counts as 700000 bytes, and so does a frame whose
// working buffers the arena cannot give.
int32_t WriteMacroblockLayer(CODEC_CONTEXT* ctx, CODEC_STREAM* out);

// The decisions of one vector (vx, vy) with prediction (px, py).
void EncodeMotionVector(int32_t vx, int32_t vy, int32_t px, int32_t py, ARITH_CODER* signCoder,
                        ARITH_CODER* modeCoder, ARITH_CODER* xCoder, ARITH_CODER* yCoder);

// Rounded mean of two biased components, halves away from zero: the vector prediction.
int32_t PredictVectorComponent(int32_t a, int32_t b);

// Exp-Golomb magnitude m under base context `base`, and its reader. The reader's prefix stops after
// kMaxGolombPrefix bits: no magnitude of a valid stream needs that many, and a damaged stream cannot
// keep it reading forever.
void EncodeGolombMagnitude(ARITH_CODER* coder, int32_t m, int32_t base);
int32_t DecodeGolombMagnitude(ARITH_CODER* coder, int32_t base);
inline constexpr int32_t kMaxGolombPrefix = 20;

// The decoder's reader: fills the records from sections 16 to 20 at `sections` (`available` bytes of
// the frame from there; reads past them see zeros). Clears covered, refSelect, codeFlagA and codeFlagB
// of every record first. Returns the bytes of the five sections, or -1 when the arena cannot give a
// section buffer.
int32_t DecodeMacroblockLayer(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available);

// One vector with prediction (predX, predY) from the sign, mode, x and y decoders; components outside
// 0..8191 become 4096.
void DecodeMotionVector(int32_t predX, int32_t predY, ARITH_CODER* d16, ARITH_CODER* d17, ARITH_CODER* d18,
                        ARITH_CODER* d19, int32_t* x, int32_t* y);
