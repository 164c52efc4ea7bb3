// Pre-coding smoothing filters that the frame core runs in place on the input planes before coding:
// the soft (five-point weighted mean) filter and the min/max (impulse noise) filter.
#pragma once

#include <cstdint>

// Multiplier of the soft filter for centre weight k: floor(65536 / (4 + k)).
extern const uint16_t kSoftFilterMultiplier[16];

// Weighted mean of each pixel and its four direct neighbours, centre weight `centre` (0..15; any other
// value leaves the plane unchanged). Borders use their own row or column as the missing neighbour.
// rows must be at least 2. Runs only on a processor with MMX and SSE, as the coded stream expects.
void SoftFilter(uint8_t* plane, int cols, int rows, int centre);

// Pulls local extremes (at or above the highest, or at or below the lowest, of their eight neighbours)
// towards the rounded mean of their four direct neighbours: fully where the neighbourhood range is
// below strength (its low eight bits), half-way otherwise. Columns 0 and cols-1 keep their values.
// rows must be at least 2 and cols at least 3. Runs only on a processor with MMX and SSE.
void MinMaxFilter(uint8_t* plane, int cols, int rows, int strength);

// Clamps every pixel of columns 1..cols-2 into the range of its eight neighbours. Same limits as
// MinMaxFilter. Kept beside it; the frame core does not use it.
void NeighbourClipFilter(uint8_t* plane, int cols, int rows);

// Strength and centre weight that the frame core derives from the quantiser level Q.
inline int MinMaxStrengthForQuality(int q) {
  const int64_t s = static_cast<int64_t>(q) * 68 / 255;
  return s > 255 ? 255 : static_cast<int>(s);
}
inline int SoftLevelForQuality(int q) {
  const int step = (q - 30) >> 1;
  return 15 - (step < 15 ? step : 15);
}

// 1 when the processor reports MMX and SSE (CPUID leaf 1, EDX bits 23 and 25).
int SmoothFiltersSupported();
