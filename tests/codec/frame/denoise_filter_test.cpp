/*
 * Checks the spatial denoising filter from its constant tables up to whole planes. The table tests
 * pin the window, noise powers, offsets and gains to known values. The filter tests run the kernel
 * table's SpatialDenoise over synthetic planes, with a reference transform pair installed and with
 * work and weight blocks owned by the fixture. Kernel table and published blocks are global state,
 * so the fixture sets them before each test and puts them back or withdraws them afterwards.
 */
#include "codec/frame/denoise_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "codec/frame/codec_kernels.h"

namespace {

using Plane = std::vector<uint8_t>;

TEST(DenoiseTables, WindowAndNoisePowers) {
  EXPECT_EQ(std::accumulate(kDenoiseWindow, kDenoiseWindow + 64, 0), 324);
  // The window is the outer product of this row with itself. The row sums to 18, which gives the
  // total of 18 * 18 = 324 checked above.
  const int16_t rowA[8] = {1, 2, 3, 3, 3, 3, 2, 1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(kDenoiseWindow[y * 8 + x], rowA[y] * rowA[x]);
  const int16_t lumaFirst[5] = {9, 9, 16, 64, 576};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kDenoiseLumaNoise[i], lumaFirst[i]);
  EXPECT_EQ(kDenoiseLumaNoise[63], 99 * 99);
  EXPECT_EQ(kDenoiseLumaNoise[29], 87 * 87);
  EXPECT_EQ(kDenoiseLumaNoise[45], 104 * 104);
  EXPECT_EQ(kDenoiseChromaNoise[0], 16);
  EXPECT_EQ(kDenoiseChromaNoise[1], 144);
  EXPECT_EQ(kDenoiseChromaNoise[8], 121);
  // Luma and chroma differ only in the first four rows; from entry 32 on they share their noise
  // powers, and the offset tables split at the same place.
  for (int i = 32; i < 64; ++i) EXPECT_EQ(kDenoiseLumaNoise[i], kDenoiseChromaNoise[i]) << i;
}

TEST(DenoiseTables, GainTableCheckValues) {
  std::vector<int16_t> w(kDenoiseWeightEntries);
  BuildDenoiseWeights(w.data());
  // Pairs of entry and expected gain. The curve is symmetric about entry 700, where it is half of
  // 16384: entries 600 and 800 give 3289 + 13095 = 16384, and 400 and 1000 give 256 + 16128 =
  // 16384.
  const int checks[][2] = {{0, 1},        {200, 16},     {400, 256},    {600, 3289}, {700, 8192},
                           {800, 13095},  {1000, 16128}, {1374, 16383}, {1453, 16384}, {1599, 16384}};
  for (auto& c : checks) EXPECT_EQ(w[c[0]], c[1]) << "entry " << c[0];
  // With the values at 1374 and 1453 above, these two neighbours fix the exact entries where the
  // rounded gain takes its last two steps.
  EXPECT_EQ(w[1373], 16382);
  EXPECT_EQ(w[1452], 16383);
  for (int i = 1; i < kDenoiseWeightEntries; ++i) EXPECT_GE(w[i], w[i - 1]) << i;
}

TEST(DenoiseTables, OffsetTables) {
  // The offsets fall as the noise power at the same index rises: luma power 16 at entry 2 goes
  // with 499 and power 64 at entry 3 with 399, so four times the power takes off 100.
  const int16_t luma[64] = {541, 541, 499, 399, 240, 166, 131, 105, 541, 499, 318, 274, 228, 112, 107, 120,
                            499, 329, 299, 240, 166, 115, 87,  117, 399, 290, 253, 213, 131, 53,  66,  103,
                            282, 253, 177, 117, 89,  21,  29,  71,  240, 185, 120, 98,  64,  28,  16,  45,
                            137, 98,  69,  53,  29,  6,   7,   29,  81,  45,  41,  36,  17,  33,  32,  35};
  const int16_t chromaHead[32] = {499, 340, 367, 299, 240, 166, 131, 105, 353, 340, 318,
                                  274, 228, 112, 107, 120, 318, 329, 299, 240, 166, 115,
                                  87,  117, 318, 290, 253, 213, 131, 53,  66,  103};
  for (int j = 0; j < 64; ++j) EXPECT_EQ(DenoiseLumaOffsets()[j], luma[j]) << j;
  for (int j = 0; j < 32; ++j) EXPECT_EQ(DenoiseChromaOffsets()[j], chromaHead[j]) << j;
  for (int j = 32; j < 64; ++j) EXPECT_EQ(DenoiseChromaOffsets()[j], luma[j]) << j;
}

// The codec's 8x8 forward transform and unweighted inverse, written out from the format's arithmetic
// (columns then rows forward, rows then columns inverse, low 16 bits kept where the format keeps
// them). The filter tests install these into the table so that they check the filter on the format's
// transform whatever transform kernels the build holds.
namespace reference {

// Wraps like a 16-bit register instead of saturating: 40000 becomes -25536.
int32_t L16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
// High half of the product, so c is a fraction of 65536. The shift rounds towards minus infinity:
// M(-1, 13036) is -1, not 0.
int32_t M(int32_t x, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 16); }

struct Set {
  int32_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr Set kA{16384, 21407, 8867, 22725, 19266, 12873, 4520};
constexpr Set kB{22725, 29692, 12299, 31521, 26722, 17855, 6270};
constexpr Set kC{21407, 27969, 11585, 29692, 25172, 16819, 5906};
constexpr Set kD{19266, 25172, 10426, 26722, 22654, 15137, 5315};
// The column butterflies leave out a cosine factor that depends on the row, and the row
// multipliers make up for it. Each set is kA scaled by one of its own entries over 16384: kB by
// 22725 / 16384, kC by 21407 / 16384, kD by 19266 / 16384. Rows 0 and 4 need no extra factor, and
// rows r and 8 - r share a set.
constexpr const Set* kRows[8] = {&kA, &kB, &kC, &kD, &kA, &kD, &kC, &kB};
// Added before the row pass of the inverse shifts by 11. Row 0's 65536 becomes 32 there, reaches
// every output of the column pass through x[0], and is half of the final divisor 64, so the last
// shift rounds to nearest.
constexpr int32_t kRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Columns first, at 8 times the sample scale, then rows with the multipliers of kRows. The whole
// source is copied to b before dst is written, so both may be the same block.
void Forward(const int16_t* src, int16_t* dst) {
  int32_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = src[i];
  for (int u = 0; u < 8; ++u) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + u];
    const int32_t t0 = (x[0] + x[7]) << 3, t7 = (x[0] - x[7]) * 8, t1 = (x[1] + x[6]) << 3;
    // The inner differences are scaled by 16 instead of 8 because 23170 / 65536 is only half of
    // cos 45 degrees: 16 * 0.35355 equals 8 * 0.7071.
    const int32_t t6 = L16((x[1] - x[6]) * 16), t2 = (x[2] + x[5]) << 3, t5 = L16((x[2] - x[5]) * 16);
    const int32_t t3 = (x[3] + x[4]) << 3, t4 = (x[3] - x[4]) * 8;
    const int32_t tp03 = t0 + t3, tm03 = L16(t0 - t3), tp12 = t1 + t2, tm12 = L16(t1 - t2);
    int32_t o[8];
    o[0] = tp03 + tp12;
    o[4] = tp03 - tp12;
    o[2] = tm03 + M(tm12, 27146);
    o[6] = M(tm03, 27146) - tm12;
    const int32_t tp65 = M(t6 + t5, 23170) | 1, tm65 = M(t6 - t5, 23170);
    const int32_t tp765 = L16(t7 + tp65), tm765 = L16(t7 - tp65);
    const int32_t tp465 = L16(t4 + tm65), tm465 = L16(t4 - tm65);
    o[1] = tp765 + M(tp465, 13036);
    o[7] = M(tp765, 13036) - tp465;
    // The factor wanted is 43790 / 65536, but 43790 does not fit a signed 16-bit multiplier. So
    // 43790 - 65536 = -21746 is used and the operand is added back once.
    o[5] = tm465 + tm765 + M(tm765, -21746);
    o[3] = tm765 - tm465 - M(tm465, -21746);
    // Forcing the low bit offsets the downward rounding of M. Even a flat block therefore leaves
    // small values in these rows, which the rounding of the row pass brings back to 0.
    o[1] |= 1;
    o[2] |= 1;
    o[6] |= 1;
    for (int r = 0; r < 8; ++r) b[8 * r + u] = L16(o[r]);
  }
  for (int r = 0; r < 8; ++r) {
    const Set& k = *kRows[r];
    const int32_t* x = b + 8 * r;
    // Pixel input stays inside 16 bits here: a flat 255 is 64 * 255 = 16320 after the columns, and
    // a pair sums to 32640.
    const int64_t s07 = L16(x[0] + x[7]), s16 = L16(x[1] + x[6]), s25 = L16(x[2] + x[5]), s34 = L16(x[3] + x[4]);
    const int64_t d07 = L16(x[0] - x[7]), d16 = L16(x[1] - x[6]), d25 = L16(x[2] - x[5]), d34 = L16(x[3] - x[4]);
    const int64_t y[8] = {k.c4 * (s07 + s16 + s25 + s34),
                          k.c1 * d07 + k.c3 * d16 + k.c5 * d25 + k.c7 * d34,
                          k.c2 * s07 + k.c6 * s16 - k.c6 * s25 - k.c2 * s34,
                          k.c3 * d07 - k.c7 * d16 - k.c1 * d25 - k.c5 * d34,
                          k.c4 * (s07 - s16 - s25 + s34),
                          k.c5 * d07 - k.c1 * d16 + k.c7 * d25 + k.c3 * d34,
                          k.c6 * s07 - k.c2 * s16 + k.c2 * s25 - k.c6 * s34,
                          k.c7 * d07 - k.c5 * d16 + k.c3 * d25 - k.c1 * d34};
    // 524288 is half of 1 << 20, so the shift rounds to nearest. Only the lower end is clamped, at
    // -2048, before the value is narrowed.
    for (int c = 0; c < 8; ++c) dst[8 * r + c] = static_cast<int16_t>(L16(std::max<int64_t>((y[c] + 524288) >> 20, -2048)));
  }
}

// Rows first, then columns, with coefficients used as they come and no quantiser scaling. A lone
// DC of 1024 gives (16384 * 1024 + 65536) >> 11 = 8224 along row 0, and 8224 >> 6 = 128 in every
// sample.
void InverseUnweighted(const int16_t* src, int16_t* dst) {
  int32_t b[64];
  for (int r = 0; r < 8; ++r) {
    const Set& k = *kRows[r];
    int64_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = src[8 * r + c];
    const int64_t R = kRounder[r];
    const int64_t a0 = k.c4 * x[0] + k.c2 * x[2] + k.c4 * x[4] + k.c6 * x[6] + R;
    const int64_t a1 = k.c4 * x[0] + k.c6 * x[2] - k.c4 * x[4] - k.c2 * x[6] + R;
    const int64_t a2 = k.c4 * x[0] - k.c6 * x[2] - k.c4 * x[4] + k.c2 * x[6] + R;
    const int64_t a3 = k.c4 * x[0] - k.c2 * x[2] + k.c4 * x[4] - k.c6 * x[6] + R;
    const int64_t b0 = k.c1 * x[1] + k.c3 * x[3] + k.c5 * x[5] + k.c7 * x[7];
    const int64_t b1 = k.c3 * x[1] - k.c7 * x[3] - k.c1 * x[5] - k.c5 * x[7];
    const int64_t b2 = k.c5 * x[1] - k.c1 * x[3] + k.c7 * x[5] + k.c3 * x[7];
    const int64_t b3 = k.c7 * x[1] - k.c5 * x[3] + k.c3 * x[5] - k.c1 * x[7];
    const int64_t o[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int c = 0; c < 8; ++c) b[8 * r + c] = L16(o[c] >> 11);
  }
  for (int u = 0; u < 8; ++u) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + u];
    const int32_t tp17 = x[1] + M(x[7], 13036), tm17 = M(x[1], 13036) - x[7];
    const int32_t tp35 = x[3] + x[5] + M(x[5], -21746), tm35 = x[3] + M(x[3], -21746) - x[5];
    const int32_t b0 = tp17 + tp35, b3 = tm17 - tm35, t1 = tp17 - tp35, t2 = tm17 + tm35;
    // Doubled because 23170 / 65536 is half of cos 45 degrees; doubling after the truncation makes
    // these two terms always even.
    const int32_t b1 = 2 * M(t1 + t2, 23170), b2 = 2 * M(t1 - t2, 23170);
    const int32_t tp26 = x[2] + M(x[6], 27146), tm26 = M(x[2], 27146) - x[6];
    const int32_t tp04 = x[0] + x[4], tm04 = x[0] - x[4];
    const int32_t a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
    const int32_t o[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int r = 0; r < 8; ++r) dst[8 * r + u] = static_cast<int16_t>(L16(o[r] >> 6));
  }
}

}  // namespace reference

TEST(DenoiseReferenceTransform, FlatBlockAndRoundTrip) {
  alignas(16) int16_t p[64], c[64], q[64];
  for (auto& v : p) v = 128;
  reference::Forward(p, c);
  // Each column sums to 128 * 64 = 8192, the row sum is 65536, and 65536 * 16384 >> 20 = 1024: DC
  // is 8 times the flat level.
  EXPECT_EQ(c[0], 1024);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0) << i;
  std::mt19937 rng(12);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<int16_t>(rng() % 256);
  reference::Forward(p, c);
  reference::InverseUnweighted(c, q);
  // Coefficients are rounded to integers and the inverse truncates between its passes, so a sample
  // may be off by up to 2.
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(q[i], p[i], 2) << i;
}

// Installs the reference transforms and publishes test-owned blocks as the filter's state for the
// test's duration.
class SpatialDenoiseTest : public ::testing::Test {
 protected:
  // The installed kernels are saved before they are replaced, and the weights are built before
  // Publish hands out their address.
  void SetUp() override {
    savedForward_ = gCodecKernels.Fdct8x8.Get();
    savedInverse_ = gCodecKernels.Idct8x8Unweighted.Get();
    gCodecKernels.Fdct8x8.Set(reference::Forward);
    gCodecKernels.Idct8x8Unweighted.Set(reference::InverseUnweighted);
    weights_.resize(kDenoiseWeightEntries);
    BuildDenoiseWeights(weights_.data());
    Publish(720 * 480);
  }
  // The filter's state holds bare pointers into work_ and weights_, so it is cleared before the
  // fixture's vectors are destroyed.
  void TearDown() override {
    PublishDenoiseBlocks(nullptr, 0, nullptr);
    gCodecKernels.Fdct8x8.Set(savedForward_);
    gCodecKernels.Idct8x8Unweighted.Set(savedInverse_);
  }
  // Publishes again after assign, which may move the storage. The non-zero fill would show up in
  // the output if the filter counted on a cleared accumulator.
  void Publish(int entries) {
    work_.assign(static_cast<size_t>(entries), 0x5A5A);
    PublishDenoiseBlocks(work_.data(), entries, weights_.data());
  }
  // Planes are packed, with cols as the row pitch. The 0xCC fill makes a pixel the filter never
  // writes visible to the comparison.
  static Plane Run(const Plane& src, int rows, int cols, int strength, int chroma) {
    Plane dst(src.size(), 0xCC);
    gCodecKernels.SpatialDenoise(src.data(), dst.data(), rows, cols, strength, chroma);
    return dst;
  }
  // centre - spread and centre + spread must stay within 0..255, or the cast wraps; 128 with 127
  // gives 1..255.
  static Plane Noise(std::mt19937& rng, int rows, int cols, int centre, int spread) {
    Plane p(static_cast<size_t>(rows) * cols);
    for (auto& v : p) v = static_cast<uint8_t>(centre + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    return p;
  }
  static double Deviation(const Plane& p, int centre) {
    double s = 0;
    for (uint8_t v : p) s += (v - centre) * (v - centre);
    return s;
  }
  std::vector<int16_t> weights_;
  std::vector<int16_t> work_;
  Fdct8x8Proc savedForward_ = nullptr;
  Idct8x8UnweightedProc savedInverse_ = nullptr;
};

TEST_F(SpatialDenoiseTest, FlatPlaneComesBackUnchanged) {
  // Levels 0 and 255 are included because a rounding error there would wrap or clip.
  for (auto [rows, cols] : {std::pair{13, 13}, {36, 704}, {61, 100}})
    for (int v : {0, 1, 128, 254, 255})
      for (int strength : {2, 77, 300})
        for (int chroma : {0, 1}) {
          const Plane src(static_cast<size_t>(rows) * cols, static_cast<uint8_t>(v));
          ASSERT_EQ(Run(src, rows, cols, strength, chroma), src)
              << rows << "x" << cols << " v=" << v << " s=" << strength << " chroma=" << chroma;
        }
  // 480 * 720 = 345600 pixels use exactly the number of entries SetUp publishes.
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
  // Sum of squared distances from the centre the noise was drawn around. Values of -4..4 average
  // 60 / 9 in square, so the 3072 input pixels come to about 20480.
  const double in = Deviation(src, 128);
  const double weak = Deviation(Run(src, rows, cols, 2, 0), 128);
  const double luma = Deviation(Run(src, rows, cols, 300, 0), 128);
  const double chroma = Deviation(Run(src, rows, cols, 300, 1), 128);
  EXPECT_LT(luma, in);
  EXPECT_LT(luma, weak);
  EXPECT_LE(chroma, luma);
  EXPECT_LT(chroma, in / 2);
}

TEST_F(SpatialDenoiseTest, InPlaceMatchesSeparateOutput) {
  std::mt19937 rng(8);
  const Plane src = Noise(rng, 40, 52, 100, 20);
  Plane inPlace = src;
  // Filtering over its own input must not let finished pixels feed into later blocks, or the
  // result would differ from the separate run.
  gCodecKernels.SpatialDenoise(inPlace.data(), inPlace.data(), 40, 52, 120, 0);
  EXPECT_EQ(inPlace, Run(src, 40, 52, 120, 0));
}

TEST_F(SpatialDenoiseTest, NotReadyCopiesTheSource) {
  std::mt19937 rng(9);
  const Plane src = Noise(rng, 20, 20, 128, 4);
  const Plane filtered = Run(src, 20, 20, 300, 0);
  // Shows that filtering changes this plane, so that equality with src below can only mean a plain
  // copy.
  EXPECT_NE(filtered, src);
  Publish(20 * 20 - 1);  // accumulator one entry too small
  EXPECT_EQ(DenoiseFilterReady(20, 20), 0);
  EXPECT_EQ(Run(src, 20, 20, 300, 0), src);
  // One entry per pixel is enough. The output matches the first run although the work block was
  // refilled, so nothing carries over between runs.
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
  // Blocks that are not the published ones leave the state alone, so an owner cannot withdraw
  // another owner's blocks. With the matching pointers both are cleared and the entry count drops
  // to 0.
  WithdrawDenoiseBlocks(other, other);
  EXPECT_EQ(gDenoiseWork.load(), work_.data());
  EXPECT_EQ(gDenoiseWeights.load(), weights_.data());
  WithdrawDenoiseBlocks(work_.data(), weights_.data());
  EXPECT_EQ(gDenoiseWork.load(), nullptr);
  EXPECT_EQ(gDenoiseWeights.load(), nullptr);
  EXPECT_EQ(gDenoiseWorkEntries.load(), 0);
}

}  // namespace
