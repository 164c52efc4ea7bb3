// Pixel layouts of the RGB inputs and the row placement of their 4:2:0 conversions, shared by the plain
// versions and the variants, which differ only in how they convert one row pair.
#pragma once

#include <cstdint>

#include "picture/conversion_helpers.h"

namespace picture {

// Byte order of a pixel: offsets of R, G and B in a pixel of `bytes` bytes.
struct Layout {
  int32_t bytes, r, g, b;
  Rgb At(const uint8_t* row, int32_t x) const {
    const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bytes;
    return {p[r], p[g], p[b]};
  }
};
inline constexpr Layout kBgr{3, 2, 1, 0};   // RGB24
inline constexpr Layout kBgrx{4, 2, 1, 0};  // RGB32
inline constexpr Layout kXrgb{4, 1, 2, 3};  // XRGB
inline constexpr Layout kRgb{3, 0, 1, 2};   // R8G8B8

// Converts one 4:2:0 row pair: luma of both source rows into their plane rows and the chroma of each
// 2x2 block (by mean colour, or by mean chroma) into one chroma row.
using RowPair420Fn = void (*)(const Layout& L, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                              uint8_t* v, int32_t width, bool meanColour);

// Bottom-up 4:2:0: the source row pair (2i, 2i+1) in memory becomes luma rows (h-1-2i) and (h-2-2i)
// and chroma row (h/2-1-i), for h = the given source height.
inline void BottomUp420(RowPair420Fn rowPair, const Layout& L, const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                        int32_t planeWidth, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < srcHeight / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    const int32_t c = srcHeight / 2 - 1 - i;
    rowPair(L, s0, s0 + srcPitch, y + static_cast<ptrdiff_t>(srcHeight - 1 - 2 * i) * planeWidth,
            y + static_cast<ptrdiff_t>(srcHeight - 2 - 2 * i) * planeWidth, u + static_cast<ptrdiff_t>(c) * cw,
            v + static_cast<ptrdiff_t>(c) * cw, srcWidth, true);
  }
}

// Top-down 4:2:0 row pairs.
inline void TopDown420(RowPair420Fn rowPair, const Layout& L, const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                       int32_t planeWidth, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, bool meanColour) {
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < srcHeight / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    rowPair(L, s0, s0 + srcPitch, y0, y0 + planeWidth, u + static_cast<ptrdiff_t>(i) * cw, v + static_cast<ptrdiff_t>(i) * cw,
            srcWidth, meanColour);
  }
}

// Completes every converted row pair of an XRGB 4:2:0 picture to the plane width (luma 0, chroma 128)
// and, for an odd plane height, clears the row after the last pair.
void PadXrgb420(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth,
                int32_t srcHeight);

// The plain row-pair conversion.
void RowPair420Plain(const Layout& L, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int32_t width, bool meanColour);

}  // namespace picture
