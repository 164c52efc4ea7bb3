// The deinterlacer: static pictures pass unchanged (near white and near black too), comb detection,
// the odd-line clamp, the interpolation in flat and textured surroundings, the interpolated columns,
// the block layout, and the vector form against the scalar one.
#include <gtest/gtest.h>

#include <vector>

#include "picture/deinterlacer.h"
#include "tests/picture/conversion_test_support.h"

namespace {

class Deinterlacer : public testing::Test {
 protected:
  void TearDown() override { DeinterlaceFreeBuffers(&state_); }
  // Allocates for w x h, copies the picture into the Y work plane and runs the chosen form.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& pic, int32_t w, int32_t h, bool vector, std::vector<uint8_t>* clamped = nullptr) {
    DeinterlaceFreeBuffers(&state_);
    EXPECT_EQ(DeinterlaceAllocBuffers(&state_, w, h), 1);
    std::copy(pic.begin(), pic.end(), state_.planeY);
    state_.current = state_.planeY;
    std::vector<uint8_t> dst(pic.size(), 0xEE);
    (vector ? DeinterlaceFrame : DeinterlaceFrameScalar)(dst.data(), w, h, 10, &state_);
    if (clamped != nullptr) clamped->assign(state_.planeY, state_.planeY + pic.size());
    return dst;
  }
  DEINTERLACE_STATE state_;
};

TEST_F(Deinterlacer, BlockLayout) {
  ASSERT_EQ(DeinterlaceAllocBuffers(&state_, 720, 480), 1);
  const size_t a = 720 * 480;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(state_.planeY) % 1024, 0u);
  EXPECT_EQ(state_.planeU, state_.planeY + a);
  EXPECT_EQ(state_.planeV, state_.planeY + 2 * a);
  EXPECT_EQ(state_.evenField, state_.planeY + 3 * a);
  EXPECT_EQ(state_.oddField, state_.planeY + 3 * a + a / 2);
  EXPECT_EQ(state_.maskA, state_.planeY + 4 * a);
  EXPECT_EQ(state_.maskD, state_.planeY + 5 * a);
  EXPECT_EQ(state_.maskB, state_.planeY + 6 * a);
  DeinterlaceFreeBuffers(&state_);
  EXPECT_EQ(state_.maskB, nullptr);
  EXPECT_EQ(state_.planeY, nullptr);
  DeinterlaceFreeBuffers(&state_);  // again: nothing
}

TEST_F(Deinterlacer, StaticPicturesPassUnchanged) {
  // Every odd line equal to its neighbours: textured columns, levels near white and near black.
  const int32_t w = 64, h = 32;
  for (int32_t base : {0, 3, 9, 120, 246, 250}) {
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pic[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(base + (x * 37 + (y / 4) * 11) % 6);
    for (bool vector : {false, true}) EXPECT_EQ(Run(pic, w, h, vector), pic) << base << (vector ? " vector" : " scalar");
  }
}

TEST_F(Deinterlacer, CombedPixelIsFlaggedAndClamped) {
  // Even lines alternate 100 and 110 rows apart; odd lines 200 (combing everywhere): each odd pixel is
  // pulled to the larger neighbour, 110.
  const int32_t w = 32, h = 8;
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) pic[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y % 2 ? 200 : (y % 4 ? 110 : 100));
  for (bool vector : {false, true}) {
    std::vector<uint8_t> clamped;
    Run(pic, w, h, vector, &clamped);
    EXPECT_EQ(state_.maskB[3 * w + 5], 0xFF);
    EXPECT_EQ(state_.maskA[3 * w + 5], 0xFF);
    EXPECT_EQ(clamped[3 * w + 5], 110) << vector;
    EXPECT_EQ(clamped[1 * w + 5], 110) << vector;
    EXPECT_EQ(clamped[2 * w + 5], 110) << vector;  // even lines untouched
  }
}

TEST_F(Deinterlacer, SaturatedThresholdsNearWhite) {
  // Neighbours 250 and 240: hi saturates at 255, so only a centre of 255 is flagged (with the wrapped
  // threshold of 4 every centre of 4 or more would be).
  const int32_t w = 32, h = 6;
  for (int32_t centre : {230, 231, 245, 254, 255}) {
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h, 245);
    for (int32_t x = 0; x < w; ++x) pic[x] = 250, pic[w + x] = static_cast<uint8_t>(centre), pic[2 * w + x] = 240;
    Run(pic, w, h, true);
    EXPECT_EQ(state_.maskB[w + 3], centre == 255 || centre <= 230 ? 0xFF : 0) << centre;  // lo = 230
  }
}

TEST_F(Deinterlacer, FlatAreaKeepsTheClampTexturedAreaInterpolates) {
  const int32_t w = 40, h = 16;
  // Flat: even lines 100, odd lines 200 -> odd pixels clamp to 100; neighbourhoods are flat after that.
  std::vector<uint8_t> flat(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) flat[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y % 2 ? 200 : 100);
  const std::vector<uint8_t> out = Run(flat, w, h, true);
  for (int32_t y = 2; y < h - 2; ++y) EXPECT_EQ(out[static_cast<size_t>(y) * w + 10], 100) << y;
  // Textured: even lines a vertical stripe pattern, odd lines far off: flagged pixels in the middle
  // become the 11-weight interpolation of the clamped picture.
  std::vector<uint8_t> tex(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      tex[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y % 2 ? 250 : (x % 2 ? 40 : 120));
  std::vector<uint8_t> clamped;
  const std::vector<uint8_t> t = Run(tex, w, h, false, &clamped);
  const int32_t y = 7, x = 11;
  auto P = [&](int32_t dy, int32_t dx) { return static_cast<int32_t>(clamped[static_cast<size_t>(y + dy) * w + x + dx]); };
  const int32_t m = 3 * P(0, 0) + 2 * (P(0, -1) + P(0, 1)) - (P(0, -2) + P(0, 2)) + 2 * (P(-1, 0) + P(1, 0)) +
                    (P(-1, -1) + P(-1, 1) + P(1, -1) + P(1, 1)) - (P(-2, 0) + P(2, 0));
  const int32_t v = std::clamp((6 * m - ((m >> 2) - (m >> 4)) + 29) >> 6, 0, 255);
  EXPECT_EQ(t[static_cast<size_t>(y) * w + x], v);
  EXPECT_NE(v, P(0, 0));
  EXPECT_EQ(Run(tex, w, h, true), t);
}

TEST_F(Deinterlacer, InterpolatedColumns) {
  // Combing everywhere in a textured picture: columns 2 .. 8G + 1 change, the others keep the clamp.
  for (int32_t w : {720, 360}) {
    const int32_t h = 8;
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h);
    for (int32_t yy = 0; yy < h; ++yy)
      for (int32_t x = 0; x < w; ++x) pic[static_cast<size_t>(yy) * w + x] = static_cast<uint8_t>(yy % 2 ? 250 : (x % 2 ? 30 : 130));
    std::vector<uint8_t> clamped;
    const std::vector<uint8_t> out = Run(pic, w, h, true, &clamped);
    const int32_t last = 8 * ((w - 4) / 8) + 1;
    EXPECT_EQ(last, w == 720 ? 713 : 353);
    const size_t row = static_cast<size_t>(3) * w;
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = x >= 2 && x <= last;
      if (!inside) {
        EXPECT_EQ(out[row + x], clamped[row + x]) << w << " column " << x;
      }
    }
    int changed = 0;
    for (int32_t x = 2; x <= last; ++x) changed += out[row + x] != clamped[row + x];
    EXPECT_GT(changed, (last - 2) / 2) << w;
  }
}

TEST_F(Deinterlacer, VectorFormEqualsScalarForm) {
  struct Size {
    int32_t w, h;
  };
  for (const Size& s : {Size{720, 480}, Size{360, 240}, Size{360, 480}, Size{90, 31}, Size{18, 5}, Size{17, 9}, Size{35, 12}}) {
    // Interlaced content: a moving edge in one field, noise texture in places, near-white and near-black bands.
    std::vector<uint8_t> pic(static_cast<size_t>(s.w) * s.h);
    pictest::FillNoise(pic.data(), pic.size(), static_cast<uint32_t>(s.w * 7 + s.h));
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        uint8_t& p = pic[static_cast<size_t>(y) * s.w + x];
        const int32_t region = (x / 24 + y / 16) % 4;
        if (region == 0) p = static_cast<uint8_t>(y % 2 ? 250 : 5);
        if (region == 1) p = static_cast<uint8_t>(x < s.w / 2 + (y % 2) * 7 ? 30 : 220);
        if (region == 2) p = static_cast<uint8_t>(y % 2 ? 253 : 255 - (p % 4));
      }
    const std::vector<uint8_t> scalar = Run(pic, s.w, s.h, false);
    const std::vector<uint8_t> vector = Run(pic, s.w, s.h, true);
    ASSERT_EQ(vector, scalar) << s.w << "x" << s.h;
  }
}

}  // namespace
