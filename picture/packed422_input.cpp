// Packed 8-bit 4:2:2 inputs (UYVY, YUY2) to planar 4:2:2 and 4:2:0 at the same size, and the 16-bit
// byte swap that turns YUY2 into UYVY.
#include <algorithm>
#include <cstring>

#include "picture/conversion_helpers.h"
#include "picture/picture_kernels.h"

using picture::FillPlanes420;
using picture::FillPlanes422;

void UYVYToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t /*planeHeight*/,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t pairs = srcWidth / 2;
  for (int32_t r = 0; r < srcHeight; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * (planeWidth / 2);
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * (planeWidth / 2);
    for (int32_t k = 0; k < pairs; ++k) {
      ur[k] = s[4 * k];
      yr[2 * k] = s[4 * k + 1];
      vr[k] = s[4 * k + 2];
      yr[2 * k + 1] = s[4 * k + 3];
    }
  }
}

// Converts exactly width pixels (pairs; the callers pass multiples of 16).
void UYVYLineToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  const int32_t pairs = width / 2;
  for (int32_t k = 0; k < pairs; ++k) {
    y[2 * k] = src[4 * k + 1];
    y[2 * k + 1] = src[4 * k + 3];
  }
  if (u == nullptr) return;
  for (int32_t k = 0; k < pairs; ++k) {
    u[k] = src[4 * k];
    v[k] = src[4 * k + 2];
  }
}

void UYVYToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t groups = srcWidth / 4;
  for (int32_t i = 0; i < srcHeight / 2; ++i) {
    uint8_t* ur = u + static_cast<ptrdiff_t>(i) * (planeWidth / 2);
    uint8_t* vr = v + static_cast<ptrdiff_t>(i) * (planeWidth / 2);
    for (int32_t e = 0; e < 2; ++e) {  // e = 0: first row of the pair (even chroma), 1: second (odd)
      const int32_t row = 2 * i + e;
      const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcPitch;
      uint8_t* yr = y + static_cast<ptrdiff_t>(row) * planeWidth;
      for (int32_t m = 0; m < groups; ++m) {
        const uint8_t* g = s + 8 * m;
        yr[4 * m] = g[1];
        yr[4 * m + 1] = g[3];
        yr[4 * m + 2] = g[5];
        yr[4 * m + 3] = g[7];
        ur[2 * m + e] = static_cast<uint8_t>(picture::Mean2(g[0], g[4]));
        vr[2 * m + e] = static_cast<uint8_t>(picture::Mean2(g[2], g[6]));
      }
    }
  }
}

void UYVYToPlanar420EvenChromaPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                    int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  // Each row converts the plane width, but never more than the source row holds.
  const int32_t width = std::min(planeWidth, srcWidth);
  for (int32_t i = 0; i < srcHeight / 2; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    gCodecKernels.UYVYLineToPlanar422(s, yr, u + static_cast<ptrdiff_t>(i) * (planeWidth / 2),
                                      v + static_cast<ptrdiff_t>(i) * (planeWidth / 2), width);
    gCodecKernels.UYVYLineToPlanar422(s + srcPitch, yr + planeWidth, nullptr, nullptr, width);
  }
}

void UYVYLinePairToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch,
                                  int32_t width) {
  const uint8_t* s2 = src + srcPitch;
  const int32_t pairs = (width + 1) / 2;
  for (int32_t k = 0; k < pairs; ++k) {
    y[2 * k] = src[4 * k + 1];
    y[width + 2 * k] = s2[4 * k + 1];
    if (2 * k + 1 < width) {  // an odd width keeps its last pixel's luma inside each row
      y[2 * k + 1] = src[4 * k + 3];
      y[width + 2 * k + 1] = s2[4 * k + 3];
    }
    u[k] = static_cast<uint8_t>(picture::Mean2(src[4 * k], s2[4 * k]));
    v[k] = static_cast<uint8_t>(picture::Mean2(src[4 * k + 2], s2[4 * k + 2]));
  }
}

namespace {

// One field of a fields-stacked conversion: source rows first, first + 2, ... into consecutive luma rows
// from lumaRow; each field row writes its chroma into chroma row chromaRow + (field row)/2. half: every
// two pixel pairs give one output pair (Y0, Y2, U0, V0), else every pair is kept.
void ConvertField(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t srcWidth,
                  int32_t fieldRows, int32_t first, int32_t srcPitch, int32_t lumaRow, int32_t chromaRow, bool half) {
  const int32_t outPairs = half ? srcWidth / 4 : srcWidth / 2;
  const int32_t step = half ? 8 : 4;
  for (int32_t i = 0; i < fieldRows; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(first + 2 * i) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(lumaRow + i) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(chromaRow + i / 2) * (planeWidth / 2);
    uint8_t* vr = v + static_cast<ptrdiff_t>(chromaRow + i / 2) * (planeWidth / 2);
    for (int32_t k = 0; k < outPairs; ++k) {
      const uint8_t* g = s + step * k;
      yr[2 * k] = g[1];
      yr[2 * k + 1] = half ? g[5] : g[3];
      ur[k] = g[0];
      vr[k] = g[2];
    }
  }
}

}  // namespace

void UYVYHalfFieldsToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                    int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t fieldRows = srcHeight / 2;
  ConvertField(src, y, u, v, planeWidth, srcWidth, fieldRows, 0, srcPitch, 0, 0, true);
  if (planeHeight == srcHeight) {
    ConvertField(src, y, u, v, planeWidth, srcWidth, fieldRows, 1, srcPitch, planeHeight / 2, planeHeight / 4, true);
  }
}

void UYVYFieldsToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t fieldRows = srcHeight / 2;
  ConvertField(src, y, u, v, planeWidth, srcWidth, fieldRows, 0, srcPitch, 0, 0, false);
  ConvertField(src, y, u, v, planeWidth, srcWidth, fieldRows, 1, srcPitch, planeHeight / 2, planeHeight / 4, false);
}

void YUY2ToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t rows = std::min(srcHeight, planeHeight);
  if (planeWidth > srcWidth || planeHeight > rows) FillPlanes422(y, u, v, planeWidth, planeHeight);
  const int32_t pairs = srcWidth / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * (planeWidth / 2);
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * (planeWidth / 2);
    for (int32_t k = 0; k < pairs; ++k) {
      yr[2 * k] = s[4 * k];
      ur[k] = s[4 * k + 1];
      yr[2 * k + 1] = s[4 * k + 2];
      vr[k] = s[4 * k + 3];
    }
  }
}

void YUY2ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t pairs = srcWidth / 2;
  // Rows in pairs: an odd last source row is not converted (its chroma row is not in the planes).
  for (int32_t r = 0; r < (srcHeight / 2) * 2; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    // Both rows of a pair write the same chroma row; the second row's chroma remains.
    uint8_t* ur = u + static_cast<ptrdiff_t>(r / 2) * (planeWidth / 2);
    uint8_t* vr = v + static_cast<ptrdiff_t>(r / 2) * (planeWidth / 2);
    for (int32_t k = 0; k < pairs; ++k) {
      yr[2 * k] = s[4 * k];
      ur[k] = s[4 * k + 1];
      yr[2 * k + 1] = s[4 * k + 2];
      vr[k] = s[4 * k + 3];
    }
  }
}

void SwapBytes16Plain(const uint8_t* src, uint8_t* dst, int32_t count) {
  // Whole 32-bit words: up to 3 bytes past an odd count are written (the callers' buffers hold whole
  // words).
  const int32_t words = (count + 3) / 4;
  for (int32_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, src + 4 * i, 4);
    w = ((w >> 8) & 0x00FF00FFu) | ((w << 8) & 0xFF00FF00u);
    std::memcpy(dst + 4 * i, &w, 4);
  }
}
