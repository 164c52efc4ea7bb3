// Row rules of the scaled UYVY conversions, shared by the plain versions and the SSE2 variants, which
// differ only in how a row is unpacked and which line scaler scales it.
#pragma once

#include <cstdint>

namespace picture {

// Scales one row of srcLength samples to dstLength samples.
using LineScaler = void (*)(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
// Picks the line scaler for a source and destination width (the chroma rows use the same one).
using LineScalerChoice = LineScaler (*)(int32_t srcWidth, int32_t dstWidth);
// Unpacks width UYVY pixels into a luma row and two chroma rows.
using UnpackRow = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width);
// Unpacks two UYVY rows into two luma rows and the rounded mean of their chroma.
using UnpackRowPair = void (*)(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                               int32_t width);

// UYVY to 4:2:2 at another width: with equal heights row i becomes plane row i, with a source twice as
// tall source row 2i becomes plane row i, other heights convert nothing. Returns false (and converts
// nothing) when the rows do not fit the work rows.
bool ScaleUyvyRows422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                      int32_t planeWidth, int32_t planeHeight, int32_t srcPitch, UnpackRow unpack, LineScalerChoice choose);

// UYVY to 4:2:0 at another width, (plane height + 1)/2 row pairs: equal heights take source rows 2i and
// 2i+1, a source twice as tall rows 4i and 4i+2, other heights rows (2i source height / plane height)
// and the row after it (only when anyHeights; otherwise nothing is converted for them). Returns false
// when nothing could be converted.
bool ScaleUyvyPairs420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                       int32_t planeWidth, int32_t planeHeight, int32_t srcPitch, UnpackRowPair unpack,
                       LineScalerChoice choose, bool anyHeights);

// Whether the widths fit the work rows of the UYVY row steps.
bool UyvyScaleFits(int32_t srcWidth, int32_t planeWidth);

}  // namespace picture
