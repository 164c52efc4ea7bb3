// Small helpers of the synthetic test pictures: a 32-bit integer hash for noise, and clipping to 0..255.
#pragma once

#include <cstdint>

namespace qmtest {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace qmtest
