// The picture scaler: the cubic rule, the stage sequences of the capture sizes, the SSE2 passes
// against the scalar rule, the whole-picture and field drivers, the band copy and the decimation
// kernels.
#include <gtest/gtest.h>

#include <vector>

#include "picture/picture_scaling.h"
#include "tests/picture/conversion_test_support.h"

namespace {

// Checks the plane scaler and its relatives against hand-worked numbers and against reference
// results. ScalePlaneScalar serves as the reference: seeded noise goes through it and through
// ScalePlane, or through HalveFramePlanes, and the outputs must be identical. The frame tests
// rebuild the expected planes by choosing start row, height and pitch so that one scalar call sees
// a single field or a whole plane. The band copy and decimation tests use constant or tiny inputs
// and look at the samples on either side of a boundary.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  pictest::FillNoise(v.data(), n, seed);
  return v;
}

// Index 1 at a ratio of 3:2 falls at 1 * 3 / 2 = 1.5, midway between 10 and 20. A linear blend
// would give 15, so the expected 16 tells the cubic rule apart from it.
TEST(PictureScaling, CubicRuleThreeToTwo) {
  const CubicTap t = CubicTapOf(1, 3, 2);
  EXPECT_EQ(t.g, 1);
  EXPECT_EQ(t.c1, 2456);
  EXPECT_EQ(t.c2, 16380);
  EXPECT_EQ(t.c3, -2457);
  const uint8_t src[3] = {0, 10, 20};
  uint8_t dst[2];
  // Argument order is destination size, source size, source pitch, destination pitch. The two
  // pitches come in the opposite order to the two buffers and sizes.
  ScalePlane(dst, src, 2, 1, 3, 1, 3, 2);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 16);
  ScalePlaneScalar(dst, src, 2, 1, 3, 1, 3, 2);
  EXPECT_EQ(dst[1], 16);
}

TEST(PictureScaling, EqualSizesCopyThePlane) {
  // Neither size is a multiple of 16, so the copy has to get the ends of rows right too.
  const int32_t w = 70, h = 37;
  const std::vector<uint8_t> src = Noise(static_cast<size_t>(w) * h, 3);
  std::vector<uint8_t> dst(src.size());
  ScalePlane(dst.data(), src.data(), w, h, w, h, w, w);
  EXPECT_EQ(dst, src);
}

// The second group holds the expected plan. The two cubic fields are the row and column counts
// still left when the cubic stage starts, after halvings and boxes have shrunk the source.
struct PlanCase {
  int32_t sW, sH, dW, dH;
  int32_t halvings, rowBoxes, colBoxes, colBox0, cubicRowsFrom, cubicColsFrom;
};

TEST(PictureScaling, StageSequencesOfTheCaptureSizes) {
  // A halving acts on both directions, so both ratios must allow it. 1920x540 to 720x240 halves
  // once to 960x270. To 720x288 the row ratio is just 1.875, so a 2:1 column box shrinks the width
  // alone to 960.
  const PlanCase cases[] = {
      {1920, 540, 720, 240, 1, 0, 0, 0, 270, 960},   // 1080i field to 480i field
      {1280, 720, 720, 480, 0, 0, 0, 0, 720, 1280},  // 720p to 480: cubic only
      {1920, 540, 720, 288, 0, 0, 1, 2, 540, 960},   // 1080i field to 576i field
      {1920, 1080, 320, 120, 2, 1, 0, 0, 135, 480},  // two halvings to 480x270, then a 2:1 row box (22)
  };
  for (const PlanCase& c : cases) {
    // The planner takes the destination size first, while the table lists the source first.
    const ScalePlan p = PlanScalePlane(c.dW, c.dH, c.sW, c.sH);
    SCOPED_TRACE(std::to_string(c.sW) + "x" + std::to_string(c.sH) + " to " + std::to_string(c.dW) + "x" + std::to_string(c.dH));
    EXPECT_EQ(p.halvings, c.halvings);
    EXPECT_EQ(p.rowBoxCount, c.rowBoxes);
    EXPECT_EQ(p.colBoxCount, c.colBoxes);
    // The first box factor is compared just where a box is expected; the other cases state 0 as a
    // placeholder.
    if (c.colBoxes > 0) {
      EXPECT_EQ(p.colBoxes[0], c.colBox0);
    }
    EXPECT_EQ(p.cubicRowsFrom, c.cubicRowsFrom);
    EXPECT_EQ(p.cubicColsFrom, c.cubicColsFrom);
  }
}

TEST(PictureScaling, Sse2PassesEqualTheScalarRule) {
  struct Size {
    int32_t sW, sH, dW, dH;
  };
  // Besides the capture sizes, the list has small odd sizes, an equal size, enlargement in both
  // directions, and 64x64 to 30x70, which shrinks one direction while enlarging the other.
  const Size sizes[] = {{1920, 540, 720, 240}, {1280, 720, 720, 480}, {1920, 540, 720, 288}, {960, 540, 360, 240},
                        {1920, 1080, 100, 60}, {37, 29, 17, 13},      {64, 64, 30, 70},     {33, 17, 33, 17},
                        {200, 90, 49, 11},     {720, 480, 1440, 960}};
  for (const Size& s : sizes) {
    // Both pitches differ from their widths, by 5 in the source and 3 in the destination, so using
    // a width where a pitch belongs changes the result.
    const int32_t pitch = s.sW + 5;
    const std::vector<uint8_t> src = Noise(static_cast<size_t>(pitch) * s.sH, static_cast<uint32_t>(s.sW * 3 + s.sH));
    // The same prefill in both buffers lets the whole vectors be compared, padding included: a
    // write into the padding by one version alone makes them differ.
    std::vector<uint8_t> a(static_cast<size_t>(s.dW + 3) * s.dH, 0xEE), b(a.size(), 0xEE);
    ScalePlane(a.data(), src.data(), s.dW, s.dH, s.sW, s.sH, pitch, s.dW + 3);
    ScalePlaneScalar(b.data(), src.data(), s.dW, s.dH, s.sW, s.sH, pitch, s.dW + 3);
    ASSERT_EQ(a, b) << s.sW << "x" << s.sH << " to " << s.dW << "x" << s.dH;
  }
}

TEST(PictureScaling, FieldsLandInTheirRows) {
  // Field 1 (even rows) all 50, field 2 (odd rows) all 200: the result keeps the fields apart.
  const int32_t sW = 1920, sH = 1080, dW = 720, dH = 480;
  // Chroma has the full sH rows at half width, which is the 4:2:2 layout that the final argument 1
  // selects in the call below.
  std::vector<uint8_t> y(static_cast<size_t>(sW) * sH), u(static_cast<size_t>(sW / 2) * sH), v(u.size());
  for (int32_t r = 0; r < sH; ++r) {
    std::fill_n(y.begin() + static_cast<ptrdiff_t>(r) * sW, sW, r % 2 ? 200 : 50);
    std::fill_n(u.begin() + static_cast<ptrdiff_t>(r) * (sW / 2), sW / 2, r % 2 ? 120 : 20);
  }
  std::fill(v.begin(), v.end(), 128);
  std::vector<uint8_t> dy(static_cast<size_t>(dW) * dH), du(static_cast<size_t>(dW / 2) * dH), dv(du.size());
  HalveFramePlanes(dy.data(), du.data(), dv.data(), y.data(), u.data(), v.data(), dW, dH, sW, sH, 1);
  // Filtering across neighbouring rows would blend 50 with 200 and give values in between, so
  // exact values prove that the fields were scaled separately.
  for (int32_t r = 0; r < dH; ++r) {
    ASSERT_EQ(dy[static_cast<size_t>(r) * dW + 100], r % 2 ? 200 : 50) << r;
    ASSERT_EQ(du[static_cast<size_t>(r) * (dW / 2) + 100], r % 2 ? 120 : 20) << r;
    ASSERT_EQ(dv[static_cast<size_t>(r) * (dW / 2) + 7], 128) << r;
  }
}

TEST(PictureScaling, ProgressiveAndOneFieldPathsMatchTheirPlaneScalings) {
  // 1280x720 4:2:2 to 720x480; 1920x1080 to 352x240 (one field).
  struct Case {
    int32_t sW, sH, dW, dH;
  };
  // The two cases take different paths: the 720-row source is scaled as a whole frame, while 1080
  // rows to 240 uses the even rows alone.
  for (const Case& c : {Case{1280, 720, 720, 480}, Case{1920, 1080, 352, 240}}) {
    const std::vector<uint8_t> y = Noise(static_cast<size_t>(c.sW) * c.sH, 1), u = Noise(static_cast<size_t>(c.sW / 2) * c.sH, 2),
                               v = Noise(static_cast<size_t>(c.sW / 2) * c.sH, 3);
    std::vector<uint8_t> dy(static_cast<size_t>(c.dW) * c.dH), du(static_cast<size_t>(c.dW / 2) * c.dH), dv(du.size());
    HalveFramePlanes(dy.data(), du.data(), dv.data(), y.data(), u.data(), v.data(), c.dW, c.dH, c.sW, c.sH, 1);
    std::vector<uint8_t> ey(dy.size()), eu(du.size());
    const bool progressive = c.sH == 720;
    // A doubled pitch with half the height, starting at row 0, makes the scalar call read rows 0,
    // 2, 4 and so on: 540 rows that are 3840 bytes apart.
    ScalePlaneScalar(ey.data(), y.data(), c.dW, c.dH, c.sW, progressive ? c.sH : c.sH / 2, progressive ? c.sW : 2 * c.sW, c.dW);
    // A chroma row is sW / 2 bytes, so skipping one row takes a pitch of sW, not 2 * sW.
    ScalePlaneScalar(eu.data(), u.data(), c.dW / 2, c.dH, c.sW / 2, progressive ? c.sH : c.sH / 2,
                     progressive ? c.sW / 2 : c.sW, c.dW / 2);
    EXPECT_EQ(dy, ey) << c.sW;
    EXPECT_EQ(du, eu) << c.sW;
  }
}

TEST(PictureScaling, InterlacedFourTwoZeroScalesChromaAsOnePlane) {
  const int32_t sW = 1920, sH = 1080, dW = 720, dH = 480;
  // Here chroma has half the height as well, matching the final argument 0 passed below.
  const std::vector<uint8_t> y = Noise(static_cast<size_t>(sW) * sH, 4), u = Noise(static_cast<size_t>(sW / 2) * sH / 2, 5),
                             v = Noise(static_cast<size_t>(sW / 2) * sH / 2, 6);
  std::vector<uint8_t> dy(static_cast<size_t>(dW) * dH), du(static_cast<size_t>(dW / 2) * dH / 2), dv(du.size());
  HalveFramePlanes(dy.data(), du.data(), dv.data(), y.data(), u.data(), v.data(), dW, dH, sW, sH, 0);
  std::vector<uint8_t> ey(dy.size()), ev(dv.size());
  for (int32_t field = 0; field < 2; ++field) {
    // Field 1 starts one row lower in both planes, and the doubled pitches keep it on odd rows, so
    // the two passes interleave without overwriting each other.
    ScalePlaneScalar(ey.data() + field * dW, y.data() + field * sW, dW, dH / 2, sW, sH / 2, 2 * sW, 2 * dW);
  }
  // Chroma keeps its normal pitch: 960x540 goes to 360x240 in one pass, with no split into fields,
  // unlike luma.
  ScalePlaneScalar(ev.data(), v.data(), dW / 2, dH / 2, sW / 2, sH / 2, sW / 2, dW / 2);
  EXPECT_EQ(dy, ey);
  EXPECT_EQ(dv, ev);
}

TEST(PictureScaling, LargerSourceThanTheWorkBuffersWritesNothing) {
  // Eight rows more than the 1080 the other tests scale; the width is unchanged, so the height
  // alone causes the refusal.
  const int32_t sW = 1920, sH = 1088;
  std::vector<uint8_t> y(static_cast<size_t>(sW) * sH, 9), u(static_cast<size_t>(sW / 2) * sH, 9);
  std::vector<uint8_t> dy(720 * 480, 0xEE), du(360 * 480, 0xEE), dv(du);
  HalveFramePlanes(dy.data(), du.data(), dv.data(), y.data(), u.data(), u.data(), 720, 480, sW, sH, 1);
  // The source is 9 throughout, so scaled output would replace the 0xEE marker with something
  // else.
  EXPECT_TRUE(std::all_of(dy.begin(), dy.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(du.begin(), du.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(CopyFrameBand, BandsAndArguments) {
  const int32_t w = 16, h = 480;
  std::vector<uint8_t> sy(static_cast<size_t>(w) * h, 7), su(static_cast<size_t>(w / 2) * h, 8), sv(su.size(), 9);
  std::vector<uint8_t> y(sy.size(), 0), u(su.size(), 0), v(su.size(), 0);
  // A band count of 3 is refused, and so is index 2 of 2, because indices start at 0. The result
  // is then 0 and luma stays as it was.
  EXPECT_EQ(CopyFrameBand(y.data(), u.data(), v.data(), sy.data(), su.data(), sv.data(), w, h, w, 240, 0, 0, 3), 0);
  EXPECT_EQ(CopyFrameBand(y.data(), u.data(), v.data(), sy.data(), su.data(), sv.data(), w, h, w, 240, 0, 2, 2), 0);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 0; }));
  // Band 1 of 2 (4:2:0) starts at row 240, its chroma at row 120.
  EXPECT_EQ(CopyFrameBand(y.data(), u.data(), v.data(), sy.data(), su.data(), sv.data(), w, h, w, 240, 0, 1, 2), 1);
  // Checks both sides of the start: the row above is untouched, and the band runs to the last byte
  // of row 479.
  EXPECT_EQ(y[239 * w], 0);
  EXPECT_EQ(y[240 * w], 7);
  EXPECT_EQ(y[479 * w + 15], 7);
  EXPECT_EQ(u[119 * (w / 2)], 0);
  EXPECT_EQ(u[120 * (w / 2)], 8);
  // In 4:2:0 a band of 240 luma rows has 120 chroma rows, so chroma covers rows 120 to 239 and
  // stops there.
  EXPECT_EQ(v[239 * (w / 2)], 9);
  EXPECT_EQ(v[240 * (w / 2)], 0);
  // Another destination pitch, 4:2:2: row by row.
  const int32_t d = 24;
  // The destination rows are 8 luma bytes wider than the source rows; those extra bytes must stay
  // 0, which is checked at column 16 below.
  std::vector<uint8_t> y2(static_cast<size_t>(d) * h, 0), u2(static_cast<size_t>(d / 2) * h, 0), v2(u2.size(), 0);
  EXPECT_EQ(CopyFrameBand(y2.data(), u2.data(), v2.data(), sy.data(), su.data(), sv.data(), d, h, w, 120, 1, 3, 4), 1);
  // Band 3 of 4 starts at (120 + 15) rounded down to 16, times 3 = 384, and holds min(120, 96) rows.
  EXPECT_EQ(y2[383 * d], 0);
  EXPECT_EQ(y2[384 * d + 15], 7);
  EXPECT_EQ(y2[384 * d + 16], 0);
  EXPECT_EQ(y2[479 * d + 15], 7);
  // In 4:2:2 the chroma band starts at the same row as luma, 384, and column 7 is the last of its
  // 8 copied samples.
  EXPECT_EQ(u2[384 * (d / 2) + 7], 8);
  EXPECT_EQ(u2[383 * (d / 2)], 0);
}

TEST(CopyFrameBand, BandStartingBelowThePictureCopiesNothing) {
  // 90 rows in four bands: bands start at 0, 32, 64, 96; band 3 lies below the picture.
  const int32_t w = 16, h = 90;
  // The source holds a single band of 32 rows, so band 2 must be read from the start of this
  // buffer and not from row 64 of it.
  std::vector<uint8_t> s(static_cast<size_t>(w) * 32, 7);
  // The 64 extra bytes are four more luma rows, which keeps the check just below the picture
  // inside the buffer.
  std::vector<uint8_t> y(static_cast<size_t>(w) * h + 64, 0), u(y.size(), 0), v(y.size(), 0);
  // A band that lies below the picture still returns 1: it counts as done with nothing to copy,
  // unlike invalid band arguments, which return 0.
  EXPECT_EQ(CopyFrameBand(y.data(), u.data(), v.data(), s.data(), s.data(), s.data(), w, h, w, 32, 0, 3, 4), 1);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(CopyFrameBand(y.data(), u.data(), v.data(), s.data(), s.data(), s.data(), w, h, w, 32, 0, 2, 4), 1);
  EXPECT_EQ(y[64 * w], 7);
  EXPECT_EQ(y[89 * w + 15], 7);
  EXPECT_EQ(y[90 * w], 0);  // n = min(32, 26)
}

TEST(DecimationKernels, RoundingAndExpansion) {
  // The calls below go through the global table, so its slots must be filled first.
  pictest::EnsurePictureKernels();
  const uint8_t src[4] = {2, 0, 0, 0};  // 2x2 plane
  // A nonzero start value, so that a result of 0 proves that something was written.
  uint8_t d = 0xEE;
  gCodecKernels.Decimate2to1(src, &d, 2, 2);
  EXPECT_EQ(d, 0);  // (2 + 1) >> 2
  const uint8_t four[4] = {1, 2, 3, 4};
  gCodecKernels.Decimate2to1(four, &d, 2, 2);
  // The bias is 1, not 2: rounding to nearest would give (10 + 2) >> 2 = 3 here, and 1 instead of
  // 0 in the case before.
  EXPECT_EQ(d, 2);  // (10 + 1) >> 2
  const uint8_t half[4] = {10, 20, 30, 40};  // 2x2 plane of a 4x4 one
  uint8_t full[16];
  // The size given here is that of the enlarged plane, whereas the 2:1 decimation above takes the
  // size of its source.
  gCodecKernels.Decimate2to1Copy(half, full, 4, 4);
  // Each input sample fills a 2x2 block, so 10 lands in columns 0 and 1 of rows 0 and 1.
  const uint8_t expect[16] = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40};
  EXPECT_EQ(0, std::memcmp(full, expect, 16));
}

}  // namespace
