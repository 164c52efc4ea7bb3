// Known answers of the packed 4:2:2 conversions: chroma siting, field stacking, the fill of uncovered
// plane area, and the byte swap.
#include <gtest/gtest.h>

#include <functional>

#include "tests/picture/conversion_test_support.h"

namespace {

using pictest::Guarded;
using pictest::Level;
using pictest::Planes;

// Checks the packed 4:2:2 converters on pictures whose bytes encode their own row or pair number,
// so an expected sample follows from its coordinates. MakePacked turns a generator function into a
// guarded source buffer. The tests pass it through a plain converter and, in most of them, through
// processor-level variants too, writing into guarded Planes that are then sampled and checked for
// stray writes. The fixture prepares the kernels before each test body, which must happen before
// the variant sets are looked up. Expected values may differ between variants of one entry, so
// they are stated per variant where that matters.
struct Pair {
  uint8_t u, y0, v, y1;
};

// A UYVY (or, with yuy2, YUY2) picture whose pixel pair k of row r is pair(k, r).
Guarded MakePacked(int32_t width, int32_t height, int32_t pitch, const std::function<Pair(int32_t, int32_t)>& pair,
                   bool yuy2 = false, size_t offset = 0) {
  // The buffer is exactly pitch times height bytes, so the pitch must be at least 2 * width: a
  // smaller one would let rows overwrite each other and the last row run past the end.
  Guarded g(static_cast<size_t>(pitch) * height, 0, offset);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t k = 0; k < width / 2; ++k) {
      const Pair p = pair(k, r);
      // A pair takes four bytes for two pixels: with a pitch of 128, pair 3 of row 2 starts at 2 *
      // 128 + 12 = 268.
      uint8_t* d = g.data() + static_cast<size_t>(r) * pitch + 4 * k;
      // Pair keeps the same member order for both layouts; just the byte positions change, so one
      // generator can feed UYVY and YUY2 tests alike.
      if (yuy2) {
        d[0] = p.y0, d[1] = p.u, d[2] = p.y1, d[3] = p.v;
      } else {
        d[0] = p.u, d[1] = p.y0, d[2] = p.v, d[3] = p.y1;
      }
    }
  }
  return g;
}

// Rows of U 100 then U 200 (V 50 then 70), luma the row number.
Pair TwoChromaRows(int32_t, int32_t r) {
  // The two chroma values are far enough apart to show which row a converter used: U 100 means the
  // first row, 200 the second and 150 their average.
  const bool second = (r & 1) != 0;
  return {static_cast<uint8_t>(second ? 200 : 100), static_cast<uint8_t>(r), static_cast<uint8_t>(second ? 70 : 50),
          static_cast<uint8_t>(r)};
}

class PackedInput : public testing::Test {
 protected:
  void SetUp() override { pictest::EnsurePictureKernels(); }
};

TEST_F(PackedInput, ChromaSitingOfEachEntryAndVariant) {
  const int32_t w = 64, h = 8;
  const Guarded uyvy = MakePacked(w, h, 2 * w, TwoChromaRows);
  const Guarded yuy2 = MakePacked(w, h, 2 * w, TwoChromaRows, true);
  const CODEC_KERNELS* mmx = pictest::VariantSet(Level::kMmx);
  const CODEC_KERNELS* sse2 = pictest::VariantSet(Level::kSse2);
  const CODEC_KERNELS* amd = pictest::VariantSet(Level::kSse2With3DNow);
  // The expected pair states the siting rule. 100 and 200 mean that even chroma samples come from
  // the first row of a row pair and odd ones from the second; two equal values mean one row, or
  // the average, serves all positions. The three EvenChroma rules give 100, 200 and 150, so their
  // outputs can't be compared with each other.
  struct Case {
    const char* name;
    UYVYToPlanar420Proc fn;
    const Guarded* src;
    uint8_t even, odd;  // expected U at even and odd chroma positions
  } cases[] = {
      {"UYVYToPlanar420", &UYVYToPlanar420Plain, &uyvy, 100, 200},
      {"UYVYToPlanar420 SSE2", sse2->UYVYToPlanar420.Get(), &uyvy, 100, 200},
      {"UYVYToPlanar420EvenChroma", &UYVYToPlanar420EvenChromaPlain, &uyvy, 100, 100},
      {"UYVYToPlanar420EvenChroma MMX", mmx->UYVYToPlanar420EvenChroma.Get(), &uyvy, 200, 200},
      {"UYVYToPlanar420EvenChroma SSE2", sse2->UYVYToPlanar420EvenChroma.Get(), &uyvy, 150, 150},
      {"UYVYToPlanar420EvenChroma SSE2+3DNow!", amd->UYVYToPlanar420EvenChroma.Get(), &uyvy, 150, 150},
      {"YUY2ToPlanar420", &YUY2ToPlanar420Plain, &yuy2, 200, 200},
      {"YUY2ToPlanar420 MMX", mmx->YUY2ToPlanar420.Get(), &yuy2, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal check, because the next step calls through this pointer.
    ASSERT_NE(c.fn, nullptr);
    Planes out(w, h, false);
    // The plane size goes in before the source size, and the pitch last, in bytes. Both sizes are
    // equal here, so no plane area is left uncovered.
    c.fn(c.src->data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    EXPECT_TRUE(out.Intact());
    for (int32_t r = 0; r < h / 2; ++r) {
      for (int32_t k = 0; k < w / 2; ++k) ASSERT_EQ(out.U(k, r), (k & 1) ? c.odd : c.even) << "row " << r << " sample " << k;
    }
    // Luma has to keep its full height: column 5 reads back the source row number in all eight
    // rows.
    for (int32_t r = 0; r < h; ++r) EXPECT_EQ(out.Y(5, r), r);
  }
  // The line pair averages the two rows' chroma.
  Guarded y(2 * w), u(w / 2), v(w / 2);
  // Two luma rows go out back to back, w bytes apart, with one chroma row for both: U (100 + 200)
  // / 2 = 150 and V (50 + 70) / 2 = 60.
  UYVYLinePairToPlanar420Plain(uyvy.data(), y.data(), u.data(), v.data(), 2 * w, w);
  for (int32_t k = 0; k < w / 2; ++k) {
    EXPECT_EQ(u[k], 150);
    EXPECT_EQ(v[k], 60);
  }
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(y[w], 1);
  EXPECT_TRUE(y.Intact() && u.Intact() && v.Intact());
}

TEST_F(PackedInput, UYVYToPlanar420AveragesNeighbouringPairsIntoInterleavedChroma) {
  // U of pair k is 10 k: chroma position 2m holds the first row's mean of pairs 2m and 2m+1.
  const int32_t w = 32, h = 2;
  // The largest value is 10 * 15 + 1 = 151, so nothing wraps in a byte. Adding r separates the two
  // rows by one.
  const Guarded src = MakePacked(w, h, 2 * w, [](int32_t k, int32_t r) {
    return Pair{static_cast<uint8_t>(10 * k + r), 0, 0, 0};
  });
  // The braced list needs a single element type, so the plain function and the variant slot must
  // share one signature.
  for (auto fn : {&UYVYToPlanar420Plain, pictest::VariantSet(Level::kSse2)->UYVYToPlanar420.Get()}) {
    Planes out(w, h, false);
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    for (int32_t m = 0; m < w / 4; ++m) {
      // For m = 1, pairs 2 and 3 hold 20 and 30 in the first row, giving 25 at position 2. The
      // second row holds 21 and 31, giving 26 at position 3.
      EXPECT_EQ(out.U(2 * m, 0), (20 * m + 20 * m + 10 + 1) / 2);
      EXPECT_EQ(out.U(2 * m + 1, 0), (20 * m + 1 + 20 * m + 11 + 1) / 2);
    }
  }
}

TEST_F(PackedInput, HalfFieldsStackTheFieldsAtHalfWidth) {
  const int32_t sw = 704, sh = 480, pw = 352, ph = 480;
  // Luma bytes carry the source row: Y0 its low byte, Y2 its high byte; U the row's low byte.
  const Guarded src = MakePacked(sw, sh, 2 * sw, [](int32_t k, int32_t r) {
    return (k & 1) == 0 ? Pair{static_cast<uint8_t>(r), static_cast<uint8_t>(r & 255), 0, 0}
                        : Pair{0, static_cast<uint8_t>(r >> 8), 0, 0};
  });
  for (auto fn : {&UYVYHalfFieldsToPlanar420Plain, pictest::VariantSet(Level::kMmx)->UYVYHalfFieldsToPlanar420.Get()}) {
    Planes out(pw, ph, false);
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), pw, ph, sw, sh, 2 * sw);
    ASSERT_TRUE(out.Intact());
    // Joins the two bytes again. One luma sample survives per pair, so neighbouring output samples
    // come from neighbouring pairs: 44 | (1 << 8) = 300.
    auto row = [&](int32_t r) { return out.Y(0, r) | (out.Y(1, r) << 8); };
    for (int32_t r = 0; r < 240; ++r) {
      // Plane row 150 must hold source row 300, and plane row 390 source row 301.
      ASSERT_EQ(row(r), 2 * r) << r;
      ASSERT_EQ(row(240 + r), 2 * r + 1) << r;
      // Column 350 comes from an even pair and so carries the low byte; it shows that the
      // conversion reaches the end of the row.
      ASSERT_EQ(out.Y(pw - 2, r), (2 * r) & 255);
    }
    // Chroma row j of the upper half ends with source row 4j+2, of the lower half with 4j+3.
    for (int32_t j = 0; j < 120; ++j) {
      // The mask is needed because U carries just the low byte: j = 64 means source row 258,
      // stored as 2.
      ASSERT_EQ(out.U(0, j), (4 * j + 2) & 255);
      ASSERT_EQ(out.U(0, 120 + j), (4 * j + 3) & 255);
    }
  }
}

TEST_F(PackedInput, FieldsToPlanar420KeepsFullWidthAndStacksOddRowsBelow) {
  const int32_t w = 16, h = 8;
  // The two luma bytes differ by 100, so dropping or exchanging pixels within a pair shows up. V
  // carries the pair number to check the horizontal position.
  const Guarded src = MakePacked(w, h, 2 * w, [](int32_t k, int32_t r) {
    return Pair{static_cast<uint8_t>(r), static_cast<uint8_t>(r), static_cast<uint8_t>(k), static_cast<uint8_t>(100 + r)};
  });
  Planes out(w, h, false);
  UYVYFieldsToPlanar420Plain(src.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
  for (int32_t i = 0; i < 4; ++i) {
    // For i = 3 the upper half holds source row 6, as 6 and 106, and plane row 7 holds source row
    // 7.
    EXPECT_EQ(out.Y(0, i), 2 * i);
    EXPECT_EQ(out.Y(1, i), 100 + 2 * i);
    EXPECT_EQ(out.Y(0, 4 + i), 2 * i + 1);
  }
  // Chroma comes from the second row of each field's row pair: source row 2 for the upper half,
  // whose chroma starts at row 0, and source row 3 for the lower half, starting at row 2.
  EXPECT_EQ(out.U(0, 0), 2);
  EXPECT_EQ(out.U(0, 2), 3);
  // The last of the eight chroma samples still names pair 7, so the width was not halved again.
  EXPECT_EQ(out.V(7, 1), 7);
}

TEST_F(PackedInput, LargerPlanesAreFilledAndEqualSizesAreNot) {
  const int32_t w = 720, h = 480;
  // Setting the lowest bit keeps the first luma byte odd and the second is 200, so picture luma
  // can't be mistaken for the fill value 0.
  const Guarded src = MakePacked(w, h, 2 * w, [](int32_t k, int32_t r) {
    return Pair{static_cast<uint8_t>(k), static_cast<uint8_t>(r | 1), static_cast<uint8_t>(r), 200};
  });
  const CODEC_KERNELS* sse2 = pictest::VariantSet(Level::kSse2);
  const CODEC_KERNELS* mmx = pictest::VariantSet(Level::kMmx);
  struct Case {
    const char* name;
    UYVYToPlanar420Proc fn;
  } cases[] = {{"UYVYToPlanar420", &UYVYToPlanar420Plain},
               {"UYVYToPlanar420 SSE2", sse2->UYVYToPlanar420.Get()},
               {"UYVYToPlanar420EvenChroma", &UYVYToPlanar420EvenChromaPlain},
               {"UYVYToPlanar420EvenChroma MMX", mmx->UYVYToPlanar420EvenChroma.Get()},
               {"UYVYToPlanar420EvenChroma SSE2", sse2->UYVYToPlanar420EvenChroma.Get()},
               {"UYVYToPlanar420EvenChroma SSE2+3DNow!", pictest::VariantSet(Level::kSse2With3DNow)->UYVYToPlanar420EvenChroma.Get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 720x480 into 720x496: the picture at the top, 16 luma rows of 0 and 8 chroma rows of 128 below.
    Planes tall(w, 496, false);
    c.fn(src.data(), tall.y.data(), tall.u.data(), tall.v.data(), w, 496, w, h, 2 * w);
    EXPECT_TRUE(tall.Intact());
    EXPECT_EQ(tall.Y(2, 0), 1);
    EXPECT_EQ(tall.Y(2, 479), 479 & 255);
    EXPECT_EQ(tall.Y(3, 479), 200);
    // Moves one column right per row, so the check isn't tied to a single column of the filled
    // area.
    for (int32_t r = 480; r < 496; ++r) ASSERT_EQ(tall.Y(r % w, r), 0) << r;
    for (int32_t r = 240; r < 248; ++r) ASSERT_EQ(tall.U(r, r), 128) << r;
    // Equal sizes: nothing is written before converting.
    pictest::FillSpy spy;
    Planes same(w, h, false);
    c.fn(src.data(), same.y.data(), same.u.data(), same.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(spy.calls(), 0);
  }
}

TEST_F(PackedInput, YUY2ToPlanar422ConvertsMinRowsAndFillsOnlyWhereUncovered) {
  const int32_t w = 48, h = 6;
  // Row and pair numbers are offset by one between the two luma and the two chroma bytes, so
  // exchanged bytes are noticed.
  const Guarded src = MakePacked(w, h, 2 * w, [](int32_t k, int32_t r) {
    return Pair{static_cast<uint8_t>(k), static_cast<uint8_t>(r), static_cast<uint8_t>(k + 1), static_cast<uint8_t>(r + 1)};
  }, true);
  for (auto fn : {&YUY2ToPlanar422Plain, pictest::VariantSet(Level::kSse2)->YUY2ToPlanar422.Get()}) {
    // The planes exceed the 48x6 source by 16 columns and 2 rows, so fill is needed on the right
    // and below.
    Planes out(64, 8, true);
    fn(src.data(), out.y.data(), out.u.data(), out.v.data(), 64, 8, w, h, 2 * w);
    EXPECT_TRUE(out.Intact());
    EXPECT_EQ(out.Y(0, 5), 5);
    EXPECT_EQ(out.Y(1, 5), 6);
    // Sample 23 is the last one the source covers, as 48 pixels make 24 pairs. Samples 50 (luma)
    // and 30 (chroma) further down lie beyond it.
    EXPECT_EQ(out.U(23, 2), 23);
    EXPECT_EQ(out.V(23, 2), 24);
    EXPECT_EQ(out.Y(50, 0), 0);
    EXPECT_EQ(out.U(30, 7), 128);
    // A source taller than the planes converts the plane height only.
    Planes shorter(w, 4, true);
    fn(src.data(), shorter.y.data(), shorter.u.data(), shorter.v.data(), w, 4, w, h, 2 * w);
    // With four plane rows for six source rows, converting the source height would write past the
    // planes.
    EXPECT_TRUE(shorter.Intact());
    EXPECT_EQ(shorter.Y(0, 3), 3);
  }
}

TEST_F(PackedInput, SwapBytes16SwapsEachWordAlsoInPlace) {
  for (auto fn : {&SwapBytes16Plain, pictest::VariantSet(Level::kSse2)->SwapBytes16.Get()}) {
    uint8_t bytes[4] = {1, 2, 3, 4}, out[4] = {};
    // The count is in bytes. Four bytes are less than one 16-byte SSE2 register, so the variant
    // must also manage short input.
    fn(bytes, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
    fn(bytes, bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
    // In place over many blocks equals a copy.
    Guarded a(1000), b(1000);
    pictest::FillNoise(a.data(), 1000, 9);
    std::memcpy(b.data(), a.data(), 1000);
    Guarded c(1000);
    fn(a.data(), c.data(), 1000);
    fn(b.data(), b.data(), 1000);
    EXPECT_TRUE(b.SameAs(c));
    EXPECT_EQ(c[998], a[999]);
  }
}

TEST_F(PackedInput, SwapBytes16Sse2WritesNoMoreThanThePlainVersion) {
  const SwapBytes16Proc sse2 = pictest::VariantSet(Level::kSse2)->SwapBytes16.Get();
  // Covers each remainder modulo 16 as well as several full blocks.
  for (int32_t count = 4; count <= 64; ++count) {
    SCOPED_TRACE(count);
    // The plain version writes whole 32-bit words: the buffers end there.
    const size_t written = static_cast<size_t>((count + 3) / 4 * 4);
    Guarded src(written), a(written), b(written);
    pictest::FillNoise(src.data(), written, static_cast<uint32_t>(count));
    SwapBytes16Plain(src.data(), a.data(), count);
    sse2(src.data(), b.data(), count);
    EXPECT_TRUE(a.Intact());
    EXPECT_TRUE(b.Intact());
    // Compares the rounded-up tail too, so both versions must agree on the bytes past count within
    // the last word.
    EXPECT_TRUE(a.SameAs(b));
  }
}

}  // namespace
