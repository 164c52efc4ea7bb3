// Plain copy, load and store kernels. A work block is a packed 10x10 block holding an 8x8 block with a
// one-sample border; sample (r, c) of the 8x8 block sits at (r + 1) * 10 + c + 1.
#include "codec/common/copy_kernels.h"

#include <cstdint>
#include <cstring>

namespace {

// The row is widened to ptrdiff_t before the multiplication, so a large row times stride does not
// overflow int. A negative row steps above the base, which LoadBlock10x10Plain uses for row -1.
inline const uint8_t* Row(const uint8_t* base, int row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* Row(uint8_t* base, int row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}

}  // namespace

// Just the low byte of value is stored, so 256 writes 0 and -1 writes 255. A zero or negative
// count writes nothing; converted to size_t, a negative one would become a huge length.
void FillBytesPlain(uint8_t* destination, int value, int count) {
  if (count > 0) std::memset(destination, value & 255, static_cast<size_t>(count));
}

// Load4x4, Store4x4 and Store8x8 move whole 32-bit words and step rows by the stride rounded down to a
// multiple of 4.
void Load4x4Plain(const uint8_t* source, uint8_t* destination, int stride) {
  // A stride of 30 steps 28 bytes here. Store4x4Plain rounds the same way, so a block goes back to
  // the rows it was loaded from.
  const int step = stride & ~3;
  for (int r = 0; r < 4; ++r) std::memcpy(destination + 4 * r, Row(source, r, step), 4);
}

void Store4x4Plain(const uint8_t* source, uint8_t* destination, int stride) {
  const int step = stride & ~3;
  for (int r = 0; r < 4; ++r) std::memcpy(Row(destination, r, step), source + 4 * r, 4);
}

// Steps by the exact stride, so it addresses the same plane rows as Store8x8Plain only when the
// stride is a multiple of 4.
void Copy8x8Plain(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 8 * r, Row(source, r, stride), 8);
}

void Store8x8Plain(const uint8_t* source, uint8_t* destination, int stride) {
  const int step = stride & ~3;
  for (int r = 0; r < 8; ++r) std::memcpy(Row(destination, r, step), source + 8 * r, 8);
}

void Copy16x16Plain(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
  for (int r = 0; r < 16; ++r)
    std::memcpy(Row(destination, r, destinationStride), Row(source, r, sourceStride), 16);
}

void Load16x16Plain(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 16; ++r) std::memcpy(destination + 16 * r, Row(source, r, stride), 16);
}

// The height is fixed at 8 rows, giving 128 packed bytes.
void Load16xNPlain(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 16 * r, Row(source, r, stride), 16);
}

// This work area has rows of 56 bytes, not the 10x10 layout: x = 8, y = 2 starts at byte 120.
void Load8x8WorkPlain(const uint8_t* work, uint8_t* destination, int x, int y) {
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 8 * r, work + (y + r) * 56 + x, 8);
}

// Reads one sample beyond the 8x8 block on each side, starting at source - stride - 1, so that
// border must be readable memory.
void LoadBlock10x10Plain(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 10; ++r) std::memcpy(destination + 10 * r, Row(source, r - 1, stride) - 1, 10);
}

// Takes samples 11 to 88 of the work block and drops its border.
void CopyFromWorkPlain(const uint8_t* work, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(Row(destination, r, stride), work + (r + 1) * 10 + 1, 8);
}

// Leaves the border samples of the work block as they were.
void CopyToWorkPlain(const uint8_t* source, uint8_t* work, int stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(work + (r + 1) * 10 + 1, Row(source, r, stride), 8);
}

void ScatterMacroblock6Plain(const uint8_t* topLeft, const uint8_t* topRight, const uint8_t* bottomLeft,
                             const uint8_t* bottomRight, const uint8_t* u, const uint8_t* v, uint8_t* y,
                             uint8_t* uDestination, uint8_t* vDestination, int stride) {
  CopyFromWorkPlain(topLeft, y, stride);
  CopyFromWorkPlain(topRight, y + 8, stride);
  CopyFromWorkPlain(bottomLeft, Row(y, 8, stride), stride);
  CopyFromWorkPlain(bottomRight, Row(y, 8, stride) + 8, stride);
  CopyFromWorkPlain(u, uDestination, stride / 2);
  CopyFromWorkPlain(v, vDestination, stride / 2);
}

// Neighbouring luma blocks overlap: topLeft holds columns -1 to 8 and topRight 7 to 16.
// ScatterMacroblock6Plain writes back just the inner 8x8 parts, so no sample is stored twice. Both
// step chroma rows by half the luma stride.
void GatherMacroblock6Plain(const uint8_t* y, const uint8_t* uSource, const uint8_t* vSource, uint8_t* topLeft,
                            uint8_t* topRight, uint8_t* bottomLeft, uint8_t* bottomRight, uint8_t* u, uint8_t* v,
                            int stride) {
  LoadBlock10x10Plain(y, topLeft, stride);
  LoadBlock10x10Plain(y + 8, topRight, stride);
  LoadBlock10x10Plain(Row(y, 8, stride), bottomLeft, stride);
  LoadBlock10x10Plain(Row(y, 8, stride) + 8, bottomRight, stride);
  LoadBlock10x10Plain(uSource, u, stride / 2);
  LoadBlock10x10Plain(vSource, v, stride / 2);
}

// memmove lets the two blocks overlap or be the same.
void Copy64ShortsPlain(const int16_t* source, int16_t* destination) {
  std::memmove(destination, source, 64 * sizeof(int16_t));
}

int ClearBlock64Plain(int16_t* block) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  return 0;
}

// The source is packed 16 bytes a row; each half goes to its own destination, both stepping by the
// same stride.
void StoreSplit8x4Plain(const uint8_t* source, uint8_t* left, uint8_t* right, int stride) {
  for (int r = 0; r < 4; ++r) {
    std::memcpy(Row(left, r, stride), source + 16 * r, 8);
    std::memcpy(Row(right, r, stride), source + 16 * r + 8, 8);
  }
}

// CopyFromWork2 shares the plain version of CopyFromWork.
void CopyFromWork2Plain(const uint8_t* work, uint8_t* dst, int32_t stride) {
  CopyFromWorkPlain(work, dst, stride);
}
