// The decoder of the codec's own bitstream. It takes one coded frame (length prefix, frame header,
// sections), rebuilds the picture into the context's reconstruction planes exactly as the encoder
// rebuilds its reference, converts it into the caller's output format and rotates the reference
// pictures. No part of the encoder calls it; it serves receiving applications, the decode tool and
// the tests that check the encoder against it.
//
// Every read is bounded by the bytes the caller hands in: a truncated or corrupt frame makes the
// decoders read zeros past its end, and the symbol readers give up on prefixes no valid stream holds,
// so any input ends in bounded time without touching memory outside the frame and the planes.
#pragma once

#include <cstdint>

#include "codec/common/arith_coder.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_stream.h"

// Output conversion codes (decodeOutputFormat).
enum : int32_t {
  kDecodeOutputPlanes = 0,      // the three planes copied into destination0..2
  kDecodeOutputNone = 1,        // no output
  kDecodeOutputYuy2 = 2,
  kDecodeOutputRgb24BottomUp = 3,
  kDecodeOutputRgb32 = 4,
  kDecodeOutputYuy2Pairs = 5,
  kDecodeOutputUyvy = 6,
};

// Sets up a context that was created with CodecCreate for decoding pictures of width x height
// (multiples of 16): plane sets, block records, macroblock information, maps and coder state, field
// mode on (analysisEnable 1), output code 1 (none). Returns 1, or 0 as CodecInitInstance.
int CodecInitDecompressor(CODEC_CONTEXT* ctx, int32_t width, int32_t height);

// Decodes one coded frame of `available` bytes (the whole frame, length prefix included; the bytes
// past it are never read) with a context set up by CodecInitDecompressor. Returns the bytes of the frame used, the length prefix included, or 0 when
// the frame cannot be decoded: a bad header, a picture size other than the context's, a bad refresh
// header, a corrupt symbol stream or a lack of arena room. A failed frame leaves the reference
// pictures as they were and produces no output. destination0..2, destinationPitch and rows go to the
// output conversion chosen by decodeOutputFormat.
int32_t CodecDecodeFrame(CODEC_CONTEXT* ctx, const uint8_t* frame, int32_t available, uint8_t* destination0,
                         uint8_t* destination1, uint8_t* destination2, int32_t destinationPitch, int32_t rows);

// Rewrites the frame of `available` bytes into the context's streamBuffer with every byte-block
// section stored raw; returns streamBuffer, or null when the header is bad or the frame does not
// decode into the buffer.
uint8_t* UnpackCodedFrame(CODEC_CONTEXT* ctx, const uint8_t* frame, int32_t available);

// The frame's u32 length prefix.
uint32_t ReadCodedFrameLength(const uint8_t* frame);

// Rotation of the plane sets after a decoded frame (nothing changes after an S frame): the older set
// becomes the old reference, the reference the picture just decoded, the next target the old spare,
// the spare the old reference; after an I frame the older set is the new reference as well.
void DecoderSwapReference(CODEC_CONTEXT* ctx);

// The intra-refresh header of an R frame at `header` (`available` bytes): 8 or 6 bytes used, 0 when it
// is bad. Marks the band's macroblocks with 1 in mbRefreshMap.
int32_t ParseRefreshHeader(CODEC_CONTEXT* ctx, const uint8_t* header, int32_t available);
// After an R frame: every map entry 3 when the band stood at position 0, else the band's entries 0.
void EndRefreshBand(CODEC_CONTEXT* ctx);

// P and R frames: refresh header (R), reference padding, macroblock layer, prediction and texture.
// Returns the bytes used from `sections`, 0 for a bad refresh header, -1 for a corrupt frame.
int32_t DecodeInterFrame(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available, uint8_t* refY,
                         uint8_t* refU, uint8_t* refV, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV);

// I frames: the texture of the whole picture into Y, U, V. Returns the bytes used, or -1 for a
// corrupt frame.
int32_t DecodeIntraFrame(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available, uint8_t* y, uint8_t* u,
                         uint8_t* v);
// The texture sections (side information on) of any coded frame type into Y, U, V, then the records'
// quantiser codes into blockMap. Returns the bytes used, or -1.
int32_t DecodeFrameTexture(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* sections,
                           int32_t available);

// ---- block symbols ----

// Longest prefixes a valid stream holds: a coefficient magnitude below 2^15 and an Exp-Golomb value
// below 2^16 (plus sign). Longer prefixes mark a corrupt frame.
inline constexpr int32_t kMagnitudePrefixLimit = 14;
inline constexpr int32_t kExpGolombPrefixLimit = 16;

// An Exp-Golomb magnitude under base context b (prefix b, b + 1, ...; mantissa 512 + j). Sets *failed
// and returns 0 past kExpGolombPrefixLimit.
int32_t DecodeExpGolomb(ARITH_CODER* decoder, int32_t base, int32_t* failed);
// The same with a sign bit at signContext when the magnitude is not 0.
int32_t DecodeSignedExpGolomb(ARITH_CODER* decoder, int32_t base, int32_t signContext, int32_t* failed);
// One block's DC from its prediction.
int32_t DecodeBlockDc(int32_t prediction, ARITH_CODER* decoder, int32_t intra, int32_t* failed);
// The AC levels of one block into coefficients[1..] (scan order, plain signed values); returns the
// coefficient count (1 + scan position of the last level read, 1 when none). a is the context base,
// N the frame's position count (at most 64), classes the frame's position classes in scan order.
int32_t DecodeBlockCoefficients(int32_t a, int32_t N, int16_t* coefficients, ARITH_CODER* decoder,
                                const int16_t* classes, int32_t* failed);
