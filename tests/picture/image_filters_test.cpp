// The image and line filters: flat blocks stay flat, the border is never written, and each filter's
// own rule on a small fixture; after registration every picture slot of the kernel table is filled.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "picture/image_filters.h"
#include "tests/picture/conversion_test_support.h"

namespace {

using Block = std::array<uint8_t, 100>;

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}
Block NoiseBlock(uint32_t seed, int32_t lo, int32_t range) {
  Block b;
  pictest::FillNoise(b.data(), b.size(), seed);
  for (uint8_t& s : b) s = static_cast<uint8_t>(lo + s % range);
  return b;
}
bool BorderKept(const Block& before, const Block& after) {
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 10; ++c)
      if ((r == 0 || r == 9 || c == 0 || c == 9) && before[r * 10 + c] != after[r * 10 + c]) return false;
  return true;
}
int32_t Spread(const Block& b) {  // max - min of the 8x8 block
  int32_t lo = 255, hi = 0;
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) lo = std::min<int32_t>(lo, b[r * 10 + c]), hi = std::max<int32_t>(hi, b[r * 10 + c]);
  return hi - lo;
}

TEST(ImageFilters, FlatBlocksStayFlatAndBordersAreKept) {
  pictest::EnsurePictureKernels();
  const Block flat = Flat(120);
  using One = void (*)(uint8_t*);
  for (One f : {gCodecKernels.ImageFilterB.Get(), gCodecKernels.ImageFilterC.Get(), gCodecKernels.ImageFilterD.Get()}) {
    Block b = flat;
    f(b.data());
    EXPECT_EQ(b, flat);
  }
  for (auto f : {gCodecKernels.ImageFilterE.Get(), gCodecKernels.ImageFilterF.Get(), gCodecKernels.LineFilterA.Get()}) {
    Block b = flat;
    f(b.data(), 2);
    EXPECT_EQ(b, flat);
  }
  const Block noisy = NoiseBlock(4, 0, 256);
  for (auto f : {gCodecKernels.ImageFilterE.Get(), gCodecKernels.ImageFilterF.Get(), gCodecKernels.LineFilterA.Get(),
                 gCodecKernels.LineFilterB.Get()}) {
    Block b = noisy;
    f(b.data(), 50);
    EXPECT_TRUE(BorderKept(noisy, b));
  }
}

TEST(ImageFilters, DitherClearsLowBitsByStrengthAndBrightness) {
  Block bright = Flat(200), dark = Flat(20), b2 = Flat(200), b3 = Flat(200);
  ImageFilterAPlain(bright.data(), dark.data(), b2.data(), b3.data(), 7);  // strength clamped to 3
  EXPECT_EQ(bright[11] & 7, 0);
  EXPECT_EQ(dark[11] & 15, 0);  // dark block: one more bit
  EXPECT_EQ(bright[0], 200);    // border
  Block w = Flat(255), x = Flat(255), y = Flat(255), z = Flat(255);
  ImageFilterAPlain(w.data(), x.data(), y.data(), z.data(), 1);
  EXPECT_EQ(w[12], 254);  // 255 + 4 & 1 saturates at 255, then the low bit is cleared
}

TEST(ImageFilters, WeightedAverageSmoothsQuietBlocksOnly) {
  Block quiet = NoiseBlock(9, 100, 12), busy = NoiseBlock(9, 0, 256);
  const Block q0 = quiet, b0 = busy;
  ImageFilterBPlain(quiet.data());
  ImageFilterBPlain(busy.data());
  EXPECT_LT(Spread(quiet), Spread(q0));
  EXPECT_EQ(busy, b0);  // the busiest class keeps every sample
}

TEST(ImageFilters, BorderRowSmoothingRules) {
  // Column pair 1, 2 of the top row: second differences 4 and 8 (product 32): 1-2-1 smoothing.
  Block b = Flat(100);
  b[1 * 10 + 1] = 98, b[1 * 10 + 2] = 96;
  ImageFilterCPlain(b.data());
  EXPECT_EQ(b[11], (4 * 98 + 4) >> 2);
  EXPECT_EQ(b[12], (4 * 96 + 8) >> 2);
  // Product above 1023: unchanged.
  Block c = Flat(100);
  c[11] = 60, c[12] = 60;  // d = 80 each
  const Block c0 = c;
  ImageFilterCPlain(c.data());
  EXPECT_EQ(c, c0);
  // Same-sign second differences at the bottom edge: rows 8, 7, 6 move by 30/4, 30/8, 30/16 (limited to 30).
  Block d = Flat(100);
  d[8 * 10 + 3] = 40, d[8 * 10 + 4] = 40;  // d = 120 each
  ImageFilterDPlain(d.data());
  EXPECT_EQ(d[8 * 10 + 3], 40 + 7);
  EXPECT_EQ(d[7 * 10 + 4], 100 + 3);
  EXPECT_EQ(d[6 * 10 + 3], 100 + 1);
  EXPECT_EQ(d[5 * 10 + 3], 100);
}

TEST(ImageFilters, AdaptiveSmoothingKeepsEdgesAndRange) {
  // Left half 60, right half 180 with mild noise: the step is an edge and stays; the range holds.
  Block b = NoiseBlock(3, 0, 3);
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 10; ++c) b[r * 10 + c] = static_cast<uint8_t>((c < 5 ? 60 : 180) + b[r * 10 + c]);
  for (auto f : {&ImageFilterEPlain, &ImageFilterFPlain}) {
    Block x = b;
    f(x.data(), 1);
    EXPECT_LE(x[3 * 10 + 4], 62);
    EXPECT_GE(x[3 * 10 + 5], 180);
    EXPECT_LE(Spread(x), Spread(b));
  }
  // Every quarter busy (variance above 400): nothing changes.
  const Block busy = NoiseBlock(8, 0, 256);
  Block y = busy;
  ImageFilterEPlain(y.data(), 1);
  EXPECT_EQ(y, busy);
}

TEST(ImageFilters, LineFiltersFollowTheNoiseLevel) {
  const Block noisy = NoiseBlock(11, 100, 20);
  Block none = noisy, strong = noisy;
  LineFilterAPlain(none.data(), 0);
  LineFilterAPlain(strong.data(), 10000);
  // Noise explains every variance: each sample becomes its rounded 3x3 mean.
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      int32_t sum = 0;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) sum += noisy[(r + dr) * 10 + c + dc];
      ASSERT_EQ(strong[r * 10 + c], (sum + 4) / 9) << r << "," << c;
    }
  EXPECT_LE(Spread(none), Spread(noisy));  // no noise: samples kept up to rounding
  // B: the same filter on samples stored offset by -128.
  Block a = noisy, b = noisy;
  for (uint8_t& s : b) s = static_cast<uint8_t>(s - 128);
  LineFilterAPlain(a.data(), 40);
  LineFilterBPlain(b.data(), 40);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(b[i] + 128), a[i]) << i;
}

TEST(PictureSlots, EveryPictureSlotIsFilledAfterRegistration) {
  pictest::EnsurePictureKernels();
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    EXPECT_NE(CodecKernelSlotValue(gCodecKernels, i), nullptr) << CodecKernelSlotName(i);
  }
}

}  // namespace
