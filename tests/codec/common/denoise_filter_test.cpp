/*
 * Checks the denoising filter's constant tables, the reference transform it is tested with, and
 * the filter itself, called through gCodecKernels.SpatialDenoise. The filter call carries no work
 * memory: it depends on an accumulator and a gain table published beforehand as global state. The
 * fixture therefore builds the gains, publishes both blocks before each filter test and withdraws
 * them afterwards. When the published blocks do not suffice for the plane, the filter must copy
 * its source instead. Most expectations rest on exact equality with the input, so a wrong weight
 * or a rounding slip shows up directly.
 */
#include "codec/common/denoise_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "tests/support/reference_transform.h"

namespace {

using Plane = std::vector<uint8_t>;

TEST(DenoiseTables, WindowAndNoisePowers) {
  // The window is the product of one 8-entry profile with itself. The profile adds up to 18, so
  // the whole window adds up to 18 * 18 = 324.
  EXPECT_EQ(std::accumulate(kDenoiseWindow, kDenoiseWindow + 64, 0), 324);
  const int16_t rowA[8] = {1, 2, 3, 3, 3, 3, 2, 1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(kDenoiseWindow[y * 8 + x], rowA[y] * rowA[x]);
  // The noise entries checked here are squares, for example 16 = 4 * 4 and 576 = 24 * 24.
  const int16_t lumaFirst[5] = {9, 9, 16, 64, 576};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kDenoiseLumaNoise[i], lumaFirst[i]);
  EXPECT_EQ(kDenoiseLumaNoise[63], 99 * 99);
  EXPECT_EQ(kDenoiseLumaNoise[29], 87 * 87);
  EXPECT_EQ(kDenoiseLumaNoise[45], 104 * 104);
  EXPECT_EQ(kDenoiseChromaNoise[0], 16);
  EXPECT_EQ(kDenoiseChromaNoise[1], 144);
  EXPECT_EQ(kDenoiseChromaNoise[8], 121);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(kDenoiseLumaNoise[i], kDenoiseChromaNoise[i]) << i;
}

TEST(DenoiseTables, GainTableCheckValues) {
  std::vector<int16_t> w(kDenoiseWeightEntries);
  BuildDenoiseWeights(w.data());
  // Pairs of index and expected value. Entry 700 is exactly half of the top value 16384, and the
  // checks on 1373 and 1452 after the loop pin where the last two steps happen.
  const int checks[][2] = {{0, 1},        {200, 16},     {400, 256},    {600, 3289}, {700, 8192},
                           {800, 13095},  {1000, 16128}, {1374, 16383}, {1453, 16384}, {1599, 16384}};
  for (auto& c : checks) EXPECT_EQ(w[c[0]], c[1]) << "entry " << c[0];
  EXPECT_EQ(w[1373], 16382);
  EXPECT_EQ(w[1452], 16383);
  // The table must never fall. Together with the equal values at 1453 and 1599 this also fixes all
  // entries between them at 16384.
  for (int i = 1; i < kDenoiseWeightEntries; ++i) EXPECT_GE(w[i], w[i - 1]) << i;
}

TEST(DenoiseTables, OffsetTables) {
  const int16_t luma[64] = {541, 541, 499, 399, 240, 166, 131, 105, 541, 499, 318, 274, 228, 112, 107, 120,
                            499, 329, 299, 240, 166, 115, 87,  117, 399, 290, 253, 213, 131, 53,  66,  103,
                            282, 253, 177, 117, 89,  21,  29,  71,  240, 185, 120, 98,  64,  28,  16,  45,
                            137, 98,  69,  53,  29,  6,   7,   29,  81,  45,  41,  36,  17,  33,  32,  35};
  // The chroma table differs from the luma table in its first half alone, so the second half is
  // checked against the luma values.
  const int16_t chromaHead[32] = {499, 340, 367, 299, 240, 166, 131, 105, 353, 340, 318,
                                  274, 228, 112, 107, 120, 318, 329, 299, 240, 166, 115,
                                  87,  117, 318, 290, 253, 213, 131, 53,  66,  103};
  for (int j = 0; j < 64; ++j) EXPECT_EQ(DenoiseLumaOffsets()[j], luma[j]) << j;
  for (int j = 0; j < 32; ++j) EXPECT_EQ(DenoiseChromaOffsets()[j], chromaHead[j]) << j;
  for (int j = 32; j < 64; ++j) EXPECT_EQ(DenoiseChromaOffsets()[j], luma[j]) << j;
}


TEST(DenoiseReferenceTransform, FlatBlockAndRoundTrip) {
  alignas(16) int16_t p[64], c[64], q[64];
  for (auto& v : p) v = 128;
  reference::Forward(p, c);
  // The first coefficient of a flat block is 8 times the pixel value: 8 * 128 = 1024.
  EXPECT_EQ(c[0], 1024);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0) << i;
  std::mt19937 rng(12);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<int16_t>(rng() % 256);
  reference::Forward(p, c);
  reference::InverseUnweighted(c, q);
  // Coefficients are stored as integers, so the round trip may be off by a little; 2 is the
  // accepted error.
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(q[i], p[i], 2) << i;
}

// Installs the reference transforms and publishes test-owned blocks as the filter's state for the
// test's duration.
class SpatialDenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    weights_.resize(kDenoiseWeightEntries);
    BuildDenoiseWeights(weights_.data());
    // The entry count covers the largest plane used by these tests, 480 rows by 720 columns.
    Publish(720 * 480);
  }
  // The published pointers are global and would outlive the vectors they point into, so they are
  // withdrawn before the fixture is destroyed.
  void TearDown() override {
    PublishDenoiseBlocks(nullptr, 0, nullptr);
  }
  // assign() may move the vector's storage, so the new address is published right after it. The
  // 0x5A5A fill stands for stale contents: a filter that expected a zeroed accumulator would give
  // wrong pixels.
  void Publish(int entries) {
    work_.assign(static_cast<size_t>(entries), 0x5A5A);
    PublishDenoiseBlocks(work_.data(), entries, weights_.data());
  }
  // Rows come before columns, and planes are packed with no stride. The 0xCC fill makes pixels the
  // filter failed to write stand out.
  static Plane Run(const Plane& src, int rows, int cols, int strength, int chroma) {
    Plane dst(src.size(), 0xCC);
    gCodecKernels.SpatialDenoise(src.data(), dst.data(), rows, cols, strength, chroma);
    return dst;
  }
  // Values lie in centre - spread to centre + spread, both ends included. The caller must keep
  // that range within 0 to 255, or the cast wraps; 128 with 127 gives 1 to 255.
  static Plane Noise(std::mt19937& rng, int rows, int cols, int centre, int spread) {
    Plane p(static_cast<size_t>(rows) * cols);
    for (auto& v : p) v = static_cast<uint8_t>(centre + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    return p;
  }
  // This is a sum of squares, not an average, so results compare only between planes of equal
  // size.
  static double Deviation(const Plane& p, int centre) {
    double s = 0;
    for (uint8_t v : p) s += (v - centre) * (v - centre);
    return s;
  }
  std::vector<int16_t> weights_;
  std::vector<int16_t> work_;
  reference::ScopedReferenceTransform transform_;
};

// A flat plane has nothing to smooth, so any change would come from rounding or from wrong
// weights. The values at and next to 0 and 255 test the ends of the pixel range.
TEST_F(SpatialDenoiseTest, FlatPlaneComesBackUnchanged) {
  for (auto [rows, cols] : {std::pair{13, 13}, {36, 704}, {61, 100}})
    for (int v : {0, 1, 128, 254, 255})
      for (int strength : {2, 77, 300})
        for (int chroma : {0, 1}) {
          const Plane src(static_cast<size_t>(rows) * cols, static_cast<uint8_t>(v));
          ASSERT_EQ(Run(src, rows, cols, strength, chroma), src)
              << rows << "x" << cols << " v=" << v << " s=" << strength << " chroma=" << chroma;
        }
  // This size needs every entry of the published accumulator.
  const Plane full(480 * 720, 77);
  EXPECT_EQ(Run(full, 480, 720, 150, 0), full);
}

TEST_F(SpatialDenoiseTest, StrongTexturePassesAndBorderWeightsMatch) {
  // Blocks of random texture at strength 2 are far above the table (k >= 249459) and pass
  // unfiltered, so the output equals the input only when every pixel is divided by the weight it got:
  // this checks the last column's and last row's weights, e.g. 45 for 704 columns (last tile at 702).
  std::mt19937 rng(5);
  for (auto [rows, cols] : {std::pair{480, 720}, {36, 704}, {13, 13}, {14, 19}, {61, 100}, {17, 64}}) {
    const Plane src = Noise(rng, rows, cols, 128, 127);
    ASSERT_EQ(Run(src, rows, cols, 2, 0), src) << rows << "x" << cols;
  }
}

TEST_F(SpatialDenoiseTest, StrengthWithoutFiniteGainPassesBlocksThrough) {
  // Strength -1 leaves no finite gain factor (455 / 0): every block passes unfiltered.
  std::mt19937 rng(10);
  // Noise this weak is open to smoothing at a usable strength, so equality here comes from the
  // strength and not from strong texture.
  const Plane src = Noise(rng, 30, 40, 128, 3);
  EXPECT_EQ(Run(src, 30, 40, -1, 0), src);
}

TEST_F(SpatialDenoiseTest, BottomRightPixelIsCopied) {
  std::mt19937 rng(6);
  const Plane src = Noise(rng, 30, 40, 128, 3);
  const Plane dst = Run(src, 30, 40, 300, 1);
  EXPECT_EQ(dst.back(), src.back());
}

TEST_F(SpatialDenoiseTest, WeakNoiseIsSmoothedMoreByStrengthAndChroma) {
  std::mt19937 rng(7);
  const int rows = 48, cols = 64;
  const Plane src = Noise(rng, rows, cols, 128, 4);
  const double in = Deviation(src, 128);
  const double weak = Deviation(Run(src, rows, cols, 2, 0), 128);
  const double luma = Deviation(Run(src, rows, cols, 300, 0), 128);
  const double chroma = Deviation(Run(src, rows, cols, 300, 1), 128);
  EXPECT_LT(luma, in);
  EXPECT_LT(luma, weak);
  // Chroma may tie with luma at the same strength but must not smooth less.
  EXPECT_LE(chroma, luma);
  EXPECT_LT(chroma, in / 2);
}

TEST_F(SpatialDenoiseTest, InPlaceMatchesSeparateOutput) {
  std::mt19937 rng(8);
  const Plane src = Noise(rng, 40, 52, 100, 20);
  Plane inPlace = src;
  // Source and destination may be the same plane, so overwriting pixels must not disturb input the
  // filter still needs.
  gCodecKernels.SpatialDenoise(inPlace.data(), inPlace.data(), 40, 52, 120, 0);
  EXPECT_EQ(inPlace, Run(src, 40, 52, 120, 0));
}

TEST_F(SpatialDenoiseTest, NotReadyCopiesTheSource) {
  std::mt19937 rng(9);
  const Plane src = Noise(rng, 20, 20, 128, 4);
  const Plane filtered = Run(src, 20, 20, 300, 0);
  // Shows that the filter really changes this plane; without it, the later comparisons with src
  // would prove nothing.
  EXPECT_NE(filtered, src);
  // The plane needs 400 entries and gets 399.
  Publish(20 * 20 - 1);  // accumulator one entry too small
  EXPECT_EQ(DenoiseFilterReady(20, 20), 0);
  EXPECT_EQ(Run(src, 20, 20, 300, 0), src);
  // Exactly rows * cols entries are enough, and the result must match the one made with the larger
  // accumulator.
  Publish(20 * 20);
  EXPECT_EQ(DenoiseFilterReady(20, 20), 1);
  EXPECT_EQ(Run(src, 20, 20, 300, 0), filtered);
  EXPECT_EQ(DenoiseFilterReady(12, 40), 0);  // below the smallest side
  PublishDenoiseBlocks(nullptr, 0, nullptr);
  EXPECT_EQ(DenoiseFilterReady(20, 20), 0);
  EXPECT_EQ(Run(src, 20, 20, 300, 0), src);
}

TEST_F(SpatialDenoiseTest, WithdrawOnlyTouchesTheGivenBlocks) {
  int16_t other[4] = {};
  // These addresses were never published, so withdrawing them must leave the current state alone.
  WithdrawDenoiseBlocks(other, other);
  EXPECT_EQ(gDenoiseWork.load(), work_.data());
  EXPECT_EQ(gDenoiseWeights.load(), weights_.data());
  // Matching addresses clear both pointers and the entry count, so no size stays behind for a
  // block that is gone.
  WithdrawDenoiseBlocks(work_.data(), weights_.data());
  EXPECT_EQ(gDenoiseWork.load(), nullptr);
  EXPECT_EQ(gDenoiseWeights.load(), nullptr);
  EXPECT_EQ(gDenoiseWorkEntries.load(), 0);
}

}  // namespace
