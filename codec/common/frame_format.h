// The coded frame: a u32 length prefix, the 3-byte frame header (mark 0xD7, then a u16 word with the
// frame kind, the width and height indices into gCodecDimensions and the header flag), then the
// sections of the frame kind.
#pragma once

#include <cstdint>

// A coded frame of this many bytes or more has overflowed its budget; a section whose length does not
// fit its header counts as this many bytes.
inline constexpr int32_t kFrameOverflowBytes = 700000;

inline constexpr uint8_t kFrameHeaderMark = 0xD7;
inline constexpr int kFrameHeaderBytes = 3;
inline constexpr int kFrameLengthPrefixBytes = 4;

// Picture dimensions the header can carry, shared by width and height (not sorted at the end).
inline constexpr int32_t gCodecDimensions[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 2048, 2464, 2848, 3808, 3112, 3680, 4096, 4928,
};

// Index of the first entry, from index 0 upward, that is a multiple of 16 and not less than value;
// -1 when there is none or the axis is neither 0 (width) nor 1 (height).
int DimensionIndex(int32_t value, int axis);
// The entry of a 6-bit index.
int32_t DimensionByIndex(int index);
// The coded size for value: the entry DimensionIndex picks, or -1.
int32_t GetCodedDimension(int32_t value, int axis);

// Kind in the header for a frame type code: I 0, P 1, R 2, S 3; any other code is kind 0.
int FrameKindOfType(int32_t frameType);
// Frame type code for a header kind (0..3).
int32_t FrameTypeOfKind(int kind);

// Writes the mark at buffer[0]; returns 0 when width or height has no index (the word is not
// written), otherwise writes the word and returns 3.
int WriteFrameHeader(uint8_t* buffer, int32_t frameType, int32_t width, int32_t height, int32_t flag);
// Returns 0 when buffer[0] is not the mark (outputs untouched), otherwise fills the outputs and
// returns 3.
int ParseFrameHeader(const uint8_t* buffer, int32_t* outType, int32_t* outWidth, int32_t* outHeight,
                     int32_t* outFlag);
