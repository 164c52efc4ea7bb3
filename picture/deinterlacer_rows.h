// Pixel rules of the deinterlacer shared by its scalar and vector forms (deinterlacer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace deint {

inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// Copies even lines of p into even, odd lines into odd.
void FieldSplitRows(const uint8_t* p, uint8_t* even, uint8_t* odd, int32_t w, int32_t h);
// Comb flag of centre c between a (above) and b (below): 0xFF when c >= min(255, max + t) or
// c <= max(0, min - t), else 0.
uint8_t CombFlag(int32_t a, int32_t b, int32_t c, int32_t t);
// The odd-line clamp of one pixel t between even-line neighbours e0 and e1.
uint8_t ClampPixel(int32_t e0, int32_t e1, int32_t t, int32_t th);
// Clamps columns x0 .. x1 - 1 of odd line y when mask A has a flag there on lines y - 1 .. y + 1.
void ClampGroup(uint8_t* p, const uint8_t* even, const uint8_t* odd, const uint8_t* maskA, int32_t w, int32_t y, int32_t x0,
                int32_t x1, int32_t th);
// The interpolation step's result for pixel (y, x) (dst value).
uint8_t Interpolated(const uint8_t* p, int32_t w, int32_t y, int32_t x, const uint8_t* maskD);

}  // namespace deint
