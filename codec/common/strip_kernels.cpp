// Plain residual, reconstruction, line-order and work-strip kernels. Clipping is done by arithmetic
// (clamp to 0..255): the same as the clip table inside its range, and sound for any sum a damaged
// stream can produce.
#include "codec/common/strip_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
inline int16_t Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
inline uint8_t* Row(uint8_t* base, int row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
inline const uint8_t* Row(const uint8_t* base, int row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}

inline void RowDifference(int16_t* destination, const int16_t* x, const int16_t* y) {
  for (int c = 0; c < 8; ++c) destination[c] = Low16(x[c] - y[c]);
}

// Work strips: a band of picture rows with a replicated margin of M rows above and below and M columns
// at the left, rows `Stride` bytes apart (M = 12 for the 32-byte form, 24 for the 56-byte form).
template <int Stride, int Margin>
void ReplicateMargins(uint8_t* strip, int rows) {
  for (int r = 0; r < Margin; ++r) {
    std::memcpy(strip + r * Stride, strip + Margin * Stride, Stride);
    std::memcpy(strip + (rows + Margin + r) * Stride, strip + (rows + Margin - 1) * Stride, Stride);
  }
}

template <int Stride, int Margin>
void GatherLeftEdgeForm(const uint8_t* source, uint8_t* strip, int sourceStride, int rows) {
  if (rows <= 0) return;
  constexpr int kCopied = Stride - Margin;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = Row(source, r, sourceStride);
    uint8_t* d = strip + (r + Margin) * Stride;
    std::memset(d, s[0], Margin);
    std::memcpy(d + Margin, s, kCopied);
  }
  ReplicateMargins<Stride, Margin>(strip, rows);
}

}  // namespace

void LoadPixelsToShorts8x8Plain(const uint8_t* source, int16_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s = Row(source, r, stride);
    for (int c = 0; c < 8; ++c) destination[8 * r + c] = s[c];
  }
}

void SubtractPixels8x8Plain(const int16_t* a, const uint8_t* pixels, int16_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* p = Row(pixels, r, stride);
    for (int c = 0; c < 8; ++c) destination[8 * r + c] = Low16(a[8 * r + c] - p[c]);
  }
}

void AddResidualClip8x8Plain(const int16_t* residual, uint8_t* pixels, int stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* p = Row(pixels, r, stride);
    for (int c = 0; c < 8; ++c) p[c] = Clip(p[c] + residual[8 * r + c]);
  }
}

// Residual row r of 16 values: values 0..7 go to row r of the left block, 8..15 to row r of the right.
void AddResidualClipPairPlain(const int16_t* residual, uint8_t* left, uint8_t* right, int stride) {
  for (int r = 0; r < 4; ++r) {
    uint8_t* l = Row(left, r, stride);
    uint8_t* q = Row(right, r, stride);
    for (int c = 0; c < 8; ++c) {
      l[c] = Clip(l[c] + residual[16 * r + c]);
      q[c] = Clip(q[c] + residual[16 * r + 8 + c]);
    }
  }
}

void ClipShorts64Plain(const int16_t* source, int16_t* destination) {
  for (int i = 0; i < 64; ++i) destination[i] = Clip(source[i] + 128);
}

void AverageBlocks8Plain(const uint8_t* a, const uint8_t* b, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* d = Row(destination, r, stride);
    for (int c = 0; c < 8; ++c) d[c] = static_cast<uint8_t>((a[8 * r + c] + b[8 * r + c] + 1) >> 1);
  }
}

// The DC taken out of an intra block: 128 without neighbours, else the mean rounded with 31 (not 32)
// less 3. Every value becomes value - DC.
int IntraDcValuePlain(const int16_t* source, int16_t* destination, int noNeighbour) {
  int dc = 128;
  if (noNeighbour == 0) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += source[i];
    dc = ((sum + 31) >> 6) - 3;
  }
  for (int i = 0; i < 64; ++i) destination[i] = Low16(source[i] - dc);
  return dc;
}

// a and b are the upper and lower 8 lines of a 16-line area: a becomes the even lines, b the odd ones.
void ReorderCoeff64Plain(int16_t* a, int16_t* b) {
  int16_t even[64], odd[64];
  for (int r = 0; r < 4; ++r) {
    std::memcpy(even + 8 * r, a + 16 * r, 16);
    std::memcpy(even + 8 * (r + 4), b + 16 * r, 16);
    std::memcpy(odd + 8 * r, a + 16 * r + 8, 16);
    std::memcpy(odd + 8 * (r + 4), b + 16 * r + 8, 16);
  }
  std::memcpy(a, even, sizeof(even));
  std::memcpy(b, odd, sizeof(odd));
}

// Differences of neighbouring lines: a0 - a1, b0 - b1, a2 - a3, b2 - b3, ...
void RowPairDifferenceInterleavePlain(const int16_t* a, const int16_t* b, int16_t* destination) {
  for (int k = 0; k < 4; ++k) {
    RowDifference(destination + 16 * k, a + 16 * k, a + 16 * k + 8);
    RowDifference(destination + 16 * k + 8, b + 16 * k, b + 16 * k + 8);
  }
}

// Differences of lines two apart (neighbouring lines of one field): a0 - a2, a4 - a6, b0 - b2, b4 - b6,
// a1 - a3, a5 - a7, b1 - b3, b5 - b7.
void RowPairDifferencePlain(const int16_t* a, const int16_t* b, int16_t* destination) {
  static constexpr int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = (r & 2) ? b : a;
    RowDifference(destination + 8 * r, x + 8 * kFirst[r], x + 8 * (kFirst[r] + 2));
  }
}

// Moves the window of a 32-byte strip eight samples to the right for block column a; the picture width
// is the source stride.
void GatherTopEdgeClampedPlain(const uint8_t* source, uint8_t* strip, int sourceStride, int rows, int a) {
  if (rows <= 0) return;
  const int width = sourceStride;
  for (int r = 0; r < rows; ++r) {
    uint8_t* d = strip + (r + 12) * 32;
    const uint8_t* s = Row(source, r, sourceStride);
    std::memmove(d, d + 8, 24);
    if (width == 8 * (a + 2)) {
      std::memcpy(d + 24, s + 8 * a + 12, 4);
      std::memset(d + 28, s[8 * a + 15], 4);
    } else if (width == 8 * (a + 1)) {
      std::memset(d + 24, d[23], 8);
    } else {
      std::memcpy(d + 24, s + 8 * a + 12, 8);
    }
  }
  ReplicateMargins<32, 12>(strip, rows);
}

// The 56-byte form writes without shifting.
void GatherTopEdgeClamped2Plain(const uint8_t* source, uint8_t* strip, int sourceStride, int rows, int a) {
  if (rows <= 0) return;
  const int width = sourceStride;
  for (int r = 0; r < rows; ++r) {
    uint8_t* d = strip + (r + 24) * 56;
    const uint8_t* s = Row(source, r, sourceStride);
    if (width == 8 * (a + 3)) {
      std::memset(d + 48, d[47], 8);
    } else if (width == 8 * (a + 2)) {
      std::memset(d + 40, d[39], 16);
    } else if (width == 8 * (a + 1)) {
      std::memset(d + 32, d[31], 24);
    } else {
      std::memcpy(d + 48, s + 8 * a + 24, 8);
    }
  }
  ReplicateMargins<56, 24>(strip, rows);
}

// The two forms of the left-edge strip.
void GatherLeftEdgePlain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows) {
  GatherLeftEdgeForm<32, 12>(src, strip, stride, rows);
}
void GatherLeftEdge2Plain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows) {
  GatherLeftEdgeForm<56, 24>(src, strip, stride, rows);
}
