// Shared pieces of the capture-format conversions: clipping through the codec's clip table, the BT.601
// forward matrix in 8-bit fixed point, the fill of the uncovered plane area through the FillBytes
// slot, and the row limits of the work rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/common/codec_kernels.h"
#include "codec/common/codec_tables.h"

namespace picture {

// Work-row limits of the scaling conversions, in samples.
inline constexpr int32_t kMaxPackedSourceWidth = 2000;  // UYVY row steps (chroma rows half of it)
inline constexpr int32_t kMaxV210SourceWidth = 1936;    // v210 work rows (chroma rows 960)
inline constexpr int32_t kMaxScaledWidth = 2176;        // destination rows of the line scalers
inline constexpr int32_t kMaxDoubledWidth = 3862;       // doubled rows of the index-table scaler

// gClipTable covers -512..639; every value handed to it is kept in that range.
inline uint8_t Clip(int32_t i) {
  if (i < -512) i = -512;
  if (i > 639) i = 639;
  return gClipTable[i];
}

// The rows of the forward matrix without offsets and clipping (arithmetic shifts).
inline int32_t LumaTerm(int32_t r, int32_t g, int32_t b) { return (66 * r + 129 * g + 25 * b) >> 8; }
inline int32_t UTerm(int32_t r, int32_t g, int32_t b) { return (112 * b - 38 * r - 74 * g) >> 8; }
inline int32_t VTerm(int32_t r, int32_t g, int32_t b) { return (112 * r - 94 * g - 18 * b) >> 8; }

inline uint8_t LumaOf(int32_t r, int32_t g, int32_t b) { return Clip(LumaTerm(r, g, b) + 16); }
inline uint8_t UOf(int32_t r, int32_t g, int32_t b) { return Clip(UTerm(r, g, b) + 128); }
inline uint8_t VOf(int32_t r, int32_t g, int32_t b) { return Clip(VTerm(r, g, b) + 128); }

// Rounded mean of a pair, and of a 2x2 block given as two rows of two.
inline int32_t Mean2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }
inline int32_t Mean4(int32_t a00, int32_t a01, int32_t a10, int32_t a11) {
  return (Mean2(a00, a01) + Mean2(a10, a11) + 1) >> 1;
}

// One pixel's colour components.
struct Rgb {
  int32_t r, g, b;
};

// Chroma of a 2x2 block by its mean colour.
inline void MeanColourChroma(const Rgb& p00, const Rgb& p01, const Rgb& p10, const Rgb& p11, uint8_t* u, uint8_t* v) {
  const int32_t r = Mean4(p00.r, p01.r, p10.r, p11.r);
  const int32_t g = Mean4(p00.g, p01.g, p10.g, p11.g);
  const int32_t b = Mean4(p00.b, p01.b, p10.b, p11.b);
  *u = UOf(r, g, b);
  *v = VOf(r, g, b);
}

// Chroma of a 2x2 block by the mean of the four pixels' chroma (rounded, plus 128).
inline void MeanChromaChroma(const Rgb& p00, const Rgb& p01, const Rgb& p10, const Rgb& p11, uint8_t* u, uint8_t* v) {
  const int32_t su = UTerm(p00.r, p00.g, p00.b) + UTerm(p01.r, p01.g, p01.b) + UTerm(p10.r, p10.g, p10.b) +
                     UTerm(p11.r, p11.g, p11.b);
  const int32_t sv = VTerm(p00.r, p00.g, p00.b) + VTerm(p01.r, p01.g, p01.b) + VTerm(p10.r, p10.g, p10.b) +
                     VTerm(p11.r, p11.g, p11.b);
  *u = Clip((su + 514) >> 2);
  *v = Clip((sv + 514) >> 2);
}

// Fills the three planes (luma 0, chroma 128) through the kernel table's FillBytes slot; chromaRows is
// the chroma plane's row count (half the plane height for 4:2:0, the plane height for 4:2:2).
inline void FillPlanes(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t chromaRows) {
  if (planeWidth <= 0 || planeHeight <= 0) return;
  gCodecKernels.FillBytes(y, 0, planeWidth * planeHeight);
  const int32_t chroma = (planeWidth / 2) * chromaRows;
  if (chroma > 0) {
    gCodecKernels.FillBytes(u, 128, chroma);
    gCodecKernels.FillBytes(v, 128, chroma);
  }
}
inline void FillPlanes420(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight) {
  FillPlanes(y, u, v, planeWidth, planeHeight, planeHeight / 2);
}
inline void FillPlanes422(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight) {
  FillPlanes(y, u, v, planeWidth, planeHeight, planeHeight);
}

// Sets one luma row to 0 and, when u is not null, one chroma row of each plane to 128.
inline void BlankRow(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  gCodecKernels.FillBytes(y, 0, width);
  if (u != nullptr && width / 2 > 0) {
    gCodecKernels.FillBytes(u, 128, width / 2);
    gCodecKernels.FillBytes(v, 128, width / 2);
  }
}

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

}  // namespace picture
