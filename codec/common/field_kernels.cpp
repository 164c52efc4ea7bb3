// Plain field split and merge (see field_kernels.h).
#include "codec/common/field_kernels.h"

#include <algorithm>
#include <cstddef>

// Both samples are read before either position is written, so dst may be src. With an odd height
// the last row is not written.
void FieldSplitPlain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const int32_t h = height / 2;
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * h;
  for (ptrdiff_t i = 0; i < half; ++i) {
    const int32_t t = src[i], b = src[i + half];
    dst[i] = static_cast<uint8_t>((t + b + 1) >> 1);
    // The halved difference lies in -128..127, so the bias of 128 fits it into a byte: t = 10, b =
    // 13 gives mean 12 and difference -2, stored as 126.
    dst[i + half] = static_cast<uint8_t>(((t - b) >> 1) - 128);
  }
}

void FieldMergePlain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height) {
  const int32_t h = height / 2;
  const ptrdiff_t half = static_cast<ptrdiff_t>(width) * h;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * width;
    uint8_t* top = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    uint8_t* bottom = dst + half + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t a = s[x], e = s[x + half];
      // For a = 12, e = 126 this yields 10 and 14 from an original 10 and 13: an odd difference
      // brings the bottom sample back one higher, short of 255.
      top[x] = static_cast<uint8_t>(std::clamp(a + e - 128, 0, 255));
      bottom[x] = static_cast<uint8_t>(std::clamp(a - e + 128, 0, 255));
    }
  }
}
