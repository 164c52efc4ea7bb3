// Plain block measures and filters.
#include "codec/common/block_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Smooths the samples of an 8x8 block whose 3x3 neighbourhood lies wholly on one side of the block's
// mid level, limited to a change of strength / 4; samples next to a class boundary keep their value.
void DeringBlock8x8Plain(const uint8_t* source, uint8_t* destination, int pitch, int strength) {
  int maxValue = source[0], minValue = source[0];
  for (int i = 1; i < 100; ++i) {
    maxValue = std::max<int>(maxValue, source[i]);
    minValue = std::min<int>(minValue, source[i]);
  }
  if (maxValue - minValue < strength) return;
  const int threshold = (maxValue + minValue + 1) >> 1;
  uint8_t high[100];
  for (int i = 0; i < 100; ++i) high[i] = source[i] >= threshold ? 1 : 0;
  const int limit = strength >> 2;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int top = y * 10 + x;  // top-left of the 3x3 neighbourhood
      const uint8_t cls = high[top];
      bool same = true;
      for (int dy = 0; dy < 3 && same; ++dy)
        for (int dx = 0; dx < 3; ++dx)
          if (high[top + dy * 10 + dx] != cls) {
            same = false;
            break;
          }
      if (!same) continue;
      const uint8_t* s = source + top;
      const int centre = s[11];
      int f = (4 * centre + 2 * (s[1] + s[10] + s[12] + s[21]) + s[0] + s[2] + s[20] + s[22] + 7) >> 4;
      f = std::max(f, centre - limit);
      f = std::min(f, centre + limit);
      destination[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(std::clamp(f, 0, 255));
    }
  }
}

// Rounded variance about the mean, plus 1: a flat block gives 1.
int BlockActivity64Plain(const int16_t* values) {
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += values[i];
  int64_t lo = 0, hi = 0;
  for (int i = 0; i < 64; ++i) {
    const int64_t e = sum - 64 * static_cast<int64_t>(values[i]);
    const int64_t square = e * e;
    lo += square & 63;
    hi += square >> 6;
  }
  return static_cast<int32_t>(((((lo + 32) >> 6) + hi + 2048) >> 12) + 1);
}

int BlockSumSquares64Plain(const int16_t* values) {
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += static_cast<int64_t>(values[i]) * values[i];
  return static_cast<int32_t>(static_cast<uint32_t>(sum & 0xFFFFFFFFu));
}

// Zeroes the AC coefficients whose magnitude (in eighths) lies below the frame's dead zone.
void DeadZoneThresholdPlain(const CODEC_CONTEXT* context, int16_t* coefficients) {
  const int16_t* table = context->deadZoneTable;
  for (int k = 1; k < 64; ++k)
    if (std::abs(8 * static_cast<int32_t>(coefficients[k])) < table[k]) coefficients[k] = 0;
}

// Zeroes the AC coefficients below a scaled threshold. Nothing calls it.
void ThresholdCoeffScaledPlain(const int16_t* thresholds, int16_t* coefficients, int scale) {
  for (int k = 1; k < 64; ++k)
    if (std::abs(8 * static_cast<int64_t>(coefficients[k])) < static_cast<int64_t>(scale) * thresholds[k])
      coefficients[k] = 0;
}

// The vote of four values: a value seen three or four times, else the one seen twice (the larger of two
// pairs), else the rounded mean.
int VoteOfFourPlain(int a, int b, int c, int d) {
  const int v[4] = {a, b, c, d};
  int count[4];
  for (int i = 0; i < 4; ++i) {
    count[i] = 0;
    for (int j = 0; j < 4; ++j) count[i] += v[i] == v[j];
  }
  bool pair = false;
  int best = 0;
  for (int i = 0; i < 4; ++i) {
    if (count[i] >= 3) return v[i];
    if (count[i] == 2) {
      if (!pair || v[i] > best) best = v[i];
      pair = true;
    }
  }
  if (pair) return best;
  return static_cast<int32_t>((static_cast<int64_t>(a) + b + c + d + 2) >> 2);
}

static int RowSad16(const uint8_t* block, int r, int s) {
  int sum = 0;
  for (int k = 0; k < 16; ++k) sum += std::abs(block[16 * r + k] - block[16 * s + k]);
  return sum;
}

// 1 when rows of the same field are closer to each other than neighbouring rows are.
int InterlaceTest16x16Plain(const uint8_t* block) {
  int sameField = 0, neighbours = 0;
  for (int r = 0; r < 16; r += 4) {
    sameField += RowSad16(block, r, r + 2) + RowSad16(block, r + 1, r + 3);
    neighbours += RowSad16(block, r, r + 1) + RowSad16(block, r + 2, r + 3);
  }
  return sameField < neighbours ? 1 : 0;
}

// Shifts a toward b by their rounded mean difference; the subtraction wraps modulo 256.
void MatchMean256Plain(const uint8_t* b, uint8_t* a) {
  int32_t sum = 0;
  for (int k = 0; k < 256; ++k) sum += a[k] - b[k];
  const uint8_t m = static_cast<uint8_t>(((sum + 128) >> 8) & 255);
  for (int k = 0; k < 256; ++k) a[k] = static_cast<uint8_t>(a[k] - m);
}

// (sum + 32) >> 6 of a packed 8x8 block. Nothing calls it.
int BlockMean8x8Plain(const uint8_t* block) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  return (sum + 32) >> 6;
}

// The intra mode searches have no caller; their plain versions do nothing.
int32_t IntraModeSearchAPlain(const uint8_t*, const uint8_t*, const uint8_t*, int32_t*, int32_t*) {
  return 0;
}
int32_t IntraModeSearchBPlain(const uint8_t*, const uint8_t*, const uint8_t*, int32_t*, int32_t*) {
  return 0;
}

// Peak signal-to-noise ratio of b against a in dB, 100 for equal planes. Nothing calls it.
float PsnrPlain(const uint8_t* a, const uint8_t* b, int width, int height) {
  if (width <= 0 || height <= 0) return 100.0f;
  int64_t total = 0;
  const int64_t count = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    const int d = a[i] - b[i];
    total += d * d;
  }
  return PsnrOfSquaredError(total, count);
}

float PsnrOfSquaredError(int64_t total, int64_t count) {
  const float mse = static_cast<float>(total) / static_cast<float>(count);
  if (mse > 0) return static_cast<float>(10.0 * std::log10(65025.0 / mse));
  return 100.0f;
}

const int16_t gDeadZoneWeights[64] = {
    0,  2,  4,  5,  6,  7,  8,  10,  //
    2,  4,  5,  6,  7,  8,  10, 12,  //
    4,  5,  6,  7,  8,  10, 12, 16,  //
    5,  6,  7,  8,  10, 12, 16, 16,  //
    6,  7,  8,  10, 12, 16, 16, 16,  //
    7,  8,  10, 12, 16, 16, 16, 24,  //
    8,  10, 12, 16, 16, 16, 24, 32,  //
    10, 12, 16, 16, 16, 24, 32, 32,
};

void SetupDeadZoneTable(CODEC_CONTEXT* context) {
  int32_t a = context->Q - 12;
  if (a < 0) a = 0;
  if (a > 90) a = 90;
  for (int k = 0; k < 64; ++k)
    context->deadZoneTable[k] = static_cast<int16_t>(std::min(gDeadZoneWeights[k] * a, 8096));
}
