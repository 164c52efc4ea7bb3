// Coded-frame sections. Behind the frame header a coded frame is a sequence of sections in a fixed
// order per frame type. Each section starts with a u16 little-endian field: bit 15 set means stored
// ((field AND 0x7FFF) x 2 data bytes follow); bit 15 clear means a byte block of the byte-block
// compressor (the field is its header). Data of odd length is padded with a zero byte, so every
// section's data length is even and at most 32767 words.
#pragma once

#include <cstdint>

#include "codec/common/byte_block.h"
#include "codec/common/codec_stream.h"
#include "codec/common/frame_format.h"

struct CODEC_CONTEXT;

// The largest section, header included, that a frame may hold among its texture sections.
inline constexpr int32_t kSectionByteLimit = 64000;
// Section kinds 0..62.
inline constexpr int32_t kSectionKindCount = 63;

// Section kinds.
enum : int32_t {
  kSectionSideInfo = 1,
  kSectionPattern = 2,
  kSectionIntraBits = 3,
  kSectionQuantCodes = 4,
  kSectionDc = 5,
  kSectionCoeffV = 7,
  kSectionCoeffU = 8,
  kSectionCoeffY = 9,
  kSectionMotionSign = 16,
  kSectionMotionMode = 17,
  kSectionMotionX = 18,
  kSectionMotionY = 19,
  kSectionMotionStructure = 20,
  kSectionTransformFlags = 58,
  kSectionRefresh = 62,
};

// The section writers' state of one codec instance: the byte-block model of every section kind,
// one spare model slot that holds a kind's model while its compression is tried, and the coded size
// of the last byte-block section of each kind (the packetiser reads it instead of decoding).
struct CODER_STATE {
  BYTE_MODEL models[kSectionKindCount];
  BYTE_MODEL modelBackup;
  int32_t sectionBytes[kSectionKindCount];
};
// The instance record reserves 35328 bytes for the coder state.
static_assert(sizeof(CODER_STATE) <= 35328);

// Clears every model and section size.
void CoderStateClear(CODER_STATE* state);

// Section order per frame type: entry 0 is 0, then the kinds in order (7 for I, 14 for P, 15 for R).
extern const uint8_t gSectionListI[8];
extern const uint8_t gSectionListP[15];
extern const uint8_t gSectionListR[16];
// The list of a frame type code (1 I, 2 P, 5 R) with its number of kinds, entry 0 included; null and
// 0 for S frames and unknown codes.
const uint8_t* SectionListForFrameType(int32_t frameType, int32_t* entries);

// Stores the data of `stream` as one section of `kind` at `out` (at its bytePos, which advances).
// When `offered` and the padded data is 10 bytes or more, the byte-block compressor is tried under
// the kind's model and `modelMode` and kept when it saves bytes; in mode 1 a failed attempt restores
// the kind's model. Returns the section's size, header included, or kFrameOverflowBytes when the
// data passes 32767 words, when `stream` overflowed while it was written, or when `out` has no room.
int32_t StoreSection(CODER_STATE* state, int32_t modelMode, CODEC_STREAM* stream, int32_t kind, int32_t offered,
                     CODEC_STREAM* out);
// The same with the instance's coder state and model mode (keepCoderState).
int32_t StoreSection(CODEC_CONTEXT* ctx, CODEC_STREAM* stream, int32_t kind, int32_t offered, CODEC_STREAM* out);

// Opens a section for reading. A stored section is read in place; a byte block is decoded into
// `scratch` (it needs SectionScratchBytes of the section) under the kind's model and `modelMode`.
// `reader` is set up over the section's data. Bytes at or past `available` read as zero. Returns
// the bytes the section takes in the frame, header included, or -1 when a byte block has no
// scratch room.
int32_t OpenSection(const uint8_t* section, int32_t available, int32_t kind, CODER_STATE* state, int32_t modelMode,
                    uint8_t* scratch, int32_t scratchCapacity, CODEC_STREAM* reader);
// Scratch bytes that OpenSection needs for the section: its decoded length + 9, or 0 when stored.
int32_t SectionScratchBytes(const uint8_t* section, int32_t available);

// Symbol buffers of the coefficient planes: a 128-byte head whose first four bytes hold the symbol
// count (u32 little-endian), then the 16-bit symbols of the arithmetic coder.
inline constexpr int32_t kSymbolHeadBytes = 128;
void SymbolBufferSetCount(CODEC_STREAM* buffer, uint32_t count);
uint32_t SymbolBufferCount(const CODEC_STREAM* buffer);
// Codes the buffer's symbols with the arithmetic coder in place: the coded bytes overwrite the
// buffer from its start while the symbols are read from byte 128 on. Returns the coded length, which
// is also left in the stream's bytePos.
int32_t EncodeSymbolStream(CODEC_STREAM* buffer);

// The prepared streams of the texture sections of one frame.
struct TEXTURE_STREAMS {
  CODEC_STREAM* pattern;         // kind 2 (P and R frames)
  CODEC_STREAM* intraBits;       // kind 3 (P and R frames), arithmetic-coded and flushed
  CODEC_STREAM* quantCodes;      // kind 4
  CODEC_STREAM* dc;              // kind 5, arithmetic-coded and flushed
  CODEC_STREAM* transformFlags;  // kind 58
  CODEC_STREAM* symbolsV;        // kind 7: symbol buffer, coded here (unless symbolsCoded)
  CODEC_STREAM* symbolsU;        // kind 8
  CODEC_STREAM* symbolsY;        // kind 9
  bool symbolsCoded = false;     // the three hold coded data already (CodePlaneCoefficients)
};

// Write the texture sections in the order of an I frame (4, 5, 58, 7, 8, 9) or of a P or R frame
// (2, 3, 4, 5, 58, 7, 8, 9) at `out`. The symbol buffers are coded in place just before their
// sections, unless they hold coded data already. Return the bytes written, or kFrameOverflowBytes when a section passed its limits or
// the frame reached kFrameOverflowBytes.
int32_t AssembleIntraSections(CODER_STATE* state, int32_t modelMode, const TEXTURE_STREAMS& streams, CODEC_STREAM* out);
int32_t AssembleInterSections(CODER_STATE* state, int32_t modelMode, const TEXTURE_STREAMS& streams, CODEC_STREAM* out);
