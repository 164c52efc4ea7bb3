// Known answers of the RGB input conversions: the BT.601 matrix on white, black and red in every entry
// and variant, the bottom-up row order, and the RGB565 widening.
#include <gtest/gtest.h>

#include "tests/picture/conversion_test_support.h"

namespace {

using pictest::Guarded;
using pictest::Level;
using pictest::Planes;

struct Colour {
  uint8_t r, g, b;
};

// A picture of one colour in a layout of `bytes` bytes per pixel with R, G, B at the given offsets.
Guarded Solid(int32_t w, int32_t h, int32_t bytes, int ro, int go, int bo, Colour c) {
  Guarded g(static_cast<size_t>(w) * h * bytes, 0x77);
  for (int32_t i = 0; i < w * h; ++i) {
    g[static_cast<size_t>(i) * bytes + ro] = c.r;
    g[static_cast<size_t>(i) * bytes + go] = c.g;
    g[static_cast<size_t>(i) * bytes + bo] = c.b;
  }
  return g;
}

class RgbInput : public testing::Test {
 protected:
  void SetUp() override { pictest::EnsurePictureKernels(); }
};

TEST_F(RgbInput, WhiteBlackAndRedInEveryEntryAndVariant) {
  const int32_t w = 32, h = 4;
  const CODEC_KERNELS* mmx = pictest::VariantSet(Level::kMmx);
  const CODEC_KERNELS* ext = pictest::VariantSet(Level::kMmxExt);
  struct Entry {
    const char* name;
    RGB24ToPlanar420Proc fn;
    int32_t bytes;
    int ro, go, bo;
    bool chroma422;
    int32_t outWidth;  // of the planes (the half-width entry halves)
  } entries[] = {
      {"RGB24ToPlanar420", &RGB24ToPlanar420Plain, 3, 2, 1, 0, false, w},
      {"RGB24ToPlanar420 MMX", mmx->RGB24ToPlanar420.Get(), 3, 2, 1, 0, false, w},
      {"RGB24ToPlanar420 MMX-ext", ext->RGB24ToPlanar420.Get(), 3, 2, 1, 0, false, w},
      {"RGB32ToPlanar420", &RGB32ToPlanar420Plain, 4, 2, 1, 0, false, w},
      {"RGB32ToPlanar420 MMX", mmx->RGB32ToPlanar420.Get(), 4, 2, 1, 0, false, w},
      {"XRGBToPlanar420", &XRGBToPlanar420Plain, 4, 1, 2, 3, false, w},
      {"XRGBToPlanar420 MMX", mmx->XRGBToPlanar420.Get(), 4, 1, 2, 3, false, w},
      {"XRGBToPlanar420 MMX-ext", ext->XRGBToPlanar420.Get(), 4, 1, 2, 3, false, w},
      {"XRGBToPlanar422", &XRGBToPlanar422Plain, 4, 1, 2, 3, true, w},
      {"R8G8B8ToPlanar420", &R8G8B8ToPlanar420Plain, 3, 0, 1, 2, false, w},
      {"R8G8B8ToPlanar420 MMX-ext", ext->R8G8B8ToPlanar420.Get(), 3, 0, 1, 2, false, w},
      {"RGB24ToPlanar422", &RGB24ToPlanar422Plain, 3, 2, 1, 0, true, w},
      {"RGB24HalfToPlanar420", &RGB24HalfToPlanar420Plain, 3, 2, 1, 0, false, w / 2},
  };
  struct Known {
    Colour c;
    uint8_t y, u, v;
  } known[] = {{{255, 255, 255}, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128}, {{255, 0, 0}, 81, 90, 239}};
  for (const Entry& e : entries) {
    for (const Known& k : known) {
      SCOPED_TRACE(std::string(e.name) + " colour " + std::to_string(k.c.r) + "," + std::to_string(k.c.g) + "," +
                   std::to_string(k.c.b));
      ASSERT_NE(e.fn, nullptr);
      const Guarded src = Solid(w, h, e.bytes, e.ro, e.go, e.bo, k.c);
      // The half-width entry covers half of the planes' width.
      Planes full(w, h, e.chroma422);
      e.fn(src.data(), full.y.data(), full.u.data(), full.v.data(), w, h, w, h, w * e.bytes);
      EXPECT_TRUE(full.Intact());
      const int32_t covered = e.outWidth;
      for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < covered; ++x) ASSERT_EQ(full.Y(x, r), k.y) << "row " << r << " x " << x;
        for (int32_t x = 0; x < covered / 2; ++x) {
          if (r < full.chromaRows) {
            ASSERT_EQ(full.U(x, r), k.u);
            ASSERT_EQ(full.V(x, r), k.v);
          }
        }
      }
    }
  }
}

TEST_F(RgbInput, Rgb565WhiteWidensWithoutReplication) {
  const int32_t w = 8, h = 2;
  Guarded src(static_cast<size_t>(w) * h * 2, 0xFF);
  Planes out(w, h, false);
  RGB565ToPlanar420Plain(src.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
  EXPECT_EQ(out.Y(0, 0), 231);
  EXPECT_EQ(out.Y(7, 1), 231);
  // Pure red in RGB565 (0xF800) widens to 248: Y = (66 * 248 >> 8) + 16 = 79.
  for (int32_t i = 0; i < w * h; ++i) src[2 * static_cast<size_t>(i)] = 0x00, src[2 * static_cast<size_t>(i) + 1] = 0xF8;
  RGB565ToPlanar420Plain(src.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
  EXPECT_EQ(out.Y(3, 0), 79);
  EXPECT_TRUE(out.Intact());
}

TEST_F(RgbInput, BottomUpRowsBecomeTheUprightPicture) {
  // RGB24 4x2, first row in memory red, second blue: luma row 0 is the blue row.
  const int32_t w = 4, h = 2;
  Guarded src(static_cast<size_t>(w) * h * 3, 0);
  for (int32_t x = 0; x < w; ++x) {
    src[3 * static_cast<size_t>(x) + 2] = 255;            // red, row 0 in memory
    src[static_cast<size_t>(w) * 3 + 3 * x + 0] = 255;    // blue, row 1 in memory
  }
  for (auto fn : {&RGB24ToPlanar420Plain, pictest::VariantSet(Level::kMmx)->RGB24ToPlanar420.Get(),
                  pictest::VariantSet(Level::kMmxExt)->RGB24ToPlanar420.Get()}) {
    Planes out(w, h, false);
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 3 * w);
    EXPECT_EQ(out.Y(0, 0), 40);  // blue: (25 * 255 >> 8) + 16
    EXPECT_EQ(out.Y(3, 1), 81);  // red
  }
  // RGB565: the last row in memory is the top as well.
  Guarded src565(static_cast<size_t>(w) * h * 2, 0);
  for (int32_t x = 0; x < w; ++x) src565[static_cast<size_t>(w) * 2 + 2 * x] = 0x1F;  // blue in the last row
  Planes out(w, h, false);
  RGB565ToPlanar420Plain(src565.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
  EXPECT_EQ(out.Y(0, 0), 40);  // blue 248: (25 * 248 >> 8) + 16
  EXPECT_EQ(out.Y(0, 1), 16);
}

TEST_F(RgbInput, ChromaOfABlockByMeanColourAndByMeanChroma) {
  // A 2x2 block of red, green, blue and white: the two chroma rules give different values.
  const int32_t w = 2, h = 2;
  Guarded src(12, 0);
  const uint8_t px[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int i = 0; i < 4; ++i) std::memcpy(src.data() + 3 * i, px[i], 3);
  Planes plain(w, h, false), ext(w, h, false);
  R8G8B8ToPlanar420Plain(src.data(), plain.y.data(), plain.u.data(), plain.v.data(), w, h, w, h, 3 * w);
  pictest::VariantSet(Level::kMmxExt)
      ->R8G8B8ToPlanar420.Get()(src.data(), ext.y.data(), ext.u.data(), ext.v.data(), w, h, w, h, 3 * w);
  // Mean chroma: u = -38 -74 +112 +0 ... computed by the rules: (sum of (112B-38R-74G)>>8 + 514) >> 2.
  const int32_t u0 = (-9690) >> 8, u1 = (-18870) >> 8, u2 = 28560 >> 8, u3 = 0;
  EXPECT_EQ(plain.U(0, 0), (u0 + u1 + u2 + u3 + 514) >> 2);
  // Mean colour: R = ((255+0+1)/2 + (0+255+1)/2 + 1)/2 = 128, G = 128, B = 128: U = 128.
  EXPECT_EQ(ext.U(0, 0), 128);
  EXPECT_TRUE(plain.y.SameAs(ext.y));
}

TEST_F(RgbInput, XrgbPadsRowsAndAnOddPlaneHeight) {
  const int32_t sw = 6, sh = 2, pw = 10, ph = 3;
  const Guarded src = Solid(sw, sh, 4, 1, 2, 3, {255, 255, 255});
  Planes out(pw, ph, false);
  out.y.Reset(static_cast<size_t>(pw) * ph, 0x33);
  XRGBToPlanar420Plain(src.data(), out.y.data(), out.u.data(), out.v.data(), pw, ph, sw, sh, 4 * sw);
  EXPECT_TRUE(out.Intact());
  EXPECT_EQ(out.Y(5, 1), 235);
  EXPECT_EQ(out.Y(6, 0), 0);
  EXPECT_EQ(out.U(3, 0), 128);
  for (int32_t x = 0; x < pw; ++x) EXPECT_EQ(out.Y(x, 2), 0);  // the odd last row is cleared
}

TEST_F(RgbInput, HalfWidthFiltersOneTwoOneAndReadsRowsUpwards) {
  // Grey levels g(x, memory row) = 10 x + 40 row: the picture's top row is the last row in memory.
  const int32_t w = 16, h = 2;
  Guarded src(static_cast<size_t>(w) * h * 3, 0);
  auto grey = [](int32_t x, int32_t row) { return 10 * x + 40 * row; };
  for (int32_t row = 0; row < h; ++row)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) src[static_cast<size_t>(row * w + x) * 3 + c] = static_cast<uint8_t>(grey(x, row));
  Planes out(w / 2, h, false);
  RGB24HalfToPlanar420Plain(src.data(), out.y.data(), out.u.data(), out.v.data(), w / 2, h, w, h, 3 * w);
  EXPECT_TRUE(out.Intact());
  auto luma = [](int32_t f) { return ((66 + 129 + 25) * f >> 8) + 16; };
  // Output 0 of a row: its left neighbour is the row's first pixel.
  EXPECT_EQ(out.Y(0, 0), luma((grey(0, 1) * 3 + grey(1, 1)) >> 2));
  EXPECT_EQ(out.Y(1, 0), luma((grey(1, 1) + 2 * grey(2, 1) + grey(3, 1)) >> 2));
  EXPECT_EQ(out.Y(2, 0), luma((grey(3, 1) + 2 * grey(4, 1) + grey(5, 1)) >> 2));
  EXPECT_EQ(out.Y(2, 1), luma((grey(3, 0) + 2 * grey(4, 0) + grey(5, 0)) >> 2));
  EXPECT_EQ(out.U(3, 0), 128);
  // The 4:2:2 entry: each memory row r goes to plane row h-1-r with its own chroma row.
  Planes p422(w, h, true);
  RGB24ToPlanar422Plain(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), w, h, w, h, 3 * w);
  EXPECT_EQ(p422.Y(5, 0), luma(grey(5, 1)));
  EXPECT_EQ(p422.Y(5, 1), luma(grey(5, 0)));
  EXPECT_EQ(p422.U(2, 1), 128);
}

}  // namespace
