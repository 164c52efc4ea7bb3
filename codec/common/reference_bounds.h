// Where motion compensation may read. Every plane of the three plane sets lies inside a buffer that
// reaches a guard area above and below it (128 luma rows; 64 x (U size + V size) / height bytes for
// each chroma plane). Vectors the encoder's searches produce stay well inside; vectors read from a
// damaged stream may point anywhere in -2048..2047 pixels, so every prediction path clamps the
// source position of a block so that the block and its interpolation border (one row above, one
// sample to the left) lie in the buffer. A source that is already inside is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>

struct CODEC_CONTEXT;

struct PLANE_EXTENT {
  int64_t below;  // bytes readable before the plane's first sample (its guard above)
  int64_t above;  // bytes readable from the plane's first sample on (plane and guard below)
};

// The readable extents of a luma plane and of one chroma plane of the context's layout.
PLANE_EXTENT LumaPlaneExtent(const CODEC_CONTEXT* ctx);
PLANE_EXTENT ChromaPlaneExtent(const CODEC_CONTEXT* ctx);

// The source of a block of `rows` rows of `columns` samples read with `stride` from `plane` at
// `offset` bytes from the plane's first sample, with the offset clamped as described above. Inline:
// motion compensation clamps every block it reads.
inline const uint8_t* ClampedSource(const uint8_t* plane, int64_t offset, const PLANE_EXTENT& extent, int32_t rows,
                                    int32_t columns, int32_t stride) {
  // Lowest byte read: one row above and one sample to the left of the block's first sample.
  const int64_t lowest = -extent.below + stride + 1;
  // Highest byte read: the last sample of the block's last row.
  const int64_t highest = extent.above - (static_cast<int64_t>(rows - 1) * stride + columns);
  if (offset > highest) offset = highest;
  if (offset < lowest) offset = lowest;
  return plane + offset;
}

// Offset of the sample a half-pel vector component addresses from a block position: the whole part
// of the unbiased vector rounded up, so that a half-pel kernel (which averages with the sample to the
// left or above) lands on the half position.
inline int64_t VectorWholePart(int32_t v) { return (v >> 1) + (v & 1) - 2048; }

// The chroma component derived from a luma component: half of it, bias kept.
inline int32_t ChromaComponent(int32_t v) { return (v >> 1) + 2048; }

// Entry of a phase table (HV, V, H, full) for a vector.
inline int PhaseIndex(int32_t vx, int32_t vy) { return 3 - ((vx & 1) + 2 * (vy & 1)); }
