// The output conversions: the inverse matrix and its approximation, row placement of the bottom-up
// entries, round trips with the input conversions, the thumbnail's row and column picks, and the padded
// copy.
#include <gtest/gtest.h>

#include <vector>

#include "picture/output_rows.h"
#include "tests/picture/conversion_test_support.h"

namespace {

using pictest::EnsurePictureKernels;

// Checks the conversions from planar 4:2:0 and 4:2:2 to RGB, UYVY and YUY2, plus the thumbnail and
// the padded copy. Most tests build small pictures whose values encode the row or column, so a
// sample taken from the wrong place shows up as a wrong number. The matrix functions are first
// checked against fixed values and then supply expected colours for the RGB tests. Tests that call
// through gCodecKernels register the kernels first.
struct MatrixCase {
  int y, u, v;
  int r, g, b;        // plain matrix
  int approxB;        // approximated matrix, blue
};

TEST(OutputMatrix, InverseAndApproximatedMatrixValues) {
  // Luma 235 gives 254, not 255, and raising v to 255 saturates red and pulls green down to 150
  // while blue stays at 254.
  const MatrixCase cases[] = {
      {16, 128, 128, 0, 0, 0, 0},
      {235, 128, 128, 254, 254, 254, -1},
      {235, 128, 255, 255, 150, 254, 253},
  };
  for (const MatrixCase& c : cases) {
    uint8_t r, g, b;
    picture::InverseMatrix(c.y, c.u, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(g, c.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(b, c.b) << c.y << "," << c.u << "," << c.v;
    // A negative approxB means that no approximated value is given for this row.
    if (c.approxB >= 0) {
      picture::ApproxMatrix(c.y, c.u, c.v, &r, &g, &b);
      EXPECT_EQ(b, c.approxB);
    }
  }
}

TEST(OutputMatrix, ApproximatedMatrixStaysWithinAFewLevels) {
  for (int y = 16; y <= 235; y += 7)
    for (int u = 16; u <= 240; u += 8)
      for (int v = 16; v <= 240; v += 8) {
        uint8_t p[3], a[3];
        picture::InverseMatrix(y, u, v, &p[0], &p[1], &p[2]);
        picture::ApproxMatrix(y, u, v, &a[0], &a[1], &a[2]);
        // The sweep includes colours outside the RGB range, where results are clamped; six levels
        // is the most any component may differ.
        for (int i = 0; i < 3; ++i) ASSERT_LE(std::abs(p[i] - a[i]), 6) << y << "," << u << "," << v << " component " << i;
      }
}

// Planes with every luma of row r equal to r and chroma of row c equal to 128 + c % 8.
struct RowPlanes {
  int32_t w, h;
  std::vector<uint8_t> y, u, v;
  RowPlanes(int32_t width, int32_t height, int32_t chromaRows) : w(width), h(height) {
    y.resize(static_cast<size_t>(w) * h);
    u.assign(static_cast<size_t>(w / 2) * chromaRows, 128);
    v.assign(static_cast<size_t>(w / 2) * chromaRows, 128);
    // Row 100 holds luma 116. Values repeat from row 200 on, which keeps them between 16 and 215.
    for (int32_t r = 0; r < h; ++r) std::fill_n(y.begin() + static_cast<ptrdiff_t>(r) * w, w, static_cast<uint8_t>(16 + r % 200));
  }
};

TEST(OutputConversions, BottomUpRgbPutsSourceRowZeroIntoTheLastRow) {
  EnsurePictureKernels();
  const int32_t w = 64, h = 240;
  RowPlanes p(w, h, h / 2);
  for (auto fn : {&YUV420ToRGB24BottomUpPlain, gCodecKernels.YUV420ToRGB24BottomUp.Get()}) {
    std::vector<uint8_t> dst(static_cast<size_t>(w) * 3 * h, 0xEE);
    fn(p.y.data(), p.u.data(), p.v.data(), dst.data(), w, h, w, h, w * 3);
    EXPECT_EQ(dst[static_cast<size_t>(h - 1) * w * 3], 0);  // Y 16: black
    uint8_t r, g, b;
    picture::InverseMatrix(16 + 100, 128, 128, &r, &g, &b);
    // Source row 100 of 240 lands in output row 139. The tolerance of 3 leaves room for a
    // registered variant with the approximated matrix.
    EXPECT_NEAR(dst[static_cast<size_t>(h - 1 - 100) * w * 3], b, 3);  // source row 100
  }
  RowPlanes q(w, h, h);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * 3 * h, 0xEE);
  YUV422ToRGB24BottomUpPlain(q.y.data(), q.u.data(), q.v.data(), dst.data(), w, h, w, h, w * 3);
  EXPECT_EQ(dst[static_cast<size_t>(h - 1) * w * 3], 0);
  EXPECT_EQ(dst[0], dst[1]);  // grey
  // Output row 0 is source row 239 with luma 16 + 39 = 55, so its grey must be above black.
  EXPECT_GT(dst[0], 0);
}

TEST(OutputConversions, XrgbAndTopDownByteOrder) {
  // Red 255, green 150 and blue 254 are all different, so each byte position shows which component
  // it holds.
  const uint8_t y[2] = {235, 235}, u[1] = {128}, v[1] = {255};
  uint8_t x[8], t[6];
  YUV422ToXRGB32Plain(y, u, v, x, 0, 0, 2, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(x, x + 4), (std::vector<uint8_t>{0, 255, 150, 254}));
  YUV420ToRGB24TopDownPlain(y, u, v, t, 2, 2, 2, 1, 6);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{255, 150, 254}));
}

TEST(OutputConversions, UyvyThroughPlanar422AndBackIsUnchanged) {
  EnsurePictureKernels();
  for (int32_t w : {720, 46}) {
    const int32_t h = 12;
    const pictest::Guarded src = pictest::NoiseSource(2 * w, h, 77);
    pictest::Planes planes(w, h, true);
    UYVYToPlanar422Plain(src.data(), planes.y.data(), planes.u.data(), planes.v.data(), w, h, w, h, 2 * w);
    std::vector<uint8_t> back(static_cast<size_t>(2 * w) * h);
    // 4:2:2 planes keep every sample, so the way back through the registered kernel must restore
    // each byte. Width 46 is no multiple of 8 or 16 and leaves a row tail.
    gCodecKernels.YUV422ToUYVY(planes.y.data(), planes.u.data(), planes.v.data(), back.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(0, std::memcmp(back.data(), src.data(), back.size())) << w;
  }
}

TEST(OutputConversions, PackedLayoutsAndSharedChromaRows) {
  EnsurePictureKernels();
  const int32_t w = 32, h = 4;
  RowPlanes p(w, h, h / 2);
  // Each chroma sample gets its own value, at most 31 for U and 131 for V, so nothing wraps.
  for (int32_t i = 0; i < w / 2 * (h / 2); ++i) p.u[i] = static_cast<uint8_t>(i), p.v[i] = static_cast<uint8_t>(100 + i);
  alignas(16) uint8_t uyvy[2 * 32 * 4], yuy2[2 * 32 * 4];
  gCodecKernels.YUV420ToUYVY(p.y.data(), p.u.data(), p.v.data(), uyvy, w, h, w, h, 2 * w);
  gCodecKernels.YUV420ToYUY2(p.y.data(), p.u.data(), p.v.data(), yuy2, w, h, w, h, 2 * w);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* a = uyvy + 2 * w * r;
    const uint8_t* b = yuy2 + 2 * w * r;
    EXPECT_EQ(a[4 * 3], (r / 2) * 16 + 3);  // U of pair 3, chroma row r / 2
    EXPECT_EQ(a[4 * 3 + 2], 100 + (r / 2) * 16 + 3);
    EXPECT_EQ(a[1], 16 + r);
    EXPECT_EQ(b[0], 16 + r);
    EXPECT_EQ(b[4 * 3 + 1], (r / 2) * 16 + 3);
    EXPECT_EQ(b[4 * 3 + 3], 100 + (r / 2) * 16 + 3);
  }
}

TEST(OutputConversions, InterleavedChromaOfAConstantPictureStaysConstant) {
  EnsurePictureKernels();
  const int32_t w = 64, h = 8;
  std::vector<uint8_t> uyvy(static_cast<size_t>(2 * w) * h);
  for (size_t i = 0; i < uyvy.size(); i += 4) uyvy[i] = 90, uyvy[i + 1] = static_cast<uint8_t>(i), uyvy[i + 2] = 200, uyvy[i + 3] = 50;
  pictest::Planes planes(w, h, false);
  UYVYToPlanar420Plain(uyvy.data(), planes.y.data(), planes.u.data(), planes.v.data(), w, h, w, h, 2 * w);
  alignas(16) uint8_t out[2 * 64 * 8];
  gCodecKernels.YUV420InterleavedToYUY2(planes.y.data(), planes.u.data(), planes.v.data(), out, w, h, w, h, 2 * w);
  // Chroma is constant, so averaging between rows or pairs must return 90 and 200 exactly, while
  // the first luma of each pair varies and shows that pairs keep their place.
  for (size_t i = 0; i < sizeof out; i += 4) {
    ASSERT_EQ(out[i + 1], 90) << i;
    ASSERT_EQ(out[i + 3], 200) << i;
    ASSERT_EQ(out[i], uyvy[i + 1]) << i;
  }
}

TEST(OutputConversions, InterleavedChromaRule) {
  // One row pair of 12 pixels (6 pairs): entries 2m are the first row's, 2m + 1 the second's.
  const uint8_t y[24] = {};
  const uint8_t c[6] = {10, 20, 30, 40, 50, 60};
  uint8_t out[2 * 24];
  YUV420InterleavedToYUY2Plain(y, c, c, out, 12, 2, 12, 2, 24);
  // Odd pairs take their own row's entry and even pairs average it with the one before, rounding
  // up; pair 0 has none before it and takes its entry as is.
  const int first[6] = {10, 10, 20, 30, 40, 50};   // p=2: (30+10+1)/2, p=3: 30, p=4: (50+30+1)/2, p=5: 50
  const int second[6] = {20, 20, 30, 40, 50, 60};  // p=4: (60+40+1)/2 = 50, p=5: 60
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(out[4 * p + 1], first[p]) << p;
    EXPECT_EQ(out[24 + 4 * p + 1], second[p]) << p;
  }
}

TEST(OutputConversions, ThumbnailReadsTheFirstFieldsRows) {
  const int32_t sw = 720, sh = 480, dw = 320, dh = 240;
  // Each source row's luma is its row number / 2 + 16 on even rows and 235 on odd rows; chroma neutral.
  std::vector<uint8_t> src(static_cast<size_t>(2 * sw) * sh);
  for (int32_t r = 0; r < sh; ++r)
    for (int32_t x = 0; x < sw; ++x) {
      src[static_cast<size_t>(r) * 2 * sw + 2 * x] = 128;
      // A row taken from the other field would show as 235, a luma the even rows never reach.
      src[static_cast<size_t>(r) * 2 * sw + 2 * x + 1] = static_cast<uint8_t>(r % 2 ? 235 : 16 + (r / 2) % 200);
    }
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * 3 * dh);
  UYVYToRGB24ScaledPlain(src.data(), dst.data(), dw, dh, sw, sh, dw * 3);
  for (int32_t i = 0; i < dh; ++i) {
    uint8_t r, g, b;
    picture::InverseMatrix(16 + i % 200, 128, 128, &r, &g, &b);  // source row 2i
    // Output is bottom-up, so source row 2i is found in row 239 - i; rows are uniform, so column
    // 17 stands for the whole row.
    ASSERT_EQ(dst[static_cast<size_t>(dh - 1 - i) * dw * 3 + 3 * 17], b) << i;
  }
}

TEST(OutputConversions, PaddedCopyFillsTheUncoveredArea) {
  const int32_t w = 352, h = 288, dw = 360, dh = 300;
  std::vector<uint8_t> sy(static_cast<size_t>(w) * h, 77), su(static_cast<size_t>(w / 2) * h / 2, 60),
      sv(static_cast<size_t>(w / 2) * h / 2, 61);
  std::vector<uint8_t> y(static_cast<size_t>(dw) * dh, 0xEE), u(static_cast<size_t>(dw / 2) * dh / 2, 0xEE),
      v(static_cast<size_t>(dw / 2) * dh / 2, 0xEE);
  // The 352x288 picture leaves 8 columns and 12 rows uncovered; they must become luma 0 and chroma
  // 128, and the 0xEE fill would show a spot left unwritten.
  Planar420CopyPaddedPlain(sy.data(), su.data(), sv.data(), y.data(), u.data(), v.data(), w, h, 0, dh, dw);
  for (int32_t r = 0; r < dh; ++r)
    for (int32_t x = 0; x < dw; ++x) ASSERT_EQ(y[static_cast<size_t>(r) * dw + x], r < h && x < w ? 77 : 0) << r << "," << x;
  for (int32_t r = 0; r < dh / 2; ++r)
    for (int32_t x = 0; x < dw / 2; ++x) {
      const bool in = r < h / 2 && x < w / 2;
      ASSERT_EQ(u[static_cast<size_t>(r) * (dw / 2) + x], in ? 60 : 128) << r << "," << x;
      ASSERT_EQ(v[static_cast<size_t>(r) * (dw / 2) + x], in ? 61 : 128) << r << "," << x;
    }
}

}  // namespace
