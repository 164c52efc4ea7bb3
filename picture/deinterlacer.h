// The motion-adaptive deinterlacer: finds pixels where the two fields of an interlaced plane disagree,
// pulls such pixels of the odd lines towards their even-line neighbours, widens the detected area and
// replaces the flagged pixels in textured surroundings by a spatial interpolation. Static areas pass
// through unchanged.
#pragma once

#include <cstdint>

// Work planes and masks of one pipeline, all in one block (see DeinterlaceAllocBuffers).
struct DEINTERLACE_STATE {
  uint8_t* planeY = nullptr;  // where the capture conversion writes the picture
  uint8_t* planeU = nullptr;
  uint8_t* planeV = nullptr;
  uint8_t* current = nullptr;     // the work plane the next DeinterlaceFrame reads (set by the caller)
  uint8_t* evenField = nullptr;   // W x H / 2
  uint8_t* oddField = nullptr;    // W x H / 2
  uint8_t* maskA = nullptr;       // comb mask A, W x H
  uint8_t* maskD = nullptr;       // dilated mask
  uint8_t* maskB = nullptr;       // comb mask B; set while the state is allocated
  void* raw = nullptr;            // the block as allocated
};

// Allocates the block for a W x H luma plane: 7 x W x H + 2048 bytes, its start rounded up to a
// multiple of 1024 (the spare bytes serve the vector steps' tails). 1, or 0 when the allocation fails.
int32_t DeinterlaceAllocBuffers(DEINTERLACE_STATE* state, int32_t width, int32_t height);
// Clears the plane pointers and frees the block (nothing when not allocated).
void DeinterlaceFreeBuffers(DEINTERLACE_STATE* state);

// Deinterlaces the current plane (W x H, pitch W; changed in place by the odd-line clamp) into dst
// (same size and pitch) with threshold T. The vector form: 16 columns a step for the field split and
// the masks, 4 for the clamp, 8 for the interpolation.
void DeinterlaceFrame(uint8_t* dst, int32_t width, int32_t height, int32_t threshold, DEINTERLACE_STATE* state);
// The scalar form of the same rule, for tests.
void DeinterlaceFrameScalar(uint8_t* dst, int32_t width, int32_t height, int32_t threshold, DEINTERLACE_STATE* state);
