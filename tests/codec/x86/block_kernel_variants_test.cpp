// Known answers of the small-block kernels, in every version this processor can run (plain and each
// variant): extreme SADs, two-stage and chroma rounding, the mean matching's rounding and wrapping,
// the interlace test, the overlapped blends on equal predictions, the residual clipping, the intra DC,
// exact byte counts of the fill and the dword copy, and round trips through the work blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/kernel_check.h"

namespace {

// Calls f(name, version) for every version of the slot.
template <typename Proc, typename F>
void ForEachVersion(int slot, F f) {
  // The caller names Proc and the slot separately, so the two must describe the same kernel
  // signature; nothing here ties them together. The name passed to f joins the slot's name and the
  // version's level, so that a failed expectation tells which version went wrong.
  for (const KernelVersion& v : KernelVersionsOf(slot)) {
    f(std::string(CodecKernelSlotName(slot)) + " " + v.level, KernelVersionAs<Proc>(v));
  }
}

// A plane of `stride`-byte rows with room above and to the left of the block at (16, 2).
struct Plane {
  // The buffer holds 24 rows and the block starts two rows down, so rows -2 to 21 can be
  // addressed. The parameter hides the member of the same name, and both initialisers read the
  // parameter.
  explicit Plane(int32_t stride, uint8_t fill = 0) : stride(stride), bytes(static_cast<size_t>(stride * 24)) {
    std::memset(bytes.data(), fill, bytes.size());
  }
  // The 16 bytes before column 0 are counted in bytes, not within a row. With a stride of 16 the
  // block starts at byte 2 * 16 + 16 = 48, the start of a later row, and with a stride of 8 at
  // byte 32. x = -1 and y = -1 therefore stay inside the buffer at every stride used here.
  uint8_t* At(int32_t x, int32_t y) { return bytes.data() + (y + 2) * stride + 16 + x; }
  int32_t stride;
  KernelBuffer bytes;
};

// The other tests loop over whatever versions are listed, so a variant that dropped out of the
// list would go unnoticed there. These minimum counts catch that. They include the plain version,
// so a minimum of 2 asks for one variant beside it.
TEST(BlockKernelVariants, EverySlotHasItsVariantsOnX86) {
#if defined(__x86_64__)
  for (int slot : {kKernelSlotSad4x4, kKernelSlotSad8x8, kKernelSlotSadHalfPelHV8x8, kKernelSlotMcHalfPelH8x8,
                   kKernelSlotPredHalfPelV8}) {
    EXPECT_GE(KernelVersionsOf(slot).size(), 3u) << CodecKernelSlotName(slot);
  }
  EXPECT_GE(KernelVersionsOf(kKernelSlotSad8x8Packed).size(), 4u);
  EXPECT_GE(KernelVersionsOf(kKernelSlotMatchMean256).size(), 3u);
  EXPECT_GE(KernelVersionsOf(kKernelSlotAddResidualClip8x8).size(), 3u);
  EXPECT_GE(KernelVersionsOf(kKernelSlotCopyDwords).size(), 3u);
  for (int slot : {kKernelSlotInterlaceTest16x16, kKernelSlotBlendOverlapped8x8, kKernelSlotBlendOverlapped4x4,
                   kKernelSlotMcHalfPelH4x4, kKernelSlotFillBytes, kKernelSlotGatherMacroblock6}) {
    EXPECT_GE(KernelVersionsOf(slot).size(), 2u) << CodecKernelSlotName(slot);
  }
#else
  GTEST_SKIP() << "no variants outside x86-64";
#endif
}

// The largest possible difference in every sample: 16 * 255 = 4080 for the 4x4 block and 64 * 255
// = 16320 for 8x8. A sum kept in too few bits would show here.
TEST(BlockKernelVariants, SadsOfOppositeBlocks) {
  alignas(16) std::array<uint8_t, 64> zero{}, full{};
  full.fill(255);
  ForEachVersion<Sad4x4Proc>(kKernelSlotSad4x4, [&](const std::string& n, Sad4x4Proc f) {
    EXPECT_EQ(f(zero.data(), full.data()), 4080) << n;
    EXPECT_EQ(f(full.data(), full.data()), 0) << n;
  });
  ForEachVersion<Sad8x8PackedProc>(kKernelSlotSad8x8Packed, [&](const std::string& n, Sad8x8PackedProc f) {
    EXPECT_EQ(f(zero.data(), full.data()), 16320) << n;
  });
  // All four slots can share one answer because the whole plane is 255, including the row above
  // and the column to the left that half-sample averaging reads. The average of equal samples is
  // again 255, which leaves 64 * 255 against the zero block.
  for (int slot :
       {kKernelSlotSad8x8, kKernelSlotSadHalfPelH8x8, kKernelSlotSadHalfPelV8x8, kKernelSlotSadHalfPelHV8x8}) {
    ForEachVersion<Sad8x8Proc>(slot, [&](const std::string& n, Sad8x8Proc f) {
      Plane p(24, 255);
      EXPECT_EQ(f(p.At(0, 0), zero.data(), 24, 8), 16320) << n;
    });
  }
}

// No fixed answer is written down here; the versions are only held against each other. Both blocks
// lie in planes with a stride of 24, unlike the packed second block of the test above.
TEST(BlockKernelVariants, Sad8x8AtAStrideOf24IsTheSameInEveryVersion) {
  Plane p(24), q(24);
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    p.bytes.data()[i] = static_cast<uint8_t>(i * 37 + 11);
    q.bytes.data()[i] = static_cast<uint8_t>(i * 91 + 5);
  }
  // A SAD cannot be negative, so -1 marks that no version has run yet. The first version sets the
  // reference and the later ones must match it.
  int32_t first = -1;
  ForEachVersion<Sad8x8Proc>(kKernelSlotSad8x8, [&](const std::string& n, Sad8x8Proc f) {
    const int32_t sad = f(p.At(0, 0), q.At(0, 0), 24, 24);
    if (first < 0) first = sad;
    EXPECT_EQ(sad, first) << n;
  });
}

TEST(BlockKernelVariants, HalfPelSadAndPredictionRoundInTwoStages) {
  // 0, 0 in the row above; 0, 1 in the sample's own row: avg(avg(0,0), avg(0,1)) = avg(0, 1) = 1.
  Plane p(16);
  *p.At(0, 0) = 1;
  // Only cur[0] stays 0 while its prediction is 1, so the expected SAD is exactly 1. A single
  // rounding of the four-sample sum, (0 + 0 + 0 + 1 + 2) >> 2 = 0, would predict 0 everywhere and
  // give 3 instead, from the three ones set below.
  alignas(16) std::array<uint8_t, 64> cur{};
  cur[1] = cur[8] = cur[9] = 1;  // the three other predictions the sample feeds are 1 too
  ForEachVersion<Sad8x8Proc>(kKernelSlotSadHalfPelHV8x8, [&](const std::string& n, Sad8x8Proc f) {
    EXPECT_EQ(f(p.At(0, 0), cur.data(), 16, 8), 1) << n;
  });
  // The same plane goes through the prediction kernel. The output stride is 8, so out[8] is the
  // first sample of the second row.
  ForEachVersion<McCopy8x8Proc>(kKernelSlotMcHalfPelHV8x8, [&](const std::string& n, McCopy8x8Proc f) {
    alignas(16) std::array<uint8_t, 64> out{};
    f(p.At(0, 0), out.data(), 16, 8);
    EXPECT_EQ(out[0], 1) << n;
    EXPECT_EQ(out[1], 1) << n;  // avg(avg(0, 0), avg(1, 0))
    EXPECT_EQ(out[8], 1) << n;  // the row below: avg(avg(0, 1), avg(0, 0))
  });
}

// A mean ending in one half goes down below 128 and up above it: (0 + 255) / 2 = 127.5 gives 127,
// while (2 + 255) / 2 = 128.5 gives 129. The pair 1 and 255 has the exact mean 128 and needs no
// rounding.
TEST(BlockKernelVariants, ChromaHalfPelRoundsAwayFrom128) {
  struct Case {
    int slot;
    // The length must suit the slot, as the code below indexes two entries for H and V and four
    // for HV without checking.
    std::vector<uint8_t> samples;  // H and V: pair; HV: above-left, above, left, own
    uint8_t want;
  };
  // The HV case 0, 0, 0, 3 tells one rounding of the whole sum from two rounded stages. 3 / 4 =
  // 0.75 gives 1, whereas the pair rule applied twice would turn 1.5 into 1 and then 0.5 into 0.
  const Case cases[] = {
      {kKernelSlotMcHalfPelH4x4, {0, 255}, 127},           {kKernelSlotMcHalfPelH4x4, {1, 255}, 128},
      {kKernelSlotMcHalfPelH4x4, {2, 255}, 129},           {kKernelSlotMcHalfPelV4x4, {0, 255}, 127},
      {kKernelSlotMcHalfPelV4x4, {2, 255}, 129},           {kKernelSlotMcHalfPelHV4x4, {0, 0, 0, 3}, 1},
      {kKernelSlotMcHalfPelHV4x4, {255, 255, 255, 254}, 255},
  };
  for (const Case& c : cases) {
    ForEachVersion<McCopy8x8Proc>(c.slot, [&](const std::string& n, McCopy8x8Proc f) {
      // With a stride of 8, s[-8] is the sample above, s[-1] the one to the left and s[-9] the one
      // above-left. The lowest index lands on byte 23 of the plane, still inside it.
      Plane p(8);
      uint8_t* s = p.At(0, 0);
      if (c.slot == kKernelSlotMcHalfPelH4x4) s[-1] = c.samples[0], s[0] = c.samples[1];
      if (c.slot == kKernelSlotMcHalfPelV4x4) s[-8] = c.samples[0], s[0] = c.samples[1];
      if (c.slot == kKernelSlotMcHalfPelHV4x4)
        s[-9] = c.samples[0], s[-8] = c.samples[1], s[-1] = c.samples[2], s[0] = c.samples[3];
      // The 4x4 result is packed at a stride of 4. Only out[0] is checked, because the other
      // outputs mix in plane samples that the case does not set.
      std::array<uint8_t, 16> out{};
      f(s, out.data(), 8, 4);
      EXPECT_EQ(out[0], c.want) << n;
    });
  }
}

// With S the sum of a - b over 256 bytes, the expected changes follow m = floor((S + 128) / 256),
// and each byte of a loses m. S = 128 gives m = 1, and S = 384 gives m = 2. S = -129 gives
// floor(-1 / 256) = -1, so the bytes gain 1; a division that truncates towards zero would give 0
// there.
TEST(BlockKernelVariants, MatchMeanRoundsHalfUpAndWraps) {
  struct Case {
    int32_t sum;
    int32_t change;  // what every byte gains
  };
  for (const Case c : {Case{-128, 0}, Case{128, -1}, Case{-129, 1}, Case{127, 0}, Case{384, -2}}) {
    ForEachVersion<MatchMean256Proc>(kKernelSlotMatchMean256, [&](const std::string& n, MatchMean256Proc f) {
      alignas(16) std::array<uint8_t, 256> a, b;
      b.fill(100);
      a.fill(100);
      // Spread the sum over the bytes, at most 1 per byte... then the rest onto byte 0.
      int32_t left = c.sum;
      // Bytes 1 to 255 can take at most 255 of the sum. For S = 384 the remaining 129 goes to byte
      // 0, which becomes 229, so no input byte wraps while the case is being built.
      for (int i = 1; i < 256 && left != 0; ++i) {
        const int32_t step = left > 0 ? 1 : -1;
        a[i] = static_cast<uint8_t>(a[i] + step);
        left -= step;
      }
      a[0] = static_cast<uint8_t>(a[0] + left);
      // The kernel changes its second argument in place, so the input has to be saved before the
      // call.
      const std::array<uint8_t, 256> before = a;
      f(b.data(), a.data());
      for (int i = 0; i < 256; ++i) ASSERT_EQ(a[i], static_cast<uint8_t>(before[i] + c.change)) << n << " S " << c.sum;
    });
  }
  // A byte of 0 with m = 1 wraps to 255.
  ForEachVersion<MatchMean256Proc>(kKernelSlotMatchMean256, [&](const std::string& n, MatchMean256Proc f) {
    alignas(16) std::array<uint8_t, 256> a, b;
    a.fill(2);
    b.fill(1);
    // Byte 0 contributes no difference and the other 255 contribute 1 each. (255 + 128) / 256
    // gives m = 1, so byte 0 becomes 0 - 1 = 255 modulo 256. A saturating subtraction would leave
    // it at 0.
    a[0] = 0;
    b[0] = 0;  // S = 255: m = 1
    f(b.data(), a.data());
    EXPECT_EQ(a[0], 255) << n;
    EXPECT_EQ(a[1], 1) << n;
  });
}

TEST(BlockKernelVariants, InterlaceTest) {
  ForEachVersion<InterlaceTest16x16Proc>(kKernelSlotInterlaceTest16x16,
                                         [&](const std::string& n, InterlaceTest16x16Proc f) {
                                           alignas(16) std::array<uint8_t, 256> block{};
                                           // A flat block has no differences between any rows, so
                                           // neither arrangement is better and the tie must return
                                           // 0.
                                           EXPECT_EQ(f(block.data()), 0) << n << " flat";
                                           // Odd rows become 255 and even rows stay 0:
                                           // neighbouring rows now differ by 255 in each column,
                                           // while rows two apart are identical.
                                           for (int r = 1; r < 16; r += 2) std::memset(block.data() + 16 * r, 255, 16);
                                           EXPECT_EQ(f(block.data()), 1) << n << " fields";
                                         });
}

TEST(BlockKernelVariants, BlendsOfEqualPredictionsKeepTheValue) {
  for (int slot : {kKernelSlotBlendOverlapped8x8, kKernelSlotBlendOverlapped4x4}) {
    ForEachVersion<BlendOverlapped8x8Proc>(slot, [&](const std::string& n, BlendOverlapped8x8Proc f) {
      // Five equal predictions must come out unchanged for every byte value, which fails if the
      // weights do not add up to the divisor or if the rounding shifts a value.
      for (int v = 0; v < 256; ++v) {
        std::array<uint8_t, 64> in, out{};
        in.fill(static_cast<uint8_t>(v));
        f(in.data(), in.data(), in.data(), in.data(), in.data(), out.data());
        // The 4x4 blend shares the 8x8 function type, but only its 16 output samples are compared.
        const int n2 = slot == kKernelSlotBlendOverlapped8x8 ? 64 : 16;
        for (int i = 0; i < n2; ++i) ASSERT_EQ(out[i], v) << n << " at " << i;
      }
    });
  }
}

TEST(BlockKernelVariants, ResidualAdditionClips) {
  ForEachVersion<AddResidualClip8x8Proc>(kKernelSlotAddResidualClip8x8,
                                         [&](const std::string& n, AddResidualClip8x8Proc f) {
                                           Plane p(16, 250);
                                           *p.At(1, 0) = 3;
                                           *p.At(2, 0) = 100;
                                           *p.At(3, 0) = 100;
                                           // Samples 0 to 3 start at 250, 3, 100 and 100, so the
                                           // sums are 260, -7, 2100 and -1900, and each must clip
                                           // to 0 or 255. Saturating 2000 to a signed byte before
                                           // the addition would give 100 + 127 = 227 instead of
                                           // 255. Sample 4 has a zero residual and must stay at
                                           // 250.
                                           alignas(16) std::array<int16_t, 64> residual{};
                                           residual[0] = 10;
                                           residual[1] = -10;
                                           residual[2] = 2000;
                                           residual[3] = -2000;
                                           f(residual.data(), p.At(0, 0), 16);
                                           EXPECT_EQ(*p.At(0, 0), 255) << n;
                                           EXPECT_EQ(*p.At(1, 0), 0) << n;
                                           EXPECT_EQ(*p.At(2, 0), 255) << n;
                                           EXPECT_EQ(*p.At(3, 0), 0) << n;
                                           EXPECT_EQ(*p.At(4, 0), 250) << n;
                                         });
  ForEachVersion<AddResidualClipPairProc>(kKernelSlotAddResidualClipPair,
                                          [&](const std::string& n, AddResidualClipPairProc f) {
                                            Plane a(16, 50), b(16, 60);
                                            alignas(16) std::array<int16_t, 64> residual;
                                            // Even residual rows hold 1 and odd rows hold 2. The
                                            // expected 51 in a and 62 in b show that the even rows
                                            // go to the first plane and the odd rows to the
                                            // second, four rows each.
                                            for (int i = 0; i < 64; ++i) residual[i] = ((i / 8) % 2 == 0) ? 1 : 2;
                                            f(residual.data(), a.At(0, 0), b.At(0, 0), 16);
                                            for (int r = 0; r < 4; ++r) {
                                              for (int c = 0; c < 8; ++c) {
                                                ASSERT_EQ(*a.At(c, r), 51) << n;
                                                ASSERT_EQ(*b.At(c, r), 62) << n;
                                              }
                                            }
                                            // The fifth row of the first plane lies below its
                                            // share of the residual and must keep its value.
                                            EXPECT_EQ(*a.At(0, 4), 50) << n;
                                          });
}

TEST(BlockKernelVariants, IntraDc) {
  ForEachVersion<IntraDcValueProc>(kKernelSlotIntraDcValue, [&](const std::string& n, IntraDcValueProc f) {
    alignas(16) std::array<int16_t, 64> src, dst;
    src.fill(100);
    // The block's mean is 100, yet the expected DC is 97. dst receives src minus the returned
    // value, hence 100 - 97 = 3.
    EXPECT_EQ(f(src.data(), dst.data(), 0), 97) << n;
    EXPECT_EQ(dst[63], 3) << n;
    // With a third argument of 1 the result is 128 for the same block, and the differences become
    // 100 - 128 = -28, so dst has to be signed.
    EXPECT_EQ(f(src.data(), dst.data(), 1), 128) << n;
    EXPECT_EQ(dst[0], -28) << n;
  });
}

TEST(BlockKernelVariants, FillAndCopyWriteExactlyTheirCount) {
  ForEachVersion<FillBytesProc>(kKernelSlotFillBytes, [&](const std::string& n, FillBytesProc f) {
    for (int32_t count : {0, 1, 7, 8, 13}) {
      std::array<uint8_t, 32> bytes;
      bytes.fill(9);
      // The fill starts at an odd address and must use only the low byte of 0x1FF, which is 255.
      // The 9s before and after the range reveal a write outside it; a count of 0 must leave all
      // 32 bytes alone.
      f(bytes.data() + 3, 0x1FF, count);
      for (int i = 0; i < 32; ++i) ASSERT_EQ(bytes[i], i >= 3 && i < 3 + count ? 255 : 9) << n << " count " << count;
    }
  });
  ForEachVersion<CopyDwordsProc>(kKernelSlotCopyDwords, [&](const std::string& n, CopyDwordsProc f) {
    for (int32_t count : {8, 12, 68}) {
      for (int32_t offset : {0, 5}) {
        alignas(16) std::array<uint8_t, 96> src, dst;
        // The source holds 1 to 96 and never 0, so a copied byte always differs from the cleared
        // destination. The furthest byte copied is 5 + 68 - 1 = 72, which leaves room behind it to
        // detect an overrun.
        for (int i = 0; i < 96; ++i) src[i] = static_cast<uint8_t>(i + 1);
        dst.fill(0);
        f(src.data() + offset, dst.data() + offset, count);
        for (int i = 0; i < 96; ++i) {
          ASSERT_EQ(dst[i], i >= offset && i < offset + count ? src[i] : 0) << n << " count " << count;
        }
      }
    }
    // Counts that are not a positive multiple of 4 copy nothing in any version.
    for (int32_t count : {0, -4, 6}) {
      // The first eight source bytes are nonzero, so a version that rounded 6 down to 4 and copied
      // one dword would change dst.
      std::array<uint8_t, 16> src{1, 2, 3, 4, 5, 6, 7, 8}, dst{};
      f(src.data(), dst.data(), count);
      EXPECT_EQ(dst, (std::array<uint8_t, 16>{})) << n << " count " << count;
    }
  });
}

// Each load version is paired with each store version, so all of them have to agree on the layout
// of the work block, not just each with its own partner.
TEST(BlockKernelVariants, WorkBlockRoundTripsLeaveThePlanes) {
  for (const KernelVersion& load : KernelVersionsOf(kKernelSlotLoadBlock10x10)) {
    for (const KernelVersion& store : KernelVersionsOf(kKernelSlotCopyFromWork)) {
      Plane p(24);
      for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes.data()[i] = static_cast<uint8_t>(i * 13);
      const std::vector<uint8_t> before(p.bytes.data(), p.bytes.data() + p.bytes.size());
      std::array<uint8_t, 100> work{};
      KernelVersionAs<LoadBlock10x10Proc>(load)(p.At(0, 0), work.data(), 24);
      // Clearing the first row makes the store do real work; without it, a store that wrote
      // nothing would pass. The comparison covers the whole plane, not only the 8x8 block.
      std::memset(p.At(0, 0), 0, 8);
      KernelVersionAs<CopyFromWorkProc>(store)(work.data(), p.At(0, 0), 24);
      EXPECT_EQ(std::vector<uint8_t>(p.bytes.data(), p.bytes.data() + p.bytes.size()), before)
          << load.level << " / " << store.level;
    }
  }
  for (const KernelVersion& gather : KernelVersionsOf(kKernelSlotGatherMacroblock6)) {
    for (const KernelVersion& scatter : KernelVersionsOf(kKernelSlotScatterMacroblock6)) {
      Plane y(48), u(24), v(24);
      for (Plane* p : {&y, &u, &v}) {
        for (size_t i = 0; i < p->bytes.size(); ++i) p->bytes.data()[i] = static_cast<uint8_t>(i * 7 + p->stride);
      }
      const std::vector<uint8_t> before(y.bytes.data(), y.bytes.data() + y.bytes.size());
      const std::vector<uint8_t> beforeU(u.bytes.data(), u.bytes.data() + u.bytes.size());
      // Six work blocks of 100 bytes each lie back to back, which the offsets 0 to 500 below
      // address.
      std::array<uint8_t, 600> w{};
      // One stride is passed for all three planes: 48 is the luma stride, and the chroma planes
      // are laid out at half of it, 24.
      KernelVersionAs<GatherMacroblock6Proc>(gather)(y.At(0, 0), u.At(0, 0), v.At(0, 0), w.data(), w.data() + 100,
                                                     w.data() + 200, w.data() + 300, w.data() + 400, w.data() + 500,
                                                     48);
      // Row 5 is wiped across the full 16 luma columns, and likewise across 8 columns of u, so the
      // scatter must bring those samples back from the work blocks.
      std::memset(y.At(0, 5), 0, 16);
      std::memset(u.At(0, 5), 0, 8);
      KernelVersionAs<ScatterMacroblock6Proc>(scatter)(w.data(), w.data() + 100, w.data() + 200, w.data() + 300,
                                                       w.data() + 400, w.data() + 500, y.At(0, 0), u.At(0, 0),
                                                       v.At(0, 0), 48);
      EXPECT_EQ(std::vector<uint8_t>(y.bytes.data(), y.bytes.data() + y.bytes.size()), before)
          << gather.level << " / " << scatter.level;
      EXPECT_EQ(std::vector<uint8_t>(u.bytes.data(), u.bytes.data() + u.bytes.size()), beforeU)
          << gather.level << " / " << scatter.level;
    }
  }
}

}  // namespace
