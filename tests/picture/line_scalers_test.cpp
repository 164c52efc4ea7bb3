// The line scalers and the scaled UYVY entries: known answers of the cubic and ratio kernels, their
// table caches, the row rules of the scaled entries, and scaling on several threads at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "picture/cubic_weights.h"
#include "tests/picture/conversion_test_support.h"

namespace {

using pictest::Guarded;
using pictest::Level;
using pictest::Planes;

// Exercises the line scalers one row at a time, then the whole-picture entries that scale with
// them. Expected values come from hand-worked samples, a scalar model of the ratio kernels, or the
// single-row functions called directly on the source row the entry should have picked.
// ResampleLineCubic keeps a weight table between calls, so the order of calls inside a test can
// change its output, and one test calls it with another width pair just to replace that table.
class LineScalers : public testing::Test {
 protected:
  void SetUp() override { pictest::EnsurePictureKernels(); }
};

std::vector<uint8_t> Row(int32_t n, uint32_t seed) {
  std::vector<uint8_t> r(static_cast<size_t>(n));
  pictest::FillNoise(r.data(), r.size(), seed);
  return r;
}

TEST_F(LineScalers, HalvingAStepGives127PlainAnd128Sse2) {
  std::vector<uint8_t> step(1440);
  // Output 350 lies halfway between samples 700 and 701, exactly where the step sits. The half-way
  // weights of ScaleLineHalf give (16384 * 255 + 16384) >> 15 = 128, while the plain scaler lands
  // on 127.
  for (int32_t j = 0; j < 1440; ++j) step[static_cast<size_t>(j)] = j < 701 ? 0 : 255;
  std::vector<uint8_t> plain(720), sse2(720);
  ResampleLineCubic(plain.data(), step.data(), 720, 1440);
  ScaleLineHalf(sse2.data(), step.data(), 720, 1440);
  EXPECT_EQ(plain[350], 127);
  EXPECT_EQ(sse2[350], 128);
  EXPECT_EQ(plain[100], 0);
  EXPECT_EQ(sse2[600], 255);
  // On any row the two never differ by more than one.
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const std::vector<uint8_t> row = Row(1440, seed);
    ResampleLineCubic(plain.data(), row.data(), 720, 1440);
    ScaleLineHalf(sse2.data(), row.data(), 720, 1440);
    for (int32_t i = 0; i < 720; ++i) ASSERT_LE(std::abs(plain[static_cast<size_t>(i)] - sse2[static_cast<size_t>(i)]), 1) << i;
  }
}

TEST_F(LineScalers, WideDestinationsTakeTheNearestSample) {
  const std::vector<uint8_t> row = Row(1920, 7);
  std::vector<uint8_t> out(1440);
  ResampleLineCubic(out.data(), row.data(), 1440, 1920);
  // The offset 240 is half of 1920 - 1440 and centres the picks. Output 2 reads 4080 / 1440 = 2
  // and output 3 reads 6000 / 1440 = 4, so source sample 3 is dropped rather than blended.
  for (int32_t i = 0; i < 1440; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], row[static_cast<size_t>((240 + 1920 * i) / 1440)]) << i;
  // The SSE2 conversions scale 1920 to 1440 (and 960 to 720) with the 4:3 kernel.
  EXPECT_EQ(ChooseRatioKernel(1920, 1440), &ScaleLine4To3);
  EXPECT_EQ(ChooseRatioKernel(1440, 720), &ScaleLineHalf);
  EXPECT_EQ(ChooseRatioKernel(1920, 1200), &ScaleLine8To5);
  EXPECT_EQ(ChooseRatioKernel(1920, 1280), &ScaleLine3To2);
  // 720 to 360 is also 2:1 but gets the general kernel, so the choice does not rest on the ratio
  // alone.
  EXPECT_EQ(ChooseRatioKernel(720, 360), &ResampleLineCubicSSE2);
  EXPECT_EQ(ChooseRatioKernel(1000, 700), &ResampleLineCubicSSE2);
}

// Scalar model of a ratio kernel: base sample b of output i and weights (w0, w1, w2) on the differences.
uint8_t ModelCubic(const std::vector<uint8_t>& s, int32_t b, int32_t w0, int32_t w1, int32_t w2) {
  const int32_t n = static_cast<int32_t>(s.size());
  // Clamping the base and repeating the edge sample for a missing neighbour makes the differences
  // there zero. With b = n - 1 both x1 and x2 equal x0, so only the w0 term is left.
  b = std::min(b, n - 1);
  const int32_t x0 = s[static_cast<size_t>(b)], xm1 = b > 0 ? s[static_cast<size_t>(b - 1)] : x0;
  const int32_t x1 = b + 1 < n ? s[static_cast<size_t>(b + 1)] : x0, x2 = b + 2 < n ? s[static_cast<size_t>(b + 2)] : x1;
  const int32_t sum = w0 * (x0 - xm1) + w1 * (x1 - x0) + w2 * (x2 - x1);
  // Rounds to nearest with halves away from zero, the same on both sides: 16384 gives 1 and -16384
  // gives -1. Adding 16384 to the negative sum and shifting would give 0 for the latter.
  const int32_t r = sum >= 0 ? (sum + 16384) >> 15 : -((16384 - sum) >> 15);
  // The cubic can overshoot next to a sharp edge, so the sum has to be limited before it is
  // narrowed to a byte.
  return static_cast<uint8_t>(std::clamp(x0 + r, 0, 255));
}

TEST_F(LineScalers, RatioKernelsMatchTheirScalarModel) {
  struct Kernel {
    RatioScaleProc fn;
    // One cycle of a kernel reads group source samples and writes outputs samples; base and w give
    // the source position and weights inside that cycle.
    int32_t group, outputs;
    int32_t base[5], w[5][3];
    int32_t src, dst;
  } kernels[] = {
      {&ScaleLineHalf, 2, 1, {0}, {{2457, 16384, -2457}}, 1440, 720},
      {&ScaleLine8To5, 8, 5, {0, 1, 3, 5, 6},
       {{2522, 8913, -1605}, {491, 30277, -1278}, {2457, 16384, -2457}, {1277, 2490, -491}, {1605, 23855, -2523}}, 1920, 1200},
      {&ScaleLine3To2, 3, 2, {0, 1}, {{2354, 7168, -1331}, {1331, 25600, -2354}}, 1920, 1280},
      {&ScaleLine4To3, 4, 3, {0, 1, 2}, {{1870, 4449, -860}, {2457, 16384, -2457}, {859, 28318, -1871}}, 1920, 1440},
  };
  for (const Kernel& k : kernels) {
    for (int32_t div : {1, 2, 5}) {  // luma, chroma and a short row with an uneven tail
      const int32_t src = k.src / div, dst = k.dst / div;
      const std::vector<uint8_t> row = Row(src, static_cast<uint32_t>(src));
      Guarded out(static_cast<size_t>(dst));
      k.fn(out.data(), row.data(), dst, src);
      EXPECT_TRUE(out.Intact());
      for (int32_t i = 0; i < dst; ++i) {
        const int32_t p = i % k.outputs;
        // Output 7 of the 8:5 kernel is p = 2 in the second cycle, so its base is 1 * 8 + 3 = 11
        // with the half-way weights. The centre of that output, 7.5 * 1.6 - 0.5 = 11.5, agrees.
        ASSERT_EQ(out[static_cast<size_t>(i)], ModelCubic(row, (i / k.outputs) * k.group + k.base[p], k.w[p][0], k.w[p][1], k.w[p][2]))
            << src << " -> " << dst << " sample " << i;
      }
    }
  }
}

TEST_F(LineScalers, GeneralSse2KernelIsTheCubicWithoutNearestMode) {
  for (auto [src, dst] : {std::pair{720, 704}, std::pair{1920, 1000}, std::pair{400, 500}}) {
    const std::vector<uint8_t> row = Row(src, 3);
    Guarded out(static_cast<size_t>(dst)), plain(static_cast<size_t>(dst));
    ResampleLineCubicSSE2(out.data(), row.data(), dst, src);
    EXPECT_TRUE(out.Intact());
    // The plain scaler changes to nearest samples for wide rows, as at 1440, so the two are
    // compared only up to 720. The 1920 to 1000 case checks just the guard bytes.
    if (dst <= 720) {
      ResampleLineCubic(plain.data(), row.data(), dst, src);
      EXPECT_TRUE(out.SameAs(plain)) << src << " -> " << dst;
    }
  }
}

TEST_F(LineScalers, ConstantRowsStayConstant) {
  // Equal samples have zero differences, so no weight can move the result; a deviation points to
  // rounding, saturation or a wrong read at the row end.
  for (uint8_t value : {0, 1, 128, 254, 255}) {
    for (const auto& pair : {std::pair{1440, 720}, std::pair{1920, 1440}, std::pair{720, 704}, std::pair{1920, 1200},
                             std::pair{1920, 1280}, std::pair{704, 352}, std::pair{1000, 999}}) {
      const int src = pair.first;
      const int dst = pair.second;
      const std::vector<uint8_t> row(static_cast<size_t>(src), value);
      std::vector<uint8_t> out(static_cast<size_t>(dst));
      auto constant = [&](const char* what) {
        for (uint8_t o : out) ASSERT_EQ(o, value) << what << " " << src << " -> " << dst;
      };
      ResampleLineCubic(out.data(), row.data(), dst, src);
      constant("cubic");
      ResampleLineCubicSSE2(out.data(), row.data(), dst, src);
      constant("cubic SSE2");
      ChooseRatioKernel(src, dst)(out.data(), row.data(), dst, src);
      constant("ratio kernel");
      std::vector<uint8_t> u(static_cast<size_t>(dst / 2)), v(static_cast<size_t>(dst / 2));
      ScaleLinesIndexed(row.data(), row.data(), row.data(), out.data(), u.data(), v.data(), src, dst);
      constant("index table");
      for (uint8_t o : u) ASSERT_EQ(o, value);
    }
  }
}

TEST_F(LineScalers, ChromaCallsReuseTheTableOfTwiceTheirLengths) {
  // 1922 -> 1440 and then 961 -> 720: the chroma call runs on the luma table, whose offset (241) is
  // not twice the offset of a table of its own (120).
  const std::vector<uint8_t> luma = Row(1922, 1), chroma = Row(961, 2);
  std::vector<uint8_t> scratch(1440), reused(720), fresh(720);
  // This call leaves the 1922 to 1440 table behind and the next call depends on it, so no other
  // width pair may come between them.
  ResampleLineCubic(scratch.data(), luma.data(), 1440, 1922);
  ResampleLineCubic(reused.data(), chroma.data(), 720, 961);
  ResampleLineCubic(scratch.data(), luma.data(), 50, 100);  // another pair: the next call builds its own table
  ResampleLineCubic(fresh.data(), chroma.data(), 720, 961);
  // The two tables place sample i at (241 + 1922 * i) / 1440 and (240 + 1922 * i) / 1440. That
  // shifts the weights slightly, which shows up somewhere in a noise row.
  EXPECT_NE(reused, fresh);
  for (int32_t i = 0; i < 720; ++i) {
    // The luma table's position and weights for sample i, on the chroma row.
    const picture::CubicPhase ph = picture::CubicPhaseOf(i, 1922, 1440);
    int32_t w0, w1, w2;
    picture::CubicWeights(ph, &w0, &w1, &w2);
    ASSERT_EQ(reused[static_cast<size_t>(i)], ModelCubic(chroma, ph.p, w0, w1, w2)) << i;
  }
  // 1920 -> 1440 then 960 -> 720 keeps the first table, which equals the chroma's own.
  const std::vector<uint8_t> l2 = Row(1920, 4), c2 = Row(960, 5);
  std::vector<uint8_t> a(720), b(720), big(1440);
  // Here the luma offset 240 is exactly twice the chroma offset 120, so positions match whichever
  // table is used. The 100 to 50 call again forces the last call to build its own.
  ResampleLineCubic(big.data(), l2.data(), 1440, 1920);
  ResampleLineCubic(a.data(), c2.data(), 720, 960);
  ResampleLineCubic(big.data(), l2.data(), 50, 100);
  ResampleLineCubic(b.data(), c2.data(), 720, 960);
  EXPECT_EQ(a, b);
}

// A UYVY picture of noise.
Guarded Uyvy(int32_t w, int32_t h, uint32_t seed) { return pictest::NoiseSource(2 * w, h, seed); }

TEST_F(LineScalers, Uyvy720Into704TakesThe720Path) {
  const int32_t sw = 720, sh = 576, pw = 704, ph = 576;
  const Guarded src = Uyvy(sw, sh, 11);
  Planes out(pw, ph, false);
  UYVYToPlanar420ScaledPlain(src.data(), out.y.data(), out.u.data(), out.v.data(), sw, sh, pw, ph, 2 * sw);
  EXPECT_TRUE(out.Intact());
  Guarded pairY(2 * sw), u(sw / 2), v(sw / 2), expY(pw), expU(pw / 2), expV(pw / 2);
  const int32_t k = 37;
  // Splits source rows 74 and 75 the way the entry should: pairY gets the first row's luma in its
  // first 720 bytes and the second row's after it, with one chroma row for both.
  UYVYLinePairToPlanar420Plain(src.data() + static_cast<size_t>(2 * k) * 2 * sw, pairY.data(), u.data(), v.data(), 2 * sw, sw);
  ResampleLineCubic(expY.data(), pairY.data(), pw, sw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(out.Y(x, 2 * k), expY[x]) << x;
  // The second luma row and the chroma go through the index-table scaler instead of the cubic one.
  // It overwrites expY, so the first row has to be compared before this call.
  ScaleLinesIndexed(pairY.data() + sw, u.data(), v.data(), expY.data(), expU.data(), expV.data(), sw, pw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(out.Y(x, 2 * k + 1), expY[x]) << x;
  for (int32_t x = 0; x < pw / 2; ++x) ASSERT_EQ(out.V(x, k), expV[x]) << x;
}

TEST_F(LineScalers, Sse2ScaledConversionConverts1080LinesInto1088) {
  const int32_t sw = 1920, sh = 1080, pw = 1440, ph = 1088;
  const Guarded src = Uyvy(sw, sh, 12);
  Planes plain(pw, ph, false, 0x22), sse2(pw, ph, false, 0x22);
  UYVYToPlanar420ScaledPlain(src.data(), plain.y.data(), plain.u.data(), plain.v.data(), sw, sh, pw, ph, 2 * sw);
  pictest::VariantSet(Level::kSse2)
      ->UYVYToPlanar420Scaled.Get()(src.data(), sse2.y.data(), sse2.u.data(), sse2.v.data(), sw, sh, pw, ph, 2 * sw);
  EXPECT_TRUE(sse2.Intact());
  EXPECT_TRUE(plain.SameAs(sse2)) << pictest::FirstDifference(plain, sse2);
  // Row pair 543 takes source rows 1078 and 1079.
  Guarded y0(sw), y1(sw), u(sw / 2), v(sw / 2), expect(pw);
  UYVYLineToPlanar422Plain(src.data() + static_cast<size_t>(1079) * 2 * sw, y1.data(), u.data(), v.data(), sw);
  // At 1440 samples this takes nearest samples, so row 1087 holds picked samples of source row
  // 1079, the last one there is.
  ResampleLineCubic(expect.data(), y1.data(), pw, sw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(plain.Y(x, 1087), expect[x]);
}

TEST_F(LineScalers, ThreadsAtDifferentWidthPairsGetTheSingleThreadResults) {
  const Guarded wide = Uyvy(1920, 64, 21), narrow = Uyvy(720, 64, 22);
  auto convert = [](const Guarded& src, int32_t sw, int32_t pw, Planes* out, bool sse2) {
    auto fn = sse2 ? pictest::VariantSet(Level::kSse2)->UYVYToPlanar420Scaled.Get() : &UYVYToPlanar420ScaledPlain;
    fn(src.data(), out->y.data(), out->u.data(), out->v.data(), sw, 64, pw, 64, 2 * sw);
  };
  for (bool sse2 : {false, true}) {
    Planes wideOnce(1440, 64, false), narrowOnce(704, 64, false);
    convert(wide, 1920, 1440, &wideOnce, sse2);
    convert(narrow, 720, 704, &narrowOnce, sse2);
    bool wideSame = true, narrowSame = true;
    // If the threads shared one scaling table, the other width pair could replace it in the middle
    // of a picture. Repeating the conversion gives that a chance to happen. Each thread writes
    // only its own flag.
    std::thread a([&] {
      for (int i = 0; i < 30 && wideSame; ++i) {
        Planes p(1440, 64, false);
        convert(wide, 1920, 1440, &p, sse2);
        wideSame = p.SameAs(wideOnce);
      }
    });
    std::thread b([&] {
      for (int i = 0; i < 30 && narrowSame; ++i) {
        Planes p(704, 64, false);
        convert(narrow, 720, 704, &p, sse2);
        narrowSame = p.SameAs(narrowOnce);
      }
    });
    // The flags are plain bools, so they may be read only after both joins.
    a.join();
    b.join();
    EXPECT_TRUE(wideSame) << (sse2 ? "SSE2" : "plain");
    EXPECT_TRUE(narrowSame) << (sse2 ? "SSE2" : "plain");
  }
}

TEST_F(LineScalers, ThreePlaneAndResizeEntriesPickRowsAndScale) {
  const int32_t sw = 720, sh = 480, pw = 704, ph = 480;
  Planes src(sw, sh, false);
  pictest::FillNoise(src.y.data(), src.y.size(), 31);
  pictest::FillNoise(src.u.data(), src.u.size(), 32);
  pictest::FillNoise(src.v.data(), src.v.size(), 33);
  Planes scaled(pw, ph, false), resized(pw, ph, false);
  // The scaled entry also gets the source stride as its last argument and the resize entry does
  // not; with tightly packed planes both must give the same picture.
  Planar420ToPlanar420ScaledPlain(src.y.data(), src.u.data(), src.v.data(), scaled.y.data(), scaled.u.data(), scaled.v.data(),
                                  sw, sh, pw, ph, sw);
  Planar420ResizePlain(src.y.data(), src.u.data(), src.v.data(), resized.y.data(), resized.u.data(), resized.v.data(), sw, sh,
                       pw, ph);
  EXPECT_TRUE(scaled.Intact() && resized.Intact());
  EXPECT_TRUE(scaled.SameAs(resized)) << pictest::FirstDifference(scaled, resized);
  Guarded expect(pw);
  ResampleLineCubic(expect.data(), src.y.data() + static_cast<size_t>(101) * sw, pw, sw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(scaled.Y(x, 101), expect[x]);
  // A source 8 rows shorter than the planes repeats its last rows instead of reading past them.
  Planes tall(pw, sh + 8, false);
  Planar420ToPlanar420ScaledPlain(src.y.data(), src.u.data(), src.v.data(), tall.y.data(), tall.u.data(), tall.v.data(), sw, sh,
                                  pw, sh + 8, sw);
  EXPECT_TRUE(tall.Intact());
  ResampleLineCubic(expect.data(), src.y.data() + static_cast<size_t>(sh - 1) * sw, pw, sw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(tall.Y(x, sh + 7), expect[x]);
  // 4:2:2 three-plane and resize, a source twice as tall: every other row.
  Planes src422(sw, 2 * sh, true), out422(pw, sh, true), resized422(pw, sh, true);
  pictest::FillNoise(src422.y.data(), src422.y.size(), 34);
  pictest::FillNoise(src422.u.data(), src422.u.size(), 35);
  pictest::FillNoise(src422.v.data(), src422.v.size(), 36);
  Planar422ToPlanar422ScaledPlain(src422.y.data(), src422.u.data(), src422.v.data(), out422.y.data(), out422.u.data(),
                                  out422.v.data(), sw, 2 * sh, pw, sh, sw);
  Planar422ResizePlain(src422.y.data(), src422.u.data(), src422.v.data(), resized422.y.data(), resized422.u.data(),
                       resized422.v.data(), sw, 2 * sh, pw, sh);
  EXPECT_TRUE(out422.Intact() && resized422.Intact());
  EXPECT_TRUE(out422.SameAs(resized422)) << pictest::FirstDifference(out422, resized422);
  // 960 rows into 480 means output row r reads row 2r, so row 33 is checked against row 66.
  ResampleLineCubic(expect.data(), src422.y.data() + static_cast<size_t>(2 * 33) * sw, pw, sw);
  for (int32_t x = 0; x < pw; ++x) ASSERT_EQ(out422.Y(x, 33), expect[x]);
}

TEST_F(LineScalers, RowsWiderThanTheWorkRowsFillThePlanes) {
  const Guarded src = Uyvy(2048, 4, 41);
  for (auto fn : {&UYVYToPlanar420ScaledPlain, pictest::VariantSet(Level::kSse2)->UYVYToPlanar420Scaled.Get()}) {
    Planes out(1440, 4, false, 0x11);
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), 2048, 4, 1440, 4, 4096);
    EXPECT_TRUE(out.Intact());
    // Source rows of 2048 pixels are not scaled: the planes come out as luma 0 and neutral chroma
    // 128. The probes lie well to the right in the last rows, where a partial fill would leave
    // 0x11.
    EXPECT_EQ(out.Y(1000, 3), 0);
    EXPECT_EQ(out.V(700, 1), 128);
  }
  for (auto fn : {&UYVYToPlanar422ScaledPlain, pictest::VariantSet(Level::kSse2)->UYVYToPlanar422Scaled.Get()}) {
    Planes out(2304, 4, true, 0x11);  // planes wider than the scalers' destination rows
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), 1920, 4, 2304, 4, 4096);
    EXPECT_TRUE(out.Intact());
    EXPECT_EQ(out.Y(2000, 3), 0);
    EXPECT_EQ(out.U(1100, 3), 128);
  }
}

}  // namespace
