// Plain copy, load and store kernels. A work block is a packed 10x10 block holding an 8x8 block with a
// one-sample border; sample (r, c) of the 8x8 block sits at (r + 1) * 10 + c + 1.
#include "codec/motion/copy_kernels.h"

#include <cstdint>
#include <cstring>

namespace {

// The row is widened before the multiplication, so the offset is not limited to 32 bits, and a
// negative row reaches above the base, as PlainLoadBlock10x10 needs.
inline const uint8_t* Row(const uint8_t* base, int row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* Row(uint8_t* base, int row, int stride) { return base + static_cast<ptrdiff_t>(row) * stride; }

void PlainFillBytes(uint8_t* destination, int value, int count) {
  // The test keeps a negative count from turning into a huge size_t. Only the low byte of the
  // value is used: 300 fills with 44.
  if (count > 0) std::memset(destination, value & 255, static_cast<size_t>(count));
}

// Load4x4, Store4x4 and Store8x8 move whole 32-bit words and step rows by the stride rounded down to a
// multiple of 4.
void PlainLoad4x4(uint8_t* destination, const uint8_t* source, int stride) {
  // A stride of 90 steps by 88, so row 3 is read at offset 264 instead of 270; a stride of 1 to 3
  // steps by 0 and reads the first row four times.
  const int step = stride & ~3;
  for (int r = 0; r < 4; ++r) std::memcpy(destination + 4 * r, Row(source, r, step), 4);
}

void PlainStore4x4(const uint8_t* source, uint8_t* destination, int stride) {
  const int step = stride & ~3;
  for (int r = 0; r < 4; ++r) std::memcpy(Row(destination, r, step), source + 4 * r, 4);
}

void PlainCopy8x8(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 8 * r, Row(source, r, stride), 8);
}

void PlainStore8x8(uint8_t* destination, const uint8_t* source, int stride) {
  // Same rounding as in Store4x4, whereas PlainCopy8x8 steps by the exact stride. The two agree
  // only when the stride is a multiple of 4.
  const int step = stride & ~3;
  for (int r = 0; r < 8; ++r) std::memcpy(Row(destination, r, step), source + 8 * r, 8);
}

void PlainCopy16x16(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
  for (int r = 0; r < 16; ++r) std::memcpy(Row(destination, r, destinationStride), Row(source, r, sourceStride), 16);
}

void PlainLoad16x16(const uint8_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 16; ++r) std::memcpy(destination + 16 * r, Row(source, r, stride), 16);
}

void PlainLoad16xN(const uint8_t* source, uint8_t* destination, int stride) {
  // The height is fixed at 8 rows in spite of the name, so 128 bytes are written.
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 16 * r, Row(source, r, stride), 16);
}

void PlainLoad8x8Work(int x, uint8_t* destination, const uint8_t* work, int y) {
  // The work strip has rows of 56 bytes: x = 8, y = 2 starts at 2 * 56 + 8 = 120.
  for (int r = 0; r < 8; ++r) std::memcpy(destination + 8 * r, work + (y + r) * 56 + x, 8);
}

void PlainLoadBlock10x10(uint8_t* destination, const uint8_t* source, int stride) {
  // The source points at the 8x8 block's own first sample, and reading starts one row above and
  // one sample to its left. The picture must therefore have a readable sample on every side of the
  // block. Source sample 0 lands at work offset 11.
  for (int r = 0; r < 10; ++r) std::memcpy(destination + 10 * r, Row(source, r - 1, stride) - 1, 10);
}

void PlainCopyFromWork(const uint8_t* work, uint8_t* destination, int stride) {
  // Skips the border: the samples taken run from offset 11 to offset 88.
  for (int r = 0; r < 8; ++r) std::memcpy(Row(destination, r, stride), work + (r + 1) * 10 + 1, 8);
}

void PlainCopyToWork(uint8_t* work, const uint8_t* source, int stride) {
  // Fills only the inner 64 samples; the 36 border samples keep what they held.
  for (int r = 0; r < 8; ++r) std::memcpy(work + (r + 1) * 10 + 1, Row(source, r, stride), 8);
}

void PlainScatterMacroblock6(const uint8_t* topLeft, const uint8_t* topRight, const uint8_t* bottomLeft,
                             const uint8_t* bottomRight, const uint8_t* u, const uint8_t* v, uint8_t* y,
                             uint8_t* uDestination, uint8_t* vDestination, int stride) {
  PlainCopyFromWork(topLeft, y, stride);
  PlainCopyFromWork(topRight, y + 8, stride);
  // The lower luma blocks start 8 rows down. Chroma rows are taken to be half a luma stride apart,
  // so an odd stride loses its half: 35 gives 17.
  PlainCopyFromWork(bottomLeft, Row(y, 8, stride), stride);
  PlainCopyFromWork(bottomRight, Row(y, 8, stride) + 8, stride);
  PlainCopyFromWork(u, uDestination, stride / 2);
  PlainCopyFromWork(v, vDestination, stride / 2);
}

void PlainGatherMacroblock6(uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft, uint8_t* bottomRight,
                            uint8_t* u, uint8_t* v, const uint8_t* y, const uint8_t* uSource,
                            const uint8_t* vSource, int stride) {
  // Each block is loaded with its border, so neighbours overlap: the left border of topRight is
  // the last column of topLeft. Together the luma loads read 18 by 18 samples, from one row above
  // and one column left of y, and each chroma load reads 10 by 10.
  PlainLoadBlock10x10(topLeft, y, stride);
  PlainLoadBlock10x10(topRight, y + 8, stride);
  PlainLoadBlock10x10(bottomLeft, Row(y, 8, stride), stride);
  PlainLoadBlock10x10(bottomRight, Row(y, 8, stride) + 8, stride);
  PlainLoadBlock10x10(u, uSource, stride / 2);
  PlainLoadBlock10x10(v, vSource, stride / 2);
}

void PlainCopy64Shorts(int16_t* destination, const int16_t* source) {
  // memmove lets the two blocks overlap or be the same, which the memcpy kernels here do not
  // allow.
  std::memmove(destination, source, 64 * sizeof(int16_t));
}

int PlainClearBlock64(int16_t* block) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  return 0;
}

void PlainStoreSplit8x4(uint8_t* left, uint8_t* right, const uint8_t* source, int stride) {
  for (int r = 0; r < 4; ++r) {
    // The source is a packed strip 16 samples wide: for r = 2, bytes 32 to 39 go left and 40 to 47
    // go right.
    std::memcpy(Row(left, r, stride), source + 16 * r, 8);
    std::memcpy(Row(right, r, stride), source + 16 * r + 8, 8);
  }
}

}  // namespace

// Plain versions of the slots.
void FillBytesPlain(uint8_t* dst, int32_t value, int32_t count) { PlainFillBytes(dst, value, count); }
void LoadBlock10x10Plain(uint8_t* work, const uint8_t* src, int32_t stride) { PlainLoadBlock10x10(work, src, stride); }
void CopyFromWorkPlain(const uint8_t* work, uint8_t* dst, int32_t stride) { PlainCopyFromWork(work, dst, stride); }
// In the plain version both work-copy slots share one routine, so a change to it reaches both.
void CopyFromWork2Plain(const uint8_t* work, uint8_t* dst, int32_t stride) { PlainCopyFromWork(work, dst, stride); }
void CopyToWorkPlain(uint8_t* work, const uint8_t* src, int32_t stride) { PlainCopyToWork(work, src, stride); }
void Load4x4Plain(uint8_t* dst, const uint8_t* src, int32_t stride) { PlainLoad4x4(dst, src, stride); }
void Store4x4Plain(const uint8_t* src, uint8_t* dst, int32_t stride) { PlainStore4x4(src, dst, stride); }
void Copy8x8Plain(const uint8_t* src, uint8_t* dst, int32_t stride) { PlainCopy8x8(src, dst, stride); }
// The argument order differs between slots: here the destination comes first, in Copy8x8 and
// Store4x4 the source does. With two writable pointers the compiler accepts them swapped.
void Store8x8Plain(uint8_t* dst, const uint8_t* src, int32_t stride) { PlainStore8x8(dst, src, stride); }
void Copy16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) { PlainCopy16x16(ref, dst, refStride, dstStride); }
void Load16x16Plain(const uint8_t* src, uint8_t* dst, int32_t stride) { PlainLoad16x16(src, dst, stride); }
void Load16xNPlain(const uint8_t* src, uint8_t* dst, int32_t stride) { PlainLoad16xN(src, dst, stride); }
void Load8x8WorkPlain(int32_t x, uint8_t* dst, const uint8_t* work, int32_t y) { PlainLoad8x8Work(x, dst, work, y); }
void ScatterMacroblock6Plain(const uint8_t* yTopLeft, const uint8_t* yTopRight, const uint8_t* yBottomLeft, const uint8_t* yBottomRight, const uint8_t* workU, const uint8_t* workV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride) { PlainScatterMacroblock6(yTopLeft, yTopRight, yBottomLeft, yBottomRight, workU, workV, y, u, v, lumaStride); }
void GatherMacroblock6Plain(uint8_t* yTopLeft, uint8_t* yTopRight, uint8_t* yBottomLeft, uint8_t* yBottomRight, uint8_t* workU, uint8_t* workV, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t lumaStride) { PlainGatherMacroblock6(yTopLeft, yTopRight, yBottomLeft, yBottomRight, workU, workV, y, u, v, lumaStride); }
void Copy64ShortsPlain(int16_t* dst, const int16_t* src) { PlainCopy64Shorts(dst, src); }
int32_t ClearBlock64Plain(int16_t* block) { return PlainClearBlock64(block); }
void StoreSplit8x4Plain(uint8_t* left, uint8_t* right, const uint8_t* src, int32_t stride) { PlainStoreSplit8x4(left, right, src, stride); }
