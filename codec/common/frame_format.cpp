/*
 * Maps picture sizes and frame types to the small indices of the frame header and back. Writing
 * rounds each dimension up to a table entry through DimensionIndex, so parsing returns the coded
 * size, not the one passed in: 100 comes back as 128.
 */
#include "codec/common/frame_format.h"

#include "codec/common/codec_context.h"
#include "codec/common/little_endian.h"

int DimensionIndex(int32_t value, int axis) {
  if (axis != 0 && axis != 1) return -1;
  for (int i = 0; i < 64; ++i) {
    const int32_t d = gCodecDimensions[i];
    // The first match wins, not the smallest: 3000 gives 3808 at index 59, although 3680 follows
    // at index 61.
    if (d % 16 == 0 && d >= value) return i;
  }
  return -1;
}

// The mask keeps the read inside the table but would turn -1 into entry 63, so callers test for -1
// first.
int32_t DimensionByIndex(int index) { return gCodecDimensions[index & 63]; }

int32_t GetCodedDimension(int32_t value, int axis) {
  const int index = DimensionIndex(value, axis);
  return index < 0 ? -1 : DimensionByIndex(index);
}

int FrameKindOfType(int32_t frameType) {
  switch (frameType) {
    case kFrameTypeP:
      return 1;
    case kFrameTypeR:
      return 2;
    case kFrameTypeS:
      return 3;
    default:
      return 0;
  }
}

int32_t FrameTypeOfKind(int kind) {
  static constexpr int32_t kTypes[4] = {kFrameTypeI, kFrameTypeP, kFrameTypeR, kFrameTypeS};
  return kTypes[kind & 3];
}

int WriteFrameHeader(uint8_t* buffer, int32_t frameType, int32_t width, int32_t height, int32_t flag) {
  buffer[0] = kFrameHeaderMark;
  const int wi = DimensionIndex(width, 0);
  const int hi = DimensionIndex(height, 1);
  if (wi < 0 || wi > 63 || hi < 0 || hi > 63) return 0;
  // Kind in bits 14-15, width index 8-13, height index 2-7, flag in bit 1, bit 0 zero. A P frame
  // of 1280 x 720 with flag 1 has indices 51 and 43, giving 0x73AE.
  const unsigned word = (static_cast<unsigned>(FrameKindOfType(frameType)) << 14) |
                        (static_cast<unsigned>(wi) << 8) | (static_cast<unsigned>(hi) << 2) |
                        ((static_cast<unsigned>(flag) & 1u) << 1);
  WriteU16LE(buffer + 1, static_cast<uint16_t>(word));
  return kFrameHeaderBytes;
}

int ParseFrameHeader(const uint8_t* buffer, int32_t* outType, int32_t* outWidth, int32_t* outHeight,
                     int32_t* outFlag) {
  if (buffer[0] != kFrameHeaderMark) return 0;
  const unsigned word = ReadU16LE(buffer + 1);
  *outType = FrameTypeOfKind(static_cast<int>(word >> 14));
  *outWidth = DimensionByIndex(static_cast<int>((word >> 8) & 63u));
  *outHeight = DimensionByIndex(static_cast<int>((word >> 2) & 63u));
  *outFlag = static_cast<int32_t>((word >> 1) & 1u);
  return kFrameHeaderBytes;
}
