// Residual, reconstruction, line-order and work-strip kernels.
#include "codec/common/strip_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Shorts = std::array<int16_t, 64>;

// The extreme residuals need a sum wider than 16 bits, or one that saturates: 7 + 32767 = 32774
// must end as 255 and 200 - 32768 = -32568 as 0.
TEST(StripKernelsTest, AddResidualClipsAtBothEnds) {
  const struct {
    uint8_t pixel;
    int16_t residual;
    uint8_t result;
  } cases[] = {{250, 10, 255},  {3, -10, 0},      {100, -5, 95},   {0, 2000, 255}, {255, -2000, 0},
               {7, 32767, 255}, {200, -32768, 0}, {128, 127, 255}, {128, -128, 0}, {128, 0, 128}};
  constexpr int kStride = 16;
  for (const auto& c : cases) {
    // The block sits at row 1, column 4 of a plane 16 wide and 10 high, leaving a border of 0x5A
    // on all sides that shows a write outside the 8 x 8 samples.
    std::vector<uint8_t> plane(kStride * 10, 0x5A);
    for (int r = 0; r < 8; ++r) std::fill_n(plane.begin() + (r + 1) * kStride + 4, 8, c.pixel);
    Shorts residual;
    residual.fill(c.residual);
    gCodecKernels.AddResidualClip8x8(residual.data(), plane.data() + kStride + 4, kStride);
    for (int r = 0; r < 10; ++r)
      for (int col = 0; col < kStride; ++col) {
        const bool inside = r >= 1 && r < 9 && col >= 4 && col < 12;
        EXPECT_EQ(plane[r * kStride + col], inside ? c.result : 0x5A) << int(c.pixel) << "+" << c.residual;
      }
  }
}

TEST(StripKernelsTest, AddResidualClipPairSplitsTheRows) {
  // Residual rows 0, 2, 4, 6 hold 1 and go to the first block; rows 1, 3, 5, 7 hold 2 and go to the second.
  Shorts residual;
  for (int i = 0; i < 64; ++i) residual[i] = (i / 8) % 2 ? 2 : 1;
  std::vector<uint8_t> plane(32 * 6, 50);
  gCodecKernels.AddResidualClipPair(residual.data(), plane.data() + 32, plane.data() + 32 + 16, 32);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 32; ++c) {
      int expected = 50;
      if (r >= 1 && r < 5 && c < 8) expected = 51;
      if (r >= 1 && r < 5 && c >= 16 && c < 24) expected = 52;
      EXPECT_EQ(plane[r * 32 + c], expected) << r << "," << c;
    }
  residual.fill(300);
  gCodecKernels.AddResidualClipPair(residual.data(), plane.data(), plane.data() + 8, 32);
  EXPECT_EQ(plane[0], 255);
}

// Each value is raised by 128 and clipped to 0..255, so -1 gives 127 and -129 gives 0. 32767 + 128
// no longer fits int16_t and must still end as 255.
TEST(StripKernelsTest, ClipShortsMapsAroundMidGrey) {
  const struct {
    int16_t in, out;
  } cases[] = {{-128, 0}, {0, 128}, {127, 255}, {200, 255}, {-129, 0}, {-32768, 0}, {32767, 255}, {-1, 127}};
  Shorts in, out;
  for (int i = 0; i < 64; ++i) in[i] = cases[i % 8].in;
  gCodecKernels.ClipShorts64(in.data(), out.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], cases[i % 8].out) << in[i];
}

// With flag 0 the result is ((sum + 31) >> 6) - 3: for 128s, (8192 + 31) >> 6 = 128, then 125.
// Negative sums must round down too: for -255, (-16320 + 31) >> 6 = -255, then -258, whereas a
// truncating division would lead to -257. With flag 1 the result is 128 whatever the input. The
// output is the input less that result.
TEST(StripKernelsTest, IntraDcValueRoundsWith31AndTakesThree) {
  const struct {
    int16_t value;
    int flag, dc;
  } cases[] = {{128, 0, 125}, {100, 0, 97}, {100, 1, 128}, {0, 0, -3}, {-255, 0, -258}, {255, 1, 128}};
  for (const auto& c : cases) {
    Shorts in, out;
    in.fill(c.value);
    EXPECT_EQ(gCodecKernels.IntraDcValue(in.data(), out.data(), c.flag), c.dc) << c.value;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], c.value - c.dc);
  }
  // The rounding term is 31: a sum of 32 (mean 0.5) rounds down.
  Shorts in{}, out;
  in[0] = 32;
  EXPECT_EQ(gCodecKernels.IntraDcValue(in.data(), out.data(), 0), -3);
  in[0] = 33;
  EXPECT_EQ(gCodecKernels.IntraDcValue(in.data(), out.data(), 0), -2);
}

TEST(StripKernelsTest, LineOrderKernels) {
  Shorts a, b;
  // a and b form one area 8 wide and 16 lines high. Here each line holds its own number, so a
  // difference shows how far apart the two lines are: -1 for neighbours, -2 for lines of the same
  // field.
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<int16_t>(i / 8);      // lines 0..7
    b[i] = static_cast<int16_t>(8 + i / 8);  // lines 8..15
  }
  Shorts difference;
  gCodecKernels.RowPairDifferenceInterleave(a.data(), b.data(), difference.data());
  for (int16_t v : difference) EXPECT_EQ(v, -1);
  gCodecKernels.RowPairDifference(a.data(), b.data(), difference.data());
  for (int16_t v : difference) EXPECT_EQ(v, -2);
  // Row order of the outputs: distinct values per line and column show where each row comes from.
  for (int i = 0; i < 64; ++i) {
    // Squares make the pairs of a differ from one another, 0 - 1 = -1 but 4 - 9 = -5, while
    // differences in b are positive, so a mix-up of the two blocks shows as well.
    a[i] = static_cast<int16_t>((i / 8) * (i / 8) + 100 * (i % 8));
    b[i] = static_cast<int16_t>(-(i / 8) * 7 + 50 * (i % 8));
  }
  const auto line = [&](const Shorts& x, int r, int c) { return x[8 * r + c]; };
  gCodecKernels.RowPairDifferenceInterleave(a.data(), b.data(), difference.data());
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(line(difference, 2 * k, c), line(a, 2 * k, c) - line(a, 2 * k + 1, c));
      EXPECT_EQ(line(difference, 2 * k + 1, c), line(b, 2 * k, c) - line(b, 2 * k + 1, c));
    }
  gCodecKernels.RowPairDifference(a.data(), b.data(), difference.data());
  // Line of a or b at which each output row starts; the line two below is subtracted. Rows 0 to 3
  // take the even lines from top to bottom, a0 - a2, a4 - a6, b0 - b2, b4 - b6, and rows 4 to 7
  // the odd lines in the same way.
  const int first[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const Shorts& x = (r == 2 || r == 3 || r == 6 || r == 7) ? b : a;
      EXPECT_EQ(line(difference, r, c), line(x, first[r], c) - line(x, first[r] + 2, c)) << r;
    }
  // A vertically constant area gives zeros.
  for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<int16_t>(i % 8);
  gCodecKernels.RowPairDifference(a.data(), b.data(), difference.data());
  EXPECT_EQ(difference, Shorts{});
  gCodecKernels.RowPairDifferenceInterleave(a.data(), b.data(), difference.data());
  EXPECT_EQ(difference, Shorts{});
}

TEST(StripKernelsTest, ReorderSplitsTheAreaIntoFields) {
  Shorts a, b;
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<int16_t>(i / 8);
    b[i] = static_cast<int16_t>(8 + i / 8);
  }
  gCodecKernels.ReorderCoeff64(a.data(), b.data());
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(a[i], 2 * (i / 8));
    EXPECT_EQ(b[i], 2 * (i / 8) + 1);
  }
}

TEST(StripKernelsTest, ResidualsAgainstAPlane) {
  constexpr int kStride = 24;
  std::mt19937 rng(1);
  std::vector<uint8_t> plane(kStride * 10);
  for (auto& p : plane) p = static_cast<uint8_t>(rng());
  const uint8_t* at = plane.data() + kStride + 3;
  Shorts samples, residual;
  gCodecKernels.LoadPixelsToShorts8x8(at, samples.data(), kStride);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(samples[8 * r + c], at[r * kStride + c]);
  gCodecKernels.SubtractPixels8x8(samples.data(), at, residual.data(), kStride);
  EXPECT_EQ(residual, Shorts{});
  Shorts zeros{};
  gCodecKernels.SubtractPixels8x8(zeros.data(), at, residual.data(), kStride);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(residual[i], -samples[i]);
  // Adding the residual back to a prediction rebuilds the samples.
  std::vector<uint8_t> copy(plane);
  Shorts positive;
  for (int i = 0; i < 64; ++i) positive[i] = static_cast<int16_t>(-residual[i] - 0);
  std::vector<uint8_t> blank(kStride * 10, 0);
  gCodecKernels.AddResidualClip8x8(positive.data(), blank.data() + kStride + 3, kStride);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(blank[(r + 1) * kStride + 3 + c], at[r * kStride + c]);
}

// Work strips: a small picture with distinct samples, checked sample by sample.
TEST(StripKernelsTest, GatherLeftEdgeReplicatesTheMargins) {
  constexpr int kWidth = 40, kRows = 8;
  std::vector<uint8_t> picture(kWidth * kRows);
  for (int i = 0; i < kWidth * kRows; ++i)
    picture[i] = static_cast<uint8_t>(i * 7 + 1);  // 56-form reads 32 per row
  const auto pic = [&](int r, int c) { return picture[r * kWidth + c]; };
  const struct {
    const KernelSlot<GatherLeftEdgeFn>* slot;
    int stride, margin;
  } forms[] = {{&gCodecKernels.GatherLeftEdge, 32, 12}, {&gCodecKernels.GatherLeftEdge2, 56, 24}};
  for (const auto& f : forms) {
    // The strip holds the picture rows plus margin rows above and below: 8 + 2 * 12 = 32 rows of
    // 32 bytes, or 8 + 2 * 24 = 56 rows of 56. The 16 extra bytes catch a write past the end.
    std::vector<uint8_t> strip(static_cast<size_t>(f.stride) * (kRows + 2 * f.margin) + 16, 0xCC);
    (*f.slot)(picture.data(), strip.data(), kWidth, kRows);
    for (int sr = 0; sr < kRows + 2 * f.margin; ++sr) {
      // Margin rows repeat the first or last picture row, and margin columns repeat column 0.
      // Strip column margin + k holds picture column k, up to 19 in the narrow form and 31 in the
      // wide one.
      const int r = std::clamp(sr - f.margin, 0, kRows - 1);
      for (int c = 0; c < f.stride; ++c)
        ASSERT_EQ(strip[sr * f.stride + c], pic(r, std::max(c - f.margin, 0)))
            << f.stride << " " << sr << "," << c;
    }
    EXPECT_EQ(strip[f.stride * (kRows + 2 * f.margin)], 0xCC);
  }
}

TEST(StripKernelsTest, GatherTopEdgeClampedMovesTheWindow) {
  constexpr int kRows = 8;
  // With a = 1 each width takes another path at the right edge: 40 has columns enough for the new
  // samples, while 24 = 8 * (a + 2) and 16 = 8 * (a + 1) make the kernel repeat a byte.
  for (int width : {40, 24, 16}) {
    // The left-edge strips copy 20 or 32 samples of each row, past the end of a narrow row: pad the
    // picture so that its last row can be read that far.
    std::vector<uint8_t> picture(width * kRows + 32);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 5 + 3);
    const auto pic = [&](int r, int c) { return picture[r * width + c]; };
    // 32-byte form: start from the left-edge strip and move to block column 1.
    std::vector<uint8_t> strip(32 * (kRows + 24));
    gCodecKernels.GatherLeftEdge(picture.data(), strip.data(), width, kRows);
    // The kernel shifts the strip in place, so the expected values need its former content.
    const std::vector<uint8_t> before = strip;
    const int a = 1;
    gCodecKernels.GatherTopEdgeClamped(picture.data(), strip.data(), width, kRows, a);
    for (int sr = 0; sr < kRows + 24; ++sr) {
      const int r = std::clamp(sr - 12, 0, kRows - 1);
      const uint8_t* old = before.data() + (r + 12) * 32;
      for (int c = 0; c < 32; ++c) {
        int expected;
        // The window moves 8 columns right: 24 columns come from the old strip and 8 are new.
        // Column c now stands for picture column 8 * a + c - 12, so at width 24 columns 24 to 27
        // hold 20 to 23 and the rest repeat 23.
        if (c < 24)
          expected = old[c + 8];
        else if (width == 8 * (a + 2))
          expected = pic(r, std::min(8 * a + 12 + (c - 24), 8 * a + 15));
        else if (width == 8 * (a + 1))
          expected = old[31];
        else
          expected = pic(r, 8 * a + 12 + (c - 24));
        ASSERT_EQ(strip[sr * 32 + c], expected) << "width " << width << " " << sr << "," << c;
      }
    }
    // 56-byte form at block column 1, written without shifting.
    std::vector<uint8_t> strip2(56 * (kRows + 48));
    gCodecKernels.GatherLeftEdge2(picture.data(), strip2.data(), width, kRows);
    const std::vector<uint8_t> before2 = strip2;
    gCodecKernels.GatherTopEdgeClamped2(picture.data(), strip2.data(), width, kRows, a);
    for (int sr = 0; sr < kRows + 48; ++sr) {
      const int r = std::clamp(sr - 24, 0, kRows - 1);
      const uint8_t* old = before2.data() + (r + 24) * 56;
      for (int c = 0; c < 56; ++c) {
        // Column c stands for picture column 8 * a + c - 24 even though the old bytes have not
        // been moved. So 39 means column 23, the last at width 24, and 31 means column 15, the
        // last at width 16; the byte there is repeated to the right. At width 40, columns 48 to 55
        // get picture columns 32 to 39.
        int expected = old[c];
        if (width == 8 * (a + 3) && c >= 48) expected = old[47];
        if (width == 8 * (a + 2) && c >= 40) expected = old[39];
        if (width == 8 * (a + 1) && c >= 32) expected = old[31];
        if (width > 8 * (a + 3) && c >= 48) expected = pic(r, 8 * a + 24 + (c - 48));
        ASSERT_EQ(strip2[sr * 56 + c], expected) << "width " << width << " " << sr << "," << c;
      }
    }
  }
}

}  // namespace
