// Known answers of the v210 conversions: the group layout, the 10-to-8-bit rules, row ends, the scaled
// entries' row selection, and the packers.
#include <gtest/gtest.h>

#include "tests/picture/conversion_test_support.h"

namespace {

using pictest::Guarded;
using pictest::Planes;

// Stores one v210 group of six luma and three chroma pairs (10-bit values) at dst.
void PutGroup(uint8_t* dst, const uint32_t y[6], const uint32_t cb[3], const uint32_t cr[3]) {
  // Each 32-bit word takes three 10-bit fields at bits 0, 10 and 20 and leaves the top two bits
  // zero. Read in order, the fields run Cb Y Cr Y, with one chroma pair to every two pixels.
  // Nothing is masked, so an input above 1023 would spill into the next field.
  const uint32_t w[4] = {cb[0] | (y[0] << 10) | (cr[0] << 20), y[1] | (cb[1] << 10) | (y[2] << 20),
                         cr[1] | (y[3] << 10) | (cb[2] << 20), y[4] | (cr[2] << 10) | (y[5] << 20)};
  std::memcpy(dst, w, 16);
}

// A v210 picture whose luma (10-bit) is lumaOf(x, row) and chroma chromaOf(pair, row).
Guarded MakeV210(int32_t width, int32_t height, int32_t pitch, uint32_t (*lumaOf)(int32_t, int32_t),
                 uint32_t (*chromaOf)(int32_t, int32_t)) {
  // The cast comes before the multiplication so that the byte count is formed in size_t and not in
  // int32_t.
  Guarded g(static_cast<size_t>(pitch) * height, 0);
  for (int32_t r = 0; r < height; ++r) {
    // The group count rounds up and the last group is written whole, so pitch must hold 16 bytes
    // for every started group: width 1280 gives 214 groups, 3424 bytes.
    for (int32_t gi = 0; gi < (width + 5) / 6; ++gi) {
      uint32_t y[6], cb[3], cr[3];
      for (int k = 0; k < 6; ++k) y[k] = lumaOf(6 * gi + k, r);
      // Cr mirrors Cb, so swapped chroma planes show up as wrong values. chromaOf must stay within
      // 0..1023, or the unsigned subtraction wraps.
      for (int k = 0; k < 3; ++k) cb[k] = chromaOf(3 * gi + k, r), cr[k] = 1023 - chromaOf(3 * gi + k, r);
      PutGroup(g.data() + static_cast<size_t>(r) * pitch + 16 * gi, y, cb, cr);
    }
  }
  return g;
}

// Rows are padded to whole blocks of 48 pixels, which are eight groups or 128 bytes: 720 gives 15
// blocks and 1920 bytes, 1280 gives 27 blocks and 3456 bytes.
int32_t V210Pitch(int32_t width) { return (width + 47) / 48 * 128; }

class V210Input : public testing::Test {
 protected:
  void SetUp() override { pictest::EnsurePictureKernels(); }
};

TEST_F(V210Input, ExampleGroup) {
  Guarded src(16);
  const uint32_t y[6] = {64, 512, 0, 128, 512, 0}, cb[3] = {512, 512, 512}, cr[3] = {512, 128, 512};
  PutGroup(src.data(), y, cb, cr);
  Guarded ly(6), u(3), v(3);
  V210LineToPlanar422Plain(src.data(), ly.data(), u.data(), v.data(), 6);
  EXPECT_EQ(std::vector<uint8_t>(ly.data(), ly.data() + 6), (std::vector<uint8_t>{16, 128, 0, 32, 128, 0}));
  EXPECT_EQ(std::vector<uint8_t>(u.data(), u.data() + 3), (std::vector<uint8_t>{128, 128, 128}));
  EXPECT_EQ(std::vector<uint8_t>(v.data(), v.data() + 3), (std::vector<uint8_t>{128, 32, 128}));
  EXPECT_TRUE(ly.Intact() && u.Intact() && v.Intact());
}

TEST_F(V210Input, TenToEightBitRules) {
  // Luma rounds to nearest and chroma truncates: luma 2 becomes (2 + 2) >> 2 = 1, while chroma 3
  // becomes 3 >> 2 = 0. Luma 1022 would round to 256, so it has to be held at 255 instead of
  // wrapping to 0.
  struct Case {
    uint32_t luma10, chroma10;
    uint8_t luma8, chroma8;
  } cases[] = {{1, 3, 0, 0}, {2, 4, 1, 1}, {1021, 1020, 255, 255}, {1022, 1023, 255, 255}, {1023, 0, 255, 0}};
  for (const Case& c : cases) {
    Guarded src(16);
    const uint32_t y[6] = {c.luma10, c.luma10, c.luma10, c.luma10, c.luma10, c.luma10};
    const uint32_t ch[3] = {c.chroma10, c.chroma10, c.chroma10};
    PutGroup(src.data(), y, ch, ch);
    Guarded ly(6), u(3), v(3);
    V210LineToPlanar422Plain(src.data(), ly.data(), u.data(), v.data(), 6);
    // The last luma and Cb samples sit in the top fields of their words, so stray high bits would
    // show here.
    EXPECT_EQ(ly[5], c.luma8) << c.luma10;
    EXPECT_EQ(u[2], c.chroma8) << c.chroma10;
  }
}

// One pixel adds 4, a single 8-bit step, and one row adds two steps, so a neighbouring row or
// column gives a different result. The modulo keeps values within 10 bits.
uint32_t LumaRamp(int32_t x, int32_t r) { return static_cast<uint32_t>((x * 4 + r * 8) % 1024); }
uint32_t ChromaRamp(int32_t k, int32_t r) { return static_cast<uint32_t>((k * 12 + r * 4) % 1024); }

TEST_F(V210Input, A1280PixelRowWritesExactlyItsWidth) {
  const int32_t w = 1280;  // 214 groups, the last one cut after two pixels
  const Guarded src = MakeV210(w, 2, 3456, LumaRamp, ChromaRamp);
  Guarded ly(w), u(w / 2), v(w / 2);
  V210LineToPlanar422Plain(src.data(), ly.data(), u.data(), v.data(), w);
  EXPECT_TRUE(ly.Intact() && u.Intact() && v.Intact());
  // Pixel 1279 and pair 639 come from the cut last group. The luma there is 5116 % 1024 = 1020,
  // which gives 255.
  EXPECT_EQ(ly[1279], static_cast<uint8_t>((LumaRamp(1279, 0) + 2) >> 2));
  EXPECT_EQ(u[639], static_cast<uint8_t>(ChromaRamp(639, 0) >> 2));
  EXPECT_EQ(v[639], static_cast<uint8_t>((1023 - ChromaRamp(639, 0)) >> 2));
  // The line pair: first row's chroma, second row's luma after the first.
  Guarded pairY(2 * w), pu(w / 2), pv(w / 2);
  V210LinePairToPlanar420Plain(src.data(), pairY.data(), pu.data(), pv.data(), 3456, w);
  EXPECT_TRUE(pairY.Intact() && pu.Intact() && pv.Intact());
  EXPECT_EQ(pairY[w + 10], static_cast<uint8_t>((LumaRamp(10, 1) + 2) >> 2));
  // Row 0 gives 60 >> 2 = 15 here; chroma taken from row 1 would give 16.
  EXPECT_EQ(pu[5], static_cast<uint8_t>(ChromaRamp(5, 0) >> 2));
}

TEST_F(V210Input, PicturesConvertMinRowsAndFillUncoveredArea) {
  const int32_t sw = 720, sh = 6, pitch = 1920;
  const Guarded src = MakeV210(sw, sh, pitch, LumaRamp, ChromaRamp);
  // The planes exceed the source by 16 columns and two rows, which must come out as luma 0 and
  // chroma 128.
  Planes p422(736, 8, true), p420(736, 8, false);
  V210ToPlanar422Plain(src.data(), p422.y.data(), p422.u.data(), p422.v.data(), 736, 8, sw, sh, pitch);
  V210ToPlanar420Plain(src.data(), p420.y.data(), p420.u.data(), p420.v.data(), 736, 8, sw, sh, pitch);
  EXPECT_TRUE(p422.Intact() && p420.Intact());
  EXPECT_EQ(p422.Y(719, 5), static_cast<uint8_t>((LumaRamp(719, 5) + 2) >> 2));
  EXPECT_EQ(p422.U(7, 3), static_cast<uint8_t>(ChromaRamp(7, 3) >> 2));
  EXPECT_EQ(p422.Y(720, 0), 0);
  EXPECT_EQ(p422.U(100, 7), 128);
  EXPECT_EQ(p420.U(7, 2), static_cast<uint8_t>(ChromaRamp(7, 4) >> 2));  // first row of the pair
  EXPECT_EQ(p420.Y(3, 7), 0);
  // Equal sizes: no fill.
  pictest::FillSpy spy;
  Planes same(sw, sh, true);
  V210ToPlanar422Plain(src.data(), same.y.data(), same.u.data(), same.v.data(), sw, sh, sw, sh, pitch);
  EXPECT_EQ(spy.calls(), 0);
}

TEST_F(V210Input, ScaledEntriesSelectRowsAndBlankTheRest) {
  // 1920x1080 into 1920x540: output row r comes from source row 2r.
  const int32_t w = 1920, pitch = 5120;
  const Guarded src = MakeV210(w, 1080, pitch, LumaRamp, ChromaRamp);
  Planes half(w, 540, true);
  V210ToPlanar422ScaledPlain(src.data(), half.y.data(), half.u.data(), half.v.data(), w, 1080, w, 540, pitch);
  EXPECT_TRUE(half.Intact());
  for (int32_t r : {0, 1, 200, 539}) {
    // Output row 1 must show source row 2, (148 + 2) >> 2 = 37; source row 1 would give 35.
    EXPECT_EQ(half.Y(33, r), static_cast<uint8_t>((LumaRamp(33, 2 * r) + 2) >> 2)) << r;
    EXPECT_EQ(half.U(33, r), static_cast<uint8_t>(ChromaRamp(33, 2 * r) >> 2)) << r;
  }
  // Scaled 1920 -> 1440, 4:2:0, into taller planes: even rows by the cubic resampler, odd rows and chroma
  // by the index-table scaler, rows below the source blank.
  Planes scaled(1440, 1088, false);
  V210ToPlanar420ScaledPlain(src.data(), scaled.y.data(), scaled.u.data(), scaled.v.data(), w, 1080, 1440, 1088, pitch);
  EXPECT_TRUE(scaled.Intact());
  Guarded rowY(2 * w), rowU(w / 2), rowV(w / 2), expect(1440), expectU(720), expectV(720);
  // Source rows 10 and 11 form the pair behind output luma rows 10 and 11 and chroma row 5. The
  // expected values come from the same line functions, so this checks which function and row are
  // used, not the filter arithmetic.
  V210LinePairToPlanar420Plain(src.data() + 10 * pitch, rowY.data(), rowU.data(), rowV.data(), pitch, w);
  ResampleLineCubic(expect.data(), rowY.data(), 1440, w);
  for (int32_t x = 0; x < 1440; ++x) ASSERT_EQ(scaled.Y(x, 10), expect[x]) << x;
  // This call overwrites expect, so row 10 must be compared before it. The second luma line starts
  // at rowY.data() + w.
  ScaleLinesIndexed(rowY.data() + w, rowU.data(), rowV.data(), expect.data(), expectU.data(), expectV.data(), w, 1440);
  for (int32_t x = 0; x < 1440; ++x) ASSERT_EQ(scaled.Y(x, 11), expect[x]) << x;
  for (int32_t x = 0; x < 720; ++x) ASSERT_EQ(scaled.U(x, 5), expectU[x]) << x;
  EXPECT_EQ(scaled.Y(17, 1085), 0);
  EXPECT_EQ(scaled.U(17, 542), 128);
}

TEST_F(V210Input, TooWideRowsFillThePlanesInsteadOfOverrunningWorkRows) {
  const int32_t sw = 2048, pitch = V210Pitch(sw);
  const Guarded src = MakeV210(sw, 4, pitch, LumaRamp, ChromaRamp);
  Planes out(1920, 4, false, 0x11);
  V210ToPlanar420ScaledPlain(src.data(), out.y.data(), out.u.data(), out.v.data(), sw, 4, 1920, 4, pitch);
  EXPECT_TRUE(out.Intact());
  // This pixel lies well inside the picture, so the blank value shows that the whole plane was
  // filled, not just a margin.
  EXPECT_EQ(out.Y(100, 2), 0);
  EXPECT_EQ(out.U(100, 1), 128);
}

TEST_F(V210Input, PackersRoundTripEightBitPlanes) {
  const int32_t w = 20, h = 4;  // not a multiple of six: the last group is cut
  Planes planes(w, h, true);
  pictest::FillNoise(planes.y.data(), planes.y.size(), 1);
  pictest::FillNoise(planes.u.data(), planes.u.size(), 2);
  pictest::FillNoise(planes.v.data(), planes.v.size(), 3);
  const int32_t pitch = V210Pitch(w);
  Guarded packed(static_cast<size_t>(pitch) * h, 0);
  Planar422ToV210Plain(planes.y.data(), planes.u.data(), planes.v.data(), packed.data(), 0, 0, w, h, pitch);
  EXPECT_TRUE(packed.Intact());
  Planes back(w, h, true);
  V210ToPlanar422Plain(packed.data(), back.y.data(), back.u.data(), back.v.data(), w, h, w, h, pitch);
  // Equality needs packed values that survive both reading rules; four times the 8-bit value does,
  // as (4v + 2) >> 2 and 4v >> 2 both give v.
  EXPECT_TRUE(back.SameAs(planes));
  // 4:2:0: both rows of a pair carry the pair's chroma row.
  Planes p420(w, h, false);
  std::memcpy(p420.y.data(), planes.y.data(), planes.y.size());
  // The copy is bounded by the smaller 4:2:0 plane, so it takes only the leading chroma rows of
  // the 4:2:2 noise.
  std::memcpy(p420.u.data(), planes.u.data(), p420.u.size());
  std::memcpy(p420.v.data(), planes.v.data(), p420.v.size());
  Planar420ToV210Plain(p420.y.data(), p420.u.data(), p420.v.data(), packed.data(), 0, 0, w, h, pitch);
  Planes back422(w, h, true);
  V210ToPlanar422Plain(packed.data(), back422.y.data(), back422.u.data(), back422.v.data(), w, h, w, h, pitch);
  // Rows 1 and 3 are the second rows of their pairs, so they must repeat chroma rows 0 and 1.
  EXPECT_EQ(back422.U(3, 1), p420.U(3, 0));
  EXPECT_EQ(back422.U(3, 3), p420.U(3, 1));
}

}  // namespace
