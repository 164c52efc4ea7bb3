// Known answers and cross-checks of the plain 8x8 transforms, called through their kernel slots.
#include "codec/common/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Block = std::array<int16_t, 64>;

// Raster indices (8 * row + column) in zig-zag scan order. They are exactly the positions whose
// row and column add up to 3 or less: 17 is row 2, column 1.
constexpr int kFirstTenScan[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};

Block Flat(int16_t v) {
  Block b;
  b.fill(v);
  return b;
}

Block Forward(const Block& in) {
  alignas(16) Block out{};
  gCodecKernels.Fdct8x8(in.data(), out.data());
  return out;
}

// The orthonormal 2-D DCT in double precision, for comparison.
std::array<double, 64> ReferenceDct(const Block& in) {
  std::array<double, 64> out{};
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          sum +=
              in[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      // Index 0 gets the smaller factor so that every basis function has unit length. A flat block
      // of 128 then gives 0.125 * 64 * 128 = 1024 at DC.
      const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
      out[8 * v + u] = cu * cv * sum;
    }
  return out;
}

// At this scale DC is eight times the flat sample, so 255 gives 2040, and -256 lands exactly on
// -2048, the lowest output allowed. The source block must also come through unchanged.
TEST(TransformTest, FlatBlocksTransformToDcOnly) {
  const struct {
    int16_t sample;
    int16_t dc;
  } cases[] = {{128, 1024}, {255, 2040}, {-255, -2040}, {0, 0}, {-256, -2048}};
  for (const auto& c : cases) {
    const Block source = Flat(c.sample);
    const Block out = Forward(source);
    EXPECT_EQ(out[0], c.dc) << "sample " << c.sample;
    for (int k = 1; k < 64; ++k) EXPECT_EQ(out[k], 0) << "sample " << c.sample << " k " << k;
    EXPECT_EQ(source, Flat(c.sample));
  }
}

TEST(TransformTest, ForwardRaisesOutputsBelowMinus2048OnlyAtTheBottom) {
  // Blocks far outside what 8-bit residuals give wrap inside the transform; whatever comes out, no
  // output lies below -2048.
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> wide(-2048, 2047);
  int atFloor = 0;
  for (int n = 0; n < 2000; ++n) {
    Block in;
    for (auto& v : in) v = static_cast<int16_t>(wide(rng));
    for (int16_t v : Forward(in)) {
      ASSERT_GE(v, -2048);
      atFloor += v == -2048;
    }
  }
  // Without at least one output equal to -2048, the lower bound above could have held without the
  // floor ever being reached.
  EXPECT_GT(atFloor, 0);
}

TEST(TransformTest, ForwardAgreesWithExactDctOnRandomBlocks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> residual(-255, 255);
  for (int n = 0; n < 500; ++n) {
    Block in;
    for (auto& v : in) v = static_cast<int16_t>(residual(rng));
    const Block out = Forward(in);
    const auto exact = ReferenceDct(in);
    for (int k = 0; k < 64; ++k) {
      // The exact value is rounded and given the same floor as the kernel before comparing.
      // Residuals of -255 to 255 give coefficients of at most 8 * 255 = 2040 in size, and the
      // tolerance of 2 leaves room for integer rounding.
      const double expected = std::max(std::round(exact[k]), -2048.0);
      EXPECT_NEAR(out[k], expected, 2.0) << "block " << n << " k " << k;
    }
  }
}

TEST(TransformTest, ForwardMayRunInPlace) {
  std::mt19937 rng(5);
  Block in;
  for (auto& v : in) v = static_cast<int16_t>(rng() % 256);
  // The expected result goes to a separate buffer, and the call below works on a copy, because
  // running in place overwrites the source.
  const Block expected = Forward(in);
  Block same = in;
  gCodecKernels.Fdct8x8(same.data(), same.data());
  EXPECT_EQ(same, expected);
}

// A lone DC inverts to DC / 8 in every sample, so 2040 gives 255 and -2048 gives -256. The three
// forms must hit these values exactly, with no rounding slack.
TEST(TransformTest, DcOnlyBlocksInvertToFlatBlocksInAllThreeForms) {
  const struct {
    int16_t dc;
    int16_t value;
  } cases[] = {{0, 0}, {8, 1}, {64, 8}, {1024, 128}, {-1024, -128}, {2040, 255}, {-2048, -256}};
  const struct {
    const char* name;
    const KernelSlot<Idct8x8Fn>* slot;
  } forms[] = {{"Idct8x8", &gCodecKernels.Idct8x8},
               {"Idct8x8Sparse", &gCodecKernels.Idct8x8Sparse},
               {"Idct8x8Unweighted", &gCodecKernels.Idct8x8Unweighted}};
  for (const auto& form : forms)
    for (const auto& c : cases) {
      Block in{};
      in[0] = c.dc;
      const Block keep = in;
      alignas(16) Block out;
      // None of the expected values is 999, so a sample the kernel fails to write shows up in the
      // comparison.
      out.fill(999);
      (*form.slot)(in.data(), out.data());
      EXPECT_EQ(out, Flat(c.value)) << form.name << " dc " << c.dc;
      EXPECT_EQ(in, keep) << form.name;
    }
}

TEST(TransformTest, ForwardThenUnweightedInverseStaysWithinOne) {
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    Block in;
    // 8-bit sample blocks and residual blocks.
    for (auto& v : in)
      v = static_cast<int16_t>(n % 2 ? static_cast<int>(rng() % 256) : static_cast<int>(rng() % 511) - 255);
    const Block coefficients = Forward(in);
    alignas(16) Block back;
    gCodecKernels.Idct8x8Unweighted(coefficients.data(), back.data());
    for (int k = 0; k < 64; ++k) ASSERT_LE(std::abs(back[k] - in[k]), 1) << "block " << n << " k " << k;
  }
}

TEST(TransformTest, SparseInverseEqualsFullInverseOnTheFirstTenScanPositions) {
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    Block in{};
    // Every third block spans -2040 to 2040, the DC range of 8-bit residuals. The remainder is
    // cast to int before the spread is subtracted because the generator's type is unsigned.
    const int spread = n % 3 == 0 ? 2040 : 300;
    for (int p : kFirstTenScan)
      if (rng() % 4 != 0) in[p] = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
    alignas(16) Block full, sparse;
    gCodecKernels.Idct8x8(in.data(), full.data());
    gCodecKernels.Idct8x8Sparse(in.data(), sparse.data());
    ASSERT_EQ(full, sparse) << "block " << n;
    // Coefficients outside the first ten positions are not read by the sparse form.
    Block noisy = in;
    // Puts -100 to 100 into the other 54 positions. The full inverse is not run again: its result
    // for the block without noise stays the expected one.
    for (int k = 0; k < 64; ++k)
      if (std::find(std::begin(kFirstTenScan), std::end(kFirstTenScan), k) == std::end(kFirstTenScan))
        noisy[k] = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
    gCodecKernels.Idct8x8Sparse(noisy.data(), sparse.data());
    ASSERT_EQ(full, sparse) << "block " << n;
  }
}

TEST(TransformTest, WeightedInverseScalesCoefficientsBeforeTheCore) {
  // Idct8x8 scales each coefficient by its weight first: at (7, 7) by 16685 / 32768, so its result is
  // the unweighted inverse of the scaled block and differs from the unweighted inverse of the original.
  Block in{};
  in[63] = 400;
  alignas(16) Block weighted, unweighted;
  gCodecKernels.Idct8x8(in.data(), weighted.data());
  gCodecKernels.Idct8x8Unweighted(in.data(), unweighted.data());
  EXPECT_NE(weighted, unweighted);
  Block halved{};
  // 400 * 16685 is 6674000, and the shift by 15 cuts 203.67 down to 203. The truncation matters
  // because the two results must match sample for sample.
  halved[63] = static_cast<int16_t>((400 * 16685) >> 15);
  gCodecKernels.Idct8x8Unweighted(halved.data(), unweighted.data());
  EXPECT_EQ(weighted, unweighted);
}

TEST(TransformTest, UnweightedInverseAgreesWithExactInverse) {
  std::mt19937 rng(9);
  for (int n = 0; n < 300; ++n) {
    Block in{};
    for (int k = 0; k < 64; ++k)
      if (rng() % 3 == 0) in[k] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
    alignas(16) Block out;
    gCodecKernels.Idct8x8Unweighted(in.data(), out.data());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // Same factors and cosines as ReferenceDct, but summed over the coefficients for one fixed
        // sample. The sum is not rounded, so up to 0.5 of the 1.5 tolerance goes to the output
        // being an integer.
        double sum = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
            sum += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                   std::cos((2 * y + 1) * v * M_PI / 16);
          }
        ASSERT_NEAR(out[8 * y + x], sum, 1.5) << "block " << n << " at " << y << "," << x;
      }
  }
}

// Blocks no coding produces (a damaged stream can carry them) still give a defined, repeatable result
// and leave the source alone; the sanitizer build checks that no step overflows.
TEST(TransformTest, ExtremeBlocksAreHandledWithoutOverflow) {
  std::mt19937 rng(15);
  std::vector<Block> blocks = {Flat(32767), Flat(-32768)};
  Block alternating;
  // Adding the row number shifts the pattern by one in each row, giving a checkerboard of the two
  // extremes: k = 7 and k = 8 both give odd sums and hold 32767.
  for (int k = 0; k < 64; ++k) alternating[k] = static_cast<int16_t>((k + k / 8) % 2 ? 32767 : -32768);
  blocks.push_back(alternating);
  for (int n = 0; n < 200; ++n) {
    Block b;
    for (auto& v : b) v = static_cast<int16_t>(rng());
    blocks.push_back(b);
  }
  for (const Block& in : blocks) {
    const Block keep = in;
    // The braced list compiles only because the four slots have one type. The two runs are
    // compared with each other, not with known values.
    for (const auto* slot : {&gCodecKernels.Fdct8x8, &gCodecKernels.Idct8x8, &gCodecKernels.Idct8x8Sparse,
                             &gCodecKernels.Idct8x8Unweighted}) {
      alignas(16) Block first, second;
      (*slot)(in.data(), first.data());
      (*slot)(in.data(), second.data());
      ASSERT_EQ(first, second);
      ASSERT_EQ(in, keep);
    }
  }
}

TEST(TransformTest, ClipStoreClampsAndWritesOnlyItsWindow) {
  constexpr int kPitch = 12;
  Block in;
  // Values on both sides of the clamp limits 0 and 255, out to the ends of int16_t. With k % 13
  // each of them lands in the block at least four times.
  const int16_t values[] = {-32768, -513, -512, -1, 0, 1, 128, 254, 255, 256, 639, 640, 32767};
  for (int k = 0; k < 64; ++k) in[k] = values[k % 13];
  std::array<uint8_t, 12 * 10> plane;
  // 0xA5 is 165, which none of the clamped values equals, so it exposes writes outside the window
  // as well as samples left unwritten inside it.
  plane.fill(0xA5);
  gCodecKernels.ClipStore8x8(in.data(), plane.data() + kPitch + 2, kPitch);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < kPitch; ++c) {
      // Maps a plane position back to the block. The window starts one row down and two columns
      // in, leaving a border on all four sides: index 14 (row 1, column 2) is block sample 0.
      const int y = r - 1, x = c - 2;
      if (y >= 0 && y < 8 && x >= 0 && x < 8)
        EXPECT_EQ(plane[r * kPitch + c], std::clamp<int>(in[8 * y + x], 0, 255));
      else
        EXPECT_EQ(plane[r * kPitch + c], 0xA5) << r << "," << c;
    }
}

TEST(TransformTest, IdctClipStoreWritesTheUnweightedInverseClipped) {
  constexpr int kPitch = 16;
  std::mt19937 rng(4);
  for (int n = 0; n < 50; ++n) {
    Block in{};
    for (int k = 0; k < 64; ++k)
      if (rng() % 4 == 0) in[k] = static_cast<int16_t>(static_cast<int>(rng() % 1201) - 600);
    // Replaces any DC drawn above with one from -2000 to 2000, a flat level of -250 to 250, to
    // which the other coefficients add, so samples can fall outside 0 to 255.
    in[0] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    alignas(16) Block inverse;
    gCodecKernels.Idct8x8Unweighted(in.data(), inverse.data());
    std::array<uint8_t, 16 * 10> plane;
    plane.fill(0x3C);
    IdctClipStore8x8(7, in.data(), plane.data() + kPitch + 4, kPitch);
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < kPitch; ++c) {
        const int y = r - 1, x = c - 4;
        if (y >= 0 && y < 8 && x >= 0 && x < 8)
          ASSERT_EQ(plane[r * kPitch + c], std::clamp<int>(inverse[8 * y + x], 0, 255));
        else
          ASSERT_EQ(plane[r * kPitch + c], 0x3C);
      }
  }
}

}  // namespace
