// Section 1 of every I, P and R frame: the number N of scan positions in use, the class of each
// position 1..N-1 (0 skipped, 1 magnitude at most 1, -1 full coding) and the first entry of each of
// the three quantisation weight tables.
//
// Content: byte 0 = N; when N > 0, bytes 1..3 = low bytes of the three first weights, byte 4 = the
// number of positions 1..N-1 of class 0 or 1, and, when that number is not 0 and N > 1, the class
// bits from bit 0 of byte 5 upwards (per position: 0 = class 0, 1 1 = class 1, 1 0 = class -1). With
// N > 0 and no class bits a cleared byte 5 follows.
#pragma once

#include <cstdint>

#include "codec/common/codec_stream.h"
#include "codec/common/sections.h"

struct CODEC_CONTEXT;

inline constexpr int32_t kPositionCount = 64;

// N of a position-class table: 1 + the index of its last non-zero entry, 0 when all are 0.
int32_t PositionCount(const int16_t* classes);

// Normalises classes[1..N-1] in place (bit 15 cleared; anything other than 0 or 1 becomes -1),
// stores the section at `out` (offered to the compressor under the kind-1 model) and returns its
// size, or kFrameOverflowBytes. `weightTables` are the three weight tables; only entry 0 of each is
// read.
int32_t WriteSideInfoSection(int16_t* classes, int32_t N, const int16_t* const weightTables[3], CODER_STATE* state,
                             int32_t modelMode, CODEC_STREAM* out);

// Reads section 1 at `section` (bytes at or past `available` read as zero): sets classes[1..63]
// (positions from N on stay -1), entry 0 of the three weight tables when N > 0, and *N. A byte-block
// section is decoded into `scratch` (SectionScratchBytes of the section). Returns the section's size
// in the frame, or -1 when the section cannot be used: a byte block without scratch room, or a count
// above 64 (*N then holds the count read, and the tables are not touched).
int32_t ReadSideInfoSection(int16_t* classes, int32_t* N, int16_t* const weightTables[3], const uint8_t* section,
                            int32_t available, CODER_STATE* state, int32_t modelMode, uint8_t* scratch,
                            int32_t scratchCapacity);

// The instance forms: the table is the context's positionClasses, the weights its quantWeights0..2,
// the model its coderState under keepCoderState. The reader takes its scratch from the arena and
// returns it; -1 also when the arena has no room.
int32_t WriteSideInfoSection(CODEC_CONTEXT* ctx, int32_t N, CODEC_STREAM* out);
int32_t ReadSideInfoSection(CODEC_CONTEXT* ctx, int32_t* N, const uint8_t* section, int32_t available);
