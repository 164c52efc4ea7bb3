// The plain field split and merge: the rule on single samples, and the merge undoing the split up to
// the rounding of the halved difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/common/field_kernels.h"

namespace {

TEST(FieldKernels, SplitOfEqualHalvesGivesTheHalfAnd128) {
  const int32_t w = 6, h = 4;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(src.size());
  for (int32_t i = 0; i < w * h / 2; ++i) src[i] = src[i + w * h / 2] = static_cast<uint8_t>(i * 37);
  gCodecKernels.FieldSplit(src.data(), dst.data(), w, h);
  for (int32_t i = 0; i < w * h / 2; ++i) {
    EXPECT_EQ(dst[i], src[i]);
    EXPECT_EQ(dst[i + w * h / 2], 128);
  }
}

TEST(FieldKernels, SplitRuleOnSingleSamples) {
  struct Case {
    uint8_t t, b, mean, diff;
  };
  // diff = ((t - b) >> 1) - 128 mod 256, arithmetic shift.
  const Case cases[] = {{255, 0, 128, 255}, {0, 255, 128, 0}, {10, 13, 12, 126}, {13, 10, 12, 129}};
  for (const Case& c : cases) {
    const uint8_t src[2] = {c.t, c.b};
    uint8_t dst[2];
    FieldSplitPlain(src, dst, 1, 2);
    EXPECT_EQ(dst[0], c.mean) << int(c.t) << "," << int(c.b);
    EXPECT_EQ(dst[1], c.diff) << int(c.t) << "," << int(c.b);
  }
}

TEST(FieldKernels, MergeUndoesSplitUpToRounding) {
  const int32_t w = 16, h = 8, pitch = 20;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h), split(src.size()), back(static_cast<size_t>(pitch) * h + w * h, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 97 + 13) % 256);
  gCodecKernels.FieldSplit(src.data(), split.data(), w, h);
  FieldMergePlain(split.data(), back.data(), w, w, h);
  for (int32_t i = 0; i < w * h; ++i) EXPECT_LE(std::abs(back[i] - src[i]), 2) << i;
  // Another pitch (one row per half, so the halves' rows do not overlap): the lower half's row lands at
  // W x H/2 from the start.
  std::vector<uint8_t> two(2 * pitch, 0xEE);
  gCodecKernels.FieldMerge(split.data(), two.data(), w, pitch, 2);
  for (int32_t x = 0; x < w; ++x) {
    const int32_t a = split[x], e = split[x + w];
    EXPECT_EQ(two[x], std::clamp(a + e - 128, 0, 255));
    EXPECT_EQ(two[w + x], std::clamp(a - e + 128, 0, 255));
  }
}

}  // namespace
