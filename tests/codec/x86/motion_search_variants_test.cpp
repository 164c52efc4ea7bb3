// Known answers of the motion-search kernels, in every version this processor can run (plain and each
// variant): extreme sums, two-stage rounding, which neighbours each phase reads, the average SAD, the
// field loads and the bytes each copy writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/support/kernel_check.h"
#include "tests/support/pixel_helpers.h"

namespace {

// Runs each listed kernel version on small hand-built pixel patterns whose right answer is known
// without a reference implementation. The tables pair a kernel slot with the neighbours its phase
// may read, and the tests walk table, then versions, then patterns, so a failure names both slot
// and level. SADs and predictions read from a Window, which has margins around the block so that
// neighbours can be altered. One Window serves all the versions in a test, so each check must
// refill it or undo its change before the next version runs.
constexpr int32_t kStride = 64;

// A plane of 64-byte rows, 16-byte aligned, with the window at row 2, column 16.
struct Window {
  // The 24 rows run from y = -2 to y = 21 in At() coordinates, which leaves room for the probes at
  // row -2 and row 16. Zeroing gives the samples a test does not set a defined value.
  Window() : bytes(kStride * 24) { std::memset(bytes.data(), 0, bytes.size()); }
  // Negative x and y are valid inside the margin: At(-1, -1) is byte 1 * 64 + 15 = 79. At(0, 0) is
  // byte 144, a multiple of 16, so the block itself starts aligned.
  uint8_t* At(int32_t x, int32_t y) { return bytes.data() + (y + 2) * kStride + 16 + x; }
  void Fill(uint8_t v) { std::memset(bytes.data(), v, bytes.size()); }
  KernelBuffer bytes;
};

// What a SAD may touch besides its own 16 columns and `rows` rows: readsLeft stands for column -1,
// readsAbove for row -1. The tests derive their expected values from these flags, so a wrong entry
// fails for every version of the slot.
struct StridedSad {
  int slot;
  int32_t rows;
  bool readsLeft, readsAbove;
};
constexpr StridedSad kSads[] = {
    {kKernelSlotSad16x16, 16, false, false},        {kKernelSlotSadHalfPelH16x16, 16, true, false},
    {kKernelSlotSadHalfPelV16x16, 16, false, true}, {kKernelSlotSadHalfPelHV16x16, 16, true, true},
    {kKernelSlotSad16x8, 8, false, false},          {kKernelSlotSadHalfPelH16x8, 8, true, false},
    {kKernelSlotSadHalfPelV16x8, 8, false, true},   {kKernelSlotSadHalfPelHV16x8, 8, true, true},
};

// Calls f(name, version) for every version of every strided SAD.
template <typename F>
void ForEachSad(F f) {
  for (const StridedSad& s : kSads) {
    for (const KernelVersion& v : KernelVersionsOf(s.slot)) {
      // Both heights go through the same function type and get the same arguments; `rows` enters
      // only the expected values.
      f(s, std::string(CodecKernelSlotName(s.slot)) + " " + v.level, KernelVersionAs<Sad16x16Proc>(v));
    }
  }
}

TEST(MotionSearchVariants, EverySlotHasItsVariantsOnX86) {
#if defined(__x86_64__)
  // The other tests loop over these lists and would pass without checking anything if one were
  // empty, so the sizes are asserted here.
  for (const StridedSad& s : kSads) EXPECT_GE(KernelVersionsOf(s.slot).size(), 4u) << CodecKernelSlotName(s.slot);
  EXPECT_GE(KernelVersionsOf(kKernelSlotSad16x16Avg).size(), 2u);
#else
  GTEST_SKIP() << "no variants outside x86-64";
#endif
}

TEST(MotionSearchVariants, SadsOfEqualAndOppositeBlocks) {
  Window w;
  alignas(16) std::array<uint8_t, 256> block{};
  ForEachSad([&](const StridedSad& s, const std::string& name, Sad16x16Proc sad) {
    // Block and window equal: 0 (full-pel, and every phase on a flat picture).
    w.Fill(77);
    block.fill(77);
    EXPECT_EQ(sad(w.At(0, 0), block.data(), kStride, 16), 0) << name;
    // A block of 0 against 255: 255 per pixel, no overflow.
    w.Fill(255);
    block.fill(0);
    // 16 * 16 * 255 = 65280 and 16 * 8 * 255 = 32640. The larger sum exceeds a signed 16-bit
    // value, so an accumulator that saturates there would show.
    EXPECT_EQ(sad(w.At(0, 0), block.data(), kStride, 16), s.rows == 16 ? 65280 : 32640) << name;
  });
  // Random window copied into the block: the full-pel SADs give 0.
  w.Fill(0);
  // Neighbouring rows differ by 37 and neighbouring columns by 11, so a wrong stride or a shifted
  // read gives a non-zero sum.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) w.At(x, y)[0] = block[16 * y + x] = static_cast<uint8_t>(y * 37 + x * 11);
  for (int slot : {kKernelSlotSad16x16, kKernelSlotSad16x8}) {
    for (const KernelVersion& v : KernelVersionsOf(slot))
      EXPECT_EQ(KernelVersionAs<Sad16x16Proc>(v)(w.At(0, 0), block.data(), kStride, 16), 0) << v.level;
  }
}

TEST(MotionSearchVariants, HalfPelRoundingIsTwoStageAndHalfUp) {
  Window w;
  alignas(16) std::array<uint8_t, 256> block{};
  for (int slot : {kKernelSlotSadHalfPelHV16x16, kKernelSlotSadHalfPelHV16x8}) {
    for (const KernelVersion& v : KernelVersionsOf(slot)) {
      // Upper-left neighbour 1, the other three 0, block 0: only P(0, 0) sees the 1, and it counts 1.
      w.Fill(0);
      block.fill(0);
      // Averaging in two stages gives (1 + 0 + 1) >> 1 = 1, then (1 + 0 + 1) >> 1 = 1 again. A
      // single four-sample average, (1 + 0 + 0 + 0 + 2) >> 2, would give 0.
      w.At(-1, -1)[0] = 1;
      EXPECT_EQ(KernelVersionAs<Sad16x16Proc>(v)(w.At(0, 0), block.data(), kStride, 16), 1) << v.level;
    }
  }
  // Pairs (0, 1) give 1 and (254, 255) give 255 in every direction: columns or rows alternate.
  ForEachSad([&](const StridedSad& s, const std::string& name, Sad16x16Proc sad) {
    if (!s.readsLeft && !s.readsAbove) return;
    for (const auto& pair : {std::array<uint8_t, 3>{0, 1, 1}, std::array<uint8_t, 3>{254, 255, 255}}) {
      for (int32_t y = -1; y <= 16; ++y)
        for (int32_t x = -1; x <= 16; ++x) {
          // Phases that read left get alternating columns, including the diagonal one, whose
          // vertical average then joins equal samples and changes nothing. The vertical phase gets
          // alternating rows. Index -1 counts as odd, so the pairs at the edge are mixed too.
          const bool odd = s.readsLeft ? (x & 1) : (y & 1);
          w.At(x, y)[0] = odd ? pair[1] : pair[0];
        }
      block.fill(pair[2]);
      EXPECT_EQ(sad(w.At(0, 0), block.data(), kStride, 16), 0) << name << " pair " << int{pair[0]};
      block.fill(0);
      // The same prediction against a zero block proves its value: pair (0, 1) gives 256 over 16
      // rows and 128 over 8.
      EXPECT_EQ(sad(w.At(0, 0), block.data(), kStride, 16), 16 * s.rows * pair[2]) << name;
    }
  });
}

TEST(MotionSearchVariants, EachPhaseReadsOnlyItsNeighbours) {
  Window w;
  alignas(16) std::array<uint8_t, 256> block;
  for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < w.bytes.size(); ++i) {
    w.bytes.data()[i] = static_cast<uint8_t>(qmtest::Hash(static_cast<uint32_t>(i)));
  }
  ForEachSad([&](const StridedSad& s, const std::string& name, Sad16x16Proc sad) {
    const int32_t before = sad(w.At(0, 0), block.data(), kStride, 16);
    // Flips the top bit of one sample, reruns the SAD and restores the sample, so the probes stay
    // independent and `before` remains valid.
    const auto changes = [&](int32_t x, int32_t y) {
      uint8_t& b = w.At(x, y)[0];
      b ^= 0x80;
      const bool changed = sad(w.At(0, 0), block.data(), kStride, 16) != before;
      b ^= 0x80;
      return changed;
    };
    // Samples that feed a single prediction, so that two changes cannot cancel.
    EXPECT_EQ(changes(-1, s.rows - 1), s.readsLeft) << name << ": column -1";
    // In the vertical phase this sample feeds only P(15, 0). In the diagonal one it would also
    // feed P(16, 0), which lies outside the block.
    EXPECT_EQ(changes(15, -1), s.readsAbove) << name << ": row -1";
    // For the 8-row kernels this is row 8, so a kernel that runs on to 16 rows is caught.
    EXPECT_EQ(changes(5, s.rows), false) << name << ": row " << s.rows;
    EXPECT_EQ(changes(16, 3), false) << name << ": column 16";
    EXPECT_EQ(changes(-2, 3), false) << name << ": column -2";
    EXPECT_EQ(changes(5, -2), false) << name << ": row -2";
  });
}

TEST(MotionSearchVariants, AverageSadOfTwoPredictions) {
  alignas(16) std::array<uint8_t, 256> a, p, q;
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotSad16x16Avg)) {
    const auto sad = KernelVersionAs<Sad16x16AvgProc>(v);
    p.fill(0);
    q.fill(1);
    a.fill(1);
    EXPECT_EQ(sad(a.data(), p.data(), q.data()), 0) << v.level;  // avg(0, 1) = 1
    a.fill(0);
    EXPECT_EQ(sad(a.data(), p.data(), q.data()), 256) << v.level;
    for (int i = 0; i < 256; ++i) {
      p[i] = static_cast<uint8_t>(i * 31);
      q[i] = static_cast<uint8_t>(255 - i * 17);
      // The sum is formed in int, so it may pass 255: at i = 1, p = 31 and q = 238 give (31 + 238
      // + 1) >> 1 = 135.
      a[i] = static_cast<uint8_t>((p[i] + q[i] + 1) >> 1);
    }
    EXPECT_EQ(sad(a.data(), p.data(), q.data()), 0) << v.level;
    a.fill(0);
    p.fill(255);
    q.fill(255);
    EXPECT_EQ(sad(a.data(), p.data(), q.data()), 65280) << v.level;
  }
}

struct Prediction {
  int slot;
  bool readsLeft, readsAbove;
};
constexpr Prediction kPredictions[] = {
    {kKernelSlotCopy16x16, false, false},
    {kKernelSlotInterpHalfPelH16x16, true, false},
    {kKernelSlotInterpHalfPelV16x16, false, true},
    {kKernelSlotInterpHalfPelHV16x16, true, true},
};

TEST(MotionSearchVariants, PredictionsWriteTheirBlockOnlyAndReadOnlyTheirNeighbours) {
  Window w;
  // The i >> 7 term keeps rows four apart different; i * 29 alone repeats every 256 bytes, which
  // is four rows.
  for (size_t i = 0; i < w.bytes.size(); ++i) w.bytes.data()[i] = static_cast<uint8_t>(i * 29 + (i >> 7));
  constexpr int32_t kDs = 32;
  for (const Prediction& p : kPredictions) {
    for (const KernelVersion& v : KernelVersionsOf(p.slot)) {
      const auto predict = KernelVersionAs<McPhaseProc>(v);
      const std::string name = std::string(CodecKernelSlotName(p.slot)) + " " + v.level;
      // Each buffer holds 32 guard bytes, 16 rows spaced 32 bytes apart, and 32 more guard bytes.
      // Half of each row is a gap that must stay untouched.
      KernelBuffer out(16 * kDs + 64), again(16 * kDs + 64);
      std::memset(out.data(), 0xEE, out.size());
      predict(w.At(0, 0), out.data() + 32, kStride, kDs);
      // The bytes between the rows and around the block keep their value.
      for (size_t i = 0; i < out.size(); ++i) {
        // Signed, so that the leading guard bytes get negative offsets and count as outside the
        // block.
        const int64_t o = static_cast<int64_t>(i) - 32;
        const bool inBlock = o >= 0 && o < 16 * kDs && o % kDs < 16;
        if (!inBlock) {
          ASSERT_EQ(out.data()[i], 0xEE) << name << " offset " << o;
        }
      }
      // Compares the predicted bytes one by one instead of a sum, so changes cannot cancel and a
      // sample that feeds two predictions serves as well.
      const auto changes = [&](int32_t x, int32_t y) {
        uint8_t& b = w.At(x, y)[0];
        b ^= 0x80;
        predict(w.At(0, 0), again.data() + 32, kStride, kDs);
        b ^= 0x80;
        for (int32_t r = 0; r < 16; ++r)
          if (std::memcmp(again.data() + 32 + r * kDs, out.data() + 32 + r * kDs, 16) != 0) return true;
        return false;
      };
      EXPECT_EQ(changes(-1, 4), p.readsLeft) << name << ": column -1";
      EXPECT_EQ(changes(4, -1), p.readsAbove) << name << ": row -1";
      EXPECT_FALSE(changes(16, 4)) << name << ": column 16";
      EXPECT_FALSE(changes(4, 16)) << name << ": row 16";
    }
  }
  // Two-stage rounding and pairs.
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotInterpHalfPelHV16x16)) {
    w.Fill(0);
    w.At(-1, -1)[0] = 1;
    alignas(16) std::array<uint8_t, 256> out;
    KernelVersionAs<McPhaseProc>(v)(w.At(0, 0), out.data(), kStride, 16);
    EXPECT_EQ(out[0], 1) << v.level;
    // P(1, 0) reads columns 0 and 1 only, so the 1 at column -1 must not reach it.
    EXPECT_EQ(out[1], 0) << v.level;
  }
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotInterpHalfPelH16x16)) {
    // Each horizontal pair holds one 254 and one 255, and (254 + 255 + 1) >> 1 = 255. An average
    // that rounds down would give 254.
    for (int32_t y = -1; y <= 16; ++y)
      for (int32_t x = -1; x <= 16; ++x) w.At(x, y)[0] = (x & 1) ? 255 : 254;
    alignas(16) std::array<uint8_t, 256> out;
    KernelVersionAs<McPhaseProc>(v)(w.At(0, 0), out.data(), kStride, 16);
    for (uint8_t b : out) ASSERT_EQ(b, 255) << v.level;
  }
}

TEST(MotionSearchVariants, LoadsCopyTheMacroblockOrOneField) {
  KernelBuffer plane(32 * kStride);
  // Rows differ by 8 and the pattern repeats only after 32 rows, so no two rows of the plane are
  // alike and a load from the wrong row or field shows up.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < kStride; ++x) plane.data()[y * kStride + x] = static_cast<uint8_t>(y * 8 + x);
  const uint8_t* mb = plane.data() + 4 * kStride + 16;
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotLoad16x16)) {
    // 16 guard bytes in front and 48 behind; the bytes next to the copy on both sides are checked
    // below.
    KernelBuffer out(256 + 64);
    std::memset(out.data(), 0xEE, out.size());
    KernelVersionAs<Load16x16Proc>(v)(mb, out.data() + 16, kStride);
    for (int32_t y = 0; y < 16; ++y) {
      EXPECT_EQ(std::memcmp(out.data() + 16 + 16 * y, mb + y * kStride, 16), 0) << v.level << " row " << y;
    }
    EXPECT_EQ(out.data()[15], 0xEE) << v.level;
    EXPECT_EQ(out.data()[16 + 256], 0xEE) << v.level << ": exactly 256 bytes";
  }
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotLoad16xN)) {
    for (int32_t first = 0; first < 2; ++first) {
      KernelBuffer out(128 + 64);
      // With the doubled stride, output row y comes from macroblock row 2 * y + first: row 3 of
      // field 1 is row 7, and its last row is 15.
      std::memset(out.data(), 0xEE, out.size());
      // Twice the stride: rows 0, 2, ..., 14 from the macroblock, 1, 3, ..., 15 from one row lower.
      KernelVersionAs<Load16x16Proc>(v)(mb + first * kStride, out.data() + 16, 2 * kStride);
      for (int32_t y = 0; y < 8; ++y) {
        EXPECT_EQ(std::memcmp(out.data() + 16 + 16 * y, mb + (2 * y + first) * kStride, 16), 0)
            << v.level << " field " << first << " row " << y;
      }
      EXPECT_EQ(out.data()[15], 0xEE) << v.level;
      EXPECT_EQ(out.data()[16 + 128], 0xEE) << v.level << ": exactly 128 bytes";
    }
  }
}

}  // namespace
