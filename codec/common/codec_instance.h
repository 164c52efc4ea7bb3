// The operations every ZPR-M6 codec instance, encoder or decoder, goes through: size it, place it in an
// arena, create it and run the set-up shared by both initialisations for a coded picture size
// (the encoder's own set-up and frame coding are in codec/encoder/encoder_instance.h). None throws and
// none allocates outside the instance's arena.
#pragma once

#include <cstdint>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"

// Scratch the coding stages take during a frame, counted by CodecGetMemorySize: the section writer's
// streams of 3 x w x h bytes each and planes of w x h bytes. A stage that needs more raises these.
inline constexpr int kFrameScratchStreams = 3;
inline constexpr int kFrameScratchPlanes = 6;
// Also held during a frame: the coefficient symbol buffers of the three planes (a 128-byte head and
// 960,000 two-byte symbols each), one saved copy of the reconstruction target planes with their
// guard areas (ReconTargetSnapshotBytes) and one of the padding rows of the reference and
// older-reference sets (PaddingRowsSnapshotBytes), which a coding attempt restores when it is abandoned.
inline constexpr int kFrameScratchSymbolBuffers = 3;
inline constexpr int64_t kFrameScratchSymbolBufferBytes = 128 + 2 * 960000;
inline constexpr int64_t kCodecFixedReserveBytes = 524288;

// Sizes. L = w x h; chroma sizes follow ColorSpace.
int32_t CodecGetLumaSize(const CODEC_CONTEXT* ctx);
int32_t CodecGetChromaUSize(const CODEC_CONTEXT* ctx);
int32_t CodecGetChromaVSize(const CODEC_CONTEXT* ctx);
// Arena bytes an encoder instance of the coded size needs (every block it holds at once), or -1 when
// the size cannot be coded.
int64_t CodecGetMemorySize(int32_t width, int32_t height, int32_t colorSpace);

// Takes the record from the arena, clears it and sets its create values. ColorSpace must be 0 (4:2:0)
// or 1 (4:2:2); null for any other code or when the arena has no room.
CODEC_CONTEXT* CodecCreate(CODEC_ARENA* arena, int32_t colorSpace);
// Set-up shared by the encoder and decoder initialisations. 1, or 0 when ctx is null, the size is not
// positive or the arena cannot give a block (reported by the arena).
int CodecInitInstance(CODEC_CONTEXT* ctx, int32_t width, int32_t height);

// Small operations that the pipeline does not use.
int32_t CodecLastFrameType(const CODEC_CONTEXT* ctx);
int CodecLastFrameWasI(const CODEC_CONTEXT* ctx);
int32_t CodecFrameRate(const CODEC_CONTEXT* ctx);  // fps rounded to the nearest integer
void CodecSetFrameRate(CODEC_CONTEXT* ctx, float fps);
// Returns every block of the instance to its arena and closes its statistics stream; the record stays.
void CodecFreeInstance(CODEC_CONTEXT* ctx);
// Returns the record itself to the arena.
void CodecDestroy(CODEC_CONTEXT* ctx);
