// Flag-map coding: a two-dimensional map of per-block 0/1 flags sent as a quadtree code in which an
// all-zero region costs one bit, packed from bit 0 of each byte upwards and stored as a section of
// the caller's kind (offered to the byte-block compressor under that kind's model).
//
// A region of w x h cells splits into top-left (w/2 x h/2), top-right ((w - w/2) x h/2), bottom-left
// (w/2 x (h - h/2)) and bottom-right ((w - w/2) x (h - h/2)) quadrants, in that order. A quadrant at
// least 2 x 2 sends 1 and its own code when any of its cells is set, else 0; any other non-empty
// quadrant sends its cells, one bit each, row by row, each row from the left.
//
// The cell at (column c, row r) is at c x step + r x width x step from the map's start.
#pragma once

#include <cstdint>

#include "codec/common/codec_stream.h"
#include "codec/common/sections.h"

struct CODEC_CONTEXT;

// Bytes a work stream needs for the quadtree code of a width x height map.
int32_t FlagMapWorkBytes(int32_t width, int32_t height);

// Codes the map into `work` (a writer of at least FlagMapWorkBytes) and stores it as a section of
// `kind` at `out`. Returns the section's size, or kFrameOverflowBytes when the code passes 32767
// words or does not fit `work` or `out`.
int32_t EncodeFlagMapSection(const uint8_t* map, int32_t width, int32_t height, int32_t step, CODEC_STREAM* work,
                             CODEC_STREAM* out, int32_t kind, CODER_STATE* coderState, int32_t modelMode);

// Rebuilds the map (cells 0 or 1) from the section at `section`; bytes at or past `available` read
// as zero. A byte-block section is decoded into `scratch` (SectionScratchBytes of the section).
// Returns the section's size in the frame, or -1 when a byte block has no scratch room.
int32_t DecodeFlagMapSection(uint8_t* map, int32_t width, int32_t height, int32_t step, const uint8_t* section,
                             int32_t available, int32_t kind, CODER_STATE* coderState, int32_t modelMode,
                             uint8_t* scratch, int32_t scratchCapacity);

// Room that a flag-map section of a width x height map can take at `out`, header included.
int32_t FlagMapSectionBytes(int32_t width, int32_t height);

// The kernel-table forms. CompressFlagMap writes the section at `out`, which must hold
// FlagMapSectionBytes, taking its work stream from the instance's arena; it returns the section's
// size, kFrameOverflowBytes when the code passes 32767 words, or -1 when the arena has no room.
// DecompressFlagMap reads a section whose bytes are all there, with an arena buffer for a byte block,
// and returns the section's size or -1.
int32_t CompressFlagMap(CODEC_CONTEXT* ctx, const uint8_t* map, int32_t width, int32_t height, int32_t step,
                        uint8_t* out, int32_t kind, CODER_STATE* coderState, int32_t modelMode);
int32_t DecompressFlagMap(CODEC_CONTEXT* ctx, uint8_t* map, int32_t width, int32_t height, int32_t step,
                          const uint8_t* section, int32_t kind, CODER_STATE* coderState, int32_t modelMode);
