// Known answers of the transform, quantisation and coefficient-block kernels, in every version this
// processor can run (plain and each variant), and the DC probe at every simulated processor level.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/common/test_access.h"
#include "core/cpu_detect.h"
#include "tests/support/kernel_check.h"

namespace {

using Block = std::array<int16_t, 64>;

// Calls f(name, proc) for every version of the slot.
template <typename Proc, typename F>
void ForEachVersion(int slot, F f) {
  // An empty list would run nothing and let the calling test pass without a check; on x86-64,
  // EverySlotHasAVariantOnX86 rules that out for the slots tested here. An ASSERT that fails
  // inside f leaves only that call of f, so the loop still goes on to the next version, and the
  // name passed in tells the failures apart.
  for (const KernelVersion& v : KernelVersionsOf(slot)) {
    f(std::string(CodecKernelSlotName(slot)) + " " + v.level, KernelVersionAs<Proc>(v));
  }
}

Block Flat(int16_t v) {
  Block b;
  b.fill(v);
  return b;
}

TEST(TransformVariants, EverySlotHasAVariantOnX86) {
#if defined(__x86_64__)
  for (int slot : {kKernelSlotFdct8x8, kKernelSlotIdct8x8, kKernelSlotIdct8x8Sparse, kKernelSlotIdct8x8Unweighted,
                   kKernelSlotClipStore8x8, kKernelSlotQuantizeBlock, kKernelSlotOrCoefficientMask64,
                   kKernelSlotBlockActivity64, kKernelSlotBlockSumSquares64, kKernelSlotReorderCoeff64,
                   kKernelSlotSubtractPixels8x8, kKernelSlotCopy64Shorts, kKernelSlotDeadZoneThreshold,
                   kKernelSlotLoadPixelsToShorts8x8, kKernelSlotClearBlock64, kKernelSlotClipShorts64,
                   kKernelSlotMeanCompensatedDistance64, kKernelSlotSpatialDenoise, kKernelSlotPsnr,
                   kKernelSlotFieldSplit, kKernelSlotFieldMerge, kKernelSlotRowPairDifference,
                   kKernelSlotRowPairDifferenceInterleave}) {
    // At least two versions means the plain one and one variant. EXPECT rather than ASSERT lets a
    // single run name each slot that falls short.
    EXPECT_GE(KernelVersionsOf(slot).size(), 2u) << CodecKernelSlotName(slot);
  }
#else
  GTEST_SKIP() << "no variants outside x86-64";
#endif
}

TEST(TransformVariants, ForwardTransformOfFlatBlocks) {
  struct Case {
    int16_t value, dc;
  };
  ForEachVersion<Fdct8x8Proc>(kKernelSlotFdct8x8, [](const std::string& name, Fdct8x8Proc fdct) {
    // A flat block of v has a DC of 8 * v (64 samples summed, divided by 8): 128 gives 1024 and
    // -255 gives -2040. With no variation in the block, the other 63 coefficients must be exactly
    // 0, not merely small.
    for (const Case c : {Case{128, 1024}, Case{255, 2040}, Case{-255, -2040}, Case{0, 0}}) {
      // The output starts at 77, which no case expects, so a coefficient the kernel fails to write
      // shows up as an error.
      alignas(16) Block in = Flat(c.value), out = Flat(77);
      fdct(in.data(), out.data());
      EXPECT_EQ(out[0], c.dc) << name << " flat " << c.value;
      for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], 0) << name << " flat " << c.value << " index " << i;
      EXPECT_EQ(in, Flat(c.value)) << name;
    }
  });
}

TEST(TransformVariants, DcProbeIs1024AtEveryLevel) {
  const uint32_t none[kCpuCapabilityWords] = {};
  // With no capability bits set, only the plain kernels can be chosen. The expected 1024 is the DC
  // that a flat block of 128 gives in the test above.
  CodecReinstallKernelsForTest(none, gCodecKernelVariants);
  EXPECT_EQ(gDcProbe.load(), 1024) << "plain";
  for (int level = 0; level < kKernelLevelCount; ++level) {
    // Levels this processor lacks are passed over, since installing one could select instructions
    // it cannot execute.
    if (!HostHasKernelLevel(level)) continue;
    uint32_t words[kCpuCapabilityWords];
    KernelLevelCapability(level, words);
    CodecReinstallKernelsForTest(words, gCodecKernelVariants);
    EXPECT_EQ(gDcProbe.load(), 1024) << KernelLevelName(level);
  }
  // The installed kernels outlive this test, so those that suit the real processor are put back
  // for whatever runs next. The checks above are EXPECTs for the same reason: an ASSERT would
  // return early and leave a simulated level installed. The capture keeps anything DetectCpu
  // prints out of the test output.
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
  CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
}

TEST(TransformVariants, InverseTransformsOfZeroAndDcBlocks) {
  for (int slot : {kKernelSlotIdct8x8, kKernelSlotIdct8x8Sparse, kKernelSlotIdct8x8Unweighted}) {
    // One function type serves all three slots, so this test relies on the full, sparse and
    // unweighted inverses sharing a signature.
    ForEachVersion<Idct8x8Proc>(slot, [](const std::string& name, Idct8x8Proc idct) {
      alignas(16) Block zero = Flat(0), out = Flat(99);
      idct(zero.data(), out.data());
      EXPECT_EQ(out, Flat(0)) << name << ": all-zero block";
      EXPECT_EQ(zero, Flat(0)) << name;
      alignas(16) Block dc = Flat(0);
      // This is the forward scale run backwards: a lone DC of 64 spreads as 64 / 8 = 8 over every
      // sample.
      dc[0] = 64;
      idct(dc.data(), out.data());
      EXPECT_EQ(out, Flat(8)) << name << ": in[0] = 64";
      EXPECT_EQ(dc[0], 64) << name;
    });
  }
}

TEST(TransformVariants, SparseInverseEqualsTheFullOneOnItsContract) {
  // These are the first ten positions of the zigzag scan, which are exactly the places where row +
  // column is at most 3. The sparse inverse is only compared on blocks whose other 54 coefficients
  // are zero.
  constexpr int kFirstTen[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  const std::vector<KernelVersion> full = KernelVersionsOf(kKernelSlotIdct8x8);
  std::mt19937 rng(5);
  ForEachVersion<Idct8x8SparseProc>(kKernelSlotIdct8x8Sparse, [&](const std::string& name, Idct8x8SparseProc sparse) {
    for (int n = 0; n < 500; ++n) {
      alignas(16) Block in = Flat(0), want, got;
      // The remainder is 0 to 4000, so coefficients run from -2000 to 2000. The generator is
      // shared by all versions and never reseeded, so each sparse version sees different blocks,
      // yet a run on the same set of versions repeats exactly.
      for (int p : kFirstTen) in[p] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
      // The reference rotates through the full inverses block by block. Equality is exact, so this
      // also demands that the full versions agree with one another to the bit; a variant that
      // rounds differently fails here.
      KernelVersionAs<Idct8x8Proc>(full[n % full.size()])(in.data(), want.data());
      sparse(in.data(), got.data());
      ASSERT_EQ(got, want) << name << " block " << n;
    }
  });
}

TEST(TransformVariants, ForwardThenUnweightedInverseReturnsTheSamplesWithinOne) {
  const std::vector<KernelVersion> forward = KernelVersionsOf(kKernelSlotFdct8x8);
  std::mt19937 rng(9);
  ForEachVersion<Idct8x8UnweightedProc>(kKernelSlotIdct8x8Unweighted, [&](const std::string& name, Idct8x8UnweightedProc idct) {
    // Every forward version is paired with every unweighted inverse, because a program may end up
    // with any mix of them. Both directions round to integers, hence the tolerance of one instead
    // of equality.
    for (const KernelVersion& f : forward) {
      for (int n = 0; n < 200; ++n) {
        alignas(16) Block in, coeffs, out;
        // Even blocks hold pixel-like samples from 0 to 255, odd blocks hold difference-like
        // samples from -255 to 255.
        for (int16_t& v : in) v = static_cast<int16_t>(n % 2 == 0 ? rng() % 256 : static_cast<int>(rng() % 511) - 255);
        KernelVersionAs<Fdct8x8Proc>(f)(in.data(), coeffs.data());
        idct(coeffs.data(), out.data());
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(out[i], in[i], 1) << name << " after " << f.level << ", block " << n;
      }
    }
  });
}

TEST(TransformVariants, ClipStoreClampsAndWritesOnlyItsWindow) {
  ForEachVersion<ClipStore8x8Proc>(kKernelSlotClipStore8x8, [](const std::string& name, ClipStore8x8Proc clip) {
    constexpr int32_t kStride = 24;
    for (int start : {-512, 255}) {
      alignas(16) Block in;
      // Each pass stays on one side of the range, so a single expected value covers the whole
      // window. From -512 in steps of 8 the values reach -16 and all clamp to 0; from 255 in steps
      // of 6 they reach 627 and all give 255. The last entry is then set to 0 or 639, which keeps
      // to the same side.
      for (int i = 0; i < 64; ++i) in[i] = static_cast<int16_t>(start + (start < 0 ? i * 8 : i * 6));
      in[63] = static_cast<int16_t>(start < 0 ? 0 : 639);
      std::array<uint8_t, 12 * kStride> plane;
      plane.fill(0x5A);
      // The window begins at row 2, column 4, leaving guard bytes on all four sides. Their 0x5A is
      // neither 0 nor 255, so a stray write cannot pass unnoticed.
      uint8_t* dst = plane.data() + 2 * kStride + 4;
      clip(in.data(), dst, kStride);
      for (int i = 0; i < static_cast<int>(plane.size()); ++i) {
        const int offset = i - (2 * kStride + 4);
        // The test for a negative offset is needed because C++ division truncates toward zero.
        // Byte 48 (row 2, column 0) has offset -4, and -4 / 24 is 0 while -4 % 24 is -4, so the
        // other two conditions alone would count it as inside.
        const bool inside = offset >= 0 && offset / kStride < 8 && offset % kStride < 8;
        const uint8_t want = !inside ? 0x5A : (start < 0 ? 0 : 255);
        ASSERT_EQ(plane[i], want) << name << " from " << start << ", byte " << i;
      }
    }
  });
}

TEST(TransformVariants, QuantiserLevelsWithStep40) {
  alignas(16) std::array<int16_t, 64> steps, reciprocals;
  steps.fill(40);
  // The reciprocal is truncated: 65536 / 40 = 1638.4 is stored as 1638. It has to be rebuilt
  // whenever the step changes, as the kernel receives both tables.
  reciprocals.fill(static_cast<int16_t>(65536 / 40));
  struct Case {
    int16_t coefficient;
    uint16_t level;
  };
  ForEachVersion<QuantizeBlockProc>(kKernelSlotQuantizeBlock, [&](const std::string& name, QuantizeBlockProc quantize) {
    // The levels correspond to 8 * |c| / 40, so 1000 gives 200 (0x00C8). The rounding is not to
    // nearest: 4 gives 0.8 and becomes 1, but 3 gives 0.6 and stays 0. Levels are sign and
    // magnitude with the sign in bit 15, so -1000 is 0x80C8 and not the two's complement of 200.
    for (const Case c : {Case{3, 0}, Case{4, 0x0001}, Case{-4, 0x8001}, Case{1000, 0x00C8}, Case{-1000, 0x80C8}}) {
      alignas(16) Block in = Flat(0), out = Flat(-1);
      // A nonzero DC is present in each case, yet the result must still be 0 when the coefficient
      // at 37 quantises to 0: the return value reports AC levels only. The DC output itself is not
      // compared.
      in[0] = 500;
      in[37] = c.coefficient;
      const int32_t any = quantize(in.data(), out.data(), steps.data(), reciprocals.data());
      EXPECT_EQ(static_cast<uint16_t>(out[37]), c.level) << name << " coefficient " << c.coefficient;
      EXPECT_EQ(any, c.level != 0 ? 1 : 0) << name << " coefficient " << c.coefficient;
      for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], i == 37 ? out[37] : 0) << name << " index " << i;
    }
    alignas(16) Block zero = Flat(0), dcOnly = Flat(0), out;
    dcOnly[0] = 2000;
    EXPECT_EQ(quantize(zero.data(), out.data(), steps.data(), reciprocals.data()), 0) << name;
    EXPECT_EQ(quantize(dcOnly.data(), out.data(), steps.data(), reciprocals.data()), 0) << name;
  });
}

TEST(TransformVariants, OrMaskCopiesIntoZerosAndIsIdempotent) {
  ForEachVersion<OrCoefficientMask64Proc>(kKernelSlotOrCoefficientMask64, [](const std::string& name, OrCoefficientMask64Proc orMask) {
    alignas(16) Block src, dst = Flat(0);
    // The values cover both signs and many bit patterns. The last one, 63 * 997 - 30000 = 32811,
    // does not fit and wraps to -32725.
    for (int i = 0; i < 64; ++i) src[i] = static_cast<int16_t>(i * 997 - 30000);
    orMask(src.data(), dst.data());
    EXPECT_EQ(dst, src) << name;
    // A second pass tells OR apart from its neighbours: adding would double the values and XOR
    // would clear them.
    orMask(src.data(), dst.data());
    EXPECT_EQ(dst, src) << name;
  });
}

TEST(TransformVariants, BlockMetrics) {
  ForEachVersion<BlockActivity64Proc>(kKernelSlotBlockActivity64, [](const std::string& name, BlockActivity64Proc activity) {
    for (int16_t v : {0, 77, 255, -255}) {
      alignas(16) Block flat = Flat(v);
      EXPECT_EQ(activity(flat.data()), 1) << name << " flat " << v;
    }
    alignas(16) Block half = Flat(0);
    // The expected figure matches variance plus one: half the samples at 255 and half at 0 have
    // mean 127.5 and variance 16256.25, which gives 16257 after truncation. A flat block has
    // variance 0, hence the 1 above, so the result is not zero even without activity.
    for (int i = 0; i < 64; i += 2) half[i] = 255;
    EXPECT_EQ(activity(half.data()), 16257) << name;
  });
  ForEachVersion<BlockSumSquares64Proc>(kKernelSlotBlockSumSquares64, [](const std::string& name, BlockSumSquares64Proc squares) {
    // One square, 65025, already exceeds a signed 16-bit value, and 64 of them make 4161600, so
    // the sum has to be carried in 32 bits.
    alignas(16) Block b = Flat(-255);
    EXPECT_EQ(squares(b.data()), 4161600) << name;
  });
}

TEST(TransformVariants, ReorderPutsEvenLinesAboveOddOnes) {
  ForEachVersion<ReorderCoeff64Proc>(kKernelSlotReorderCoeff64, [](const std::string& name, ReorderCoeff64Proc reorder) {
    alignas(16) Block a, b;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        a[8 * r + c] = static_cast<int16_t>(r);
        b[8 * r + c] = static_cast<int16_t>(8 + r);
      }
    }
    reorder(a.data(), b.data());
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        ASSERT_EQ(a[8 * r + c], 2 * r) << name << " row " << r;
        ASSERT_EQ(b[8 * r + c], 2 * r + 1) << name << " row " << r;
      }
    }
  });
}

TEST(TransformVariants, SubtractAndCopyBlocks) {
  ForEachVersion<SubtractPixels8x8Proc>(kKernelSlotSubtractPixels8x8, [](const std::string& name, SubtractPixels8x8Proc subtract) {
    constexpr int32_t kStride = 16;
    std::array<uint8_t, 8 * kStride> pixels;
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    alignas(16) Block cur, out;
    // Entry 5 forces an overflow. Its pixel is 8 * 7 = 56, and -32768 - 56 = -32824 must wrap to
    // 32712; a saturating subtraction would leave -32768 and fail.
    for (int i = 0; i < 64; ++i) cur[i] = static_cast<int16_t>(i == 5 ? -32768 : i * 3);
    subtract(cur.data(), pixels.data() + 3, out.data(), kStride);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int16_t want = static_cast<int16_t>(cur[8 * r + c] - pixels[r * kStride + 3 + c]);
        ASSERT_EQ(out[8 * r + c], want) << name << " row " << r << " column " << c;
      }
    }
  });
  ForEachVersion<Copy64ShortsProc>(kKernelSlotCopy64Shorts, [](const std::string& name, Copy64ShortsProc copy) {
    alignas(16) std::array<int16_t, 80> dst;
    dst.fill(7);
    alignas(16) Block src;
    for (int i = 0; i < 64; ++i) src[i] = static_cast<int16_t>(-i * 511);
    // Eight shorts are 16 bytes, so the destination stays 16-byte aligned while having eight guard
    // values before and after it.
    copy(src.data(), dst.data() + 8);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(dst[i], i >= 8 && i < 72 ? src[i - 8] : 7) << name << " value " << i;
  });
}

TEST(TransformVariants, DeadZoneKeepsTwoZeroesOneAndLeavesTheDc) {
  auto ctx = std::make_unique<CODEC_CONTEXT>();
  alignas(16) std::array<int16_t, 64> table;
  table.fill(16);
  // The context is given a pointer to this local table, which has to stay alive through all the
  // calls below.
  ctx->deadZoneTable = table.data();
  ForEachVersion<DeadZoneThresholdProc>(kKernelSlotDeadZoneThreshold, [&](const std::string& name, DeadZoneThresholdProc dz) {
    alignas(16) Block b;
    // The pattern 2, 1, -2, -1 puts values to be kept at even indices and values to be zeroed at
    // odd ones, in both signs. The DC is then set to 1, a value that would be cleared at any other
    // position.
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(i % 4 == 0 ? 2 : (i % 4 == 1 ? 1 : (i % 4 == 2 ? -2 : -1)));
    b[0] = 1;
    dz(ctx.get(), b.data());
    EXPECT_EQ(b[0], 1) << name;
    for (int i = 1; i < 64; ++i) ASSERT_EQ(b[i], i % 2 == 0 ? (i % 4 == 0 ? 2 : -2) : 0) << name << " index " << i;
  });
}

TEST(TransformVariants, ClipShortsAddsTheMidLevel) {
  ForEachVersion<ClipShorts64Proc>(kKernelSlotClipShorts64, [](const std::string& name, ClipShorts64Proc clip) {
    alignas(16) Block in = Flat(0), out = Flat(-1);
    // 128 is added before clamping to 0..255: -128 and 127 land exactly on the limits, 0 becomes
    // 128, and 200 becomes 328 and is cut to 255. ClipStore8x8, by contrast, clamps without an
    // offset.
    const int16_t values[] = {-640, -128, 0, 127, 200, 511};
    const int16_t want[] = {0, 0, 128, 255, 255, 255};
    for (int i = 0; i < 6; ++i) in[i * 9] = values[i];
    clip(in.data(), out.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i * 9], want[i]) << name << " value " << values[i];
  });
}

TEST(TransformVariants, MeanCompensatedDistanceAndPixelLoads) {
  ForEachVersion<MeanCompensatedDistance64Proc>(kKernelSlotMeanCompensatedDistance64, [](const std::string& name, MeanCompensatedDistance64Proc mcd) {
    alignas(16) std::array<uint8_t, 64> a, b;
    for (int i = 0; i < 64; ++i) {
      a[i] = static_cast<uint8_t>(20 + i * 3);
      // The largest value is 20 + 63 * 3 + 10 = 219, so nothing wraps and the two blocks differ by
      // exactly 10 everywhere. The kernel rates that shift as 30, far below the 640 a plain sum of
      // absolute differences would give.
      b[i] = static_cast<uint8_t>(a[i] + 10);
    }
    EXPECT_EQ(mcd(a.data(), a.data()), 0) << name;
    EXPECT_EQ(mcd(a.data(), b.data()), 30) << name;
  });
  ForEachVersion<LoadPixelsToShorts8x8Proc>(kKernelSlotLoadPixelsToShorts8x8, [](const std::string& name, LoadPixelsToShorts8x8Proc load) {
    std::array<uint8_t, 8 * 24> pixels;
    // The first pixel loaded is 250, so bytes must be zero-extended; sign extension would turn it
    // into -6.
    for (int i = 0; i < static_cast<int>(pixels.size()); ++i) pixels[i] = static_cast<uint8_t>(255 - i);
    alignas(16) Block out;
    load(pixels.data() + 5, out.data(), 24);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) ASSERT_EQ(out[8 * r + c], pixels[24 * r + 5 + c]) << name << " row " << r;
  });
  ForEachVersion<ClearBlock64Proc>(kKernelSlotClearBlock64, [](const std::string& name, ClearBlock64Proc clear) {
    alignas(16) std::array<int16_t, 72> b;
    b.fill(3);
    EXPECT_EQ(clear(b.data()), 0) << name;
    for (int i = 0; i < 72; ++i) ASSERT_EQ(b[i], i < 64 ? 0 : 3) << name << " value " << i;
  });
}

// Psnr on planes of a width the vector forms take eight at a time and of one they finish byte by byte.
TEST(MetricVariants, PsnrOfEqualPlanesAndOfPlanesOneApart) {
  ForEachVersion<PsnrProc>(kKernelSlotPsnr, [](const std::string& name, PsnrProc psnr) {
    for (const int32_t width : {720, 13}) {
      std::vector<uint8_t> a(static_cast<size_t>(width) * 6), b(a.size());
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        // 255 steps down to 254 because adding one would wrap to 0 and give a difference of 255.
        // This way each pixel is off by exactly one, the mean squared error is 1, and the result
        // is 10 * log10(255 * 255) = 48.13 dB. Equal planes have no finite value, so a fixed 100
        // is expected.
        b[i] = static_cast<uint8_t>(a[i] == 255 ? 254 : a[i] + 1);
      }
      EXPECT_EQ(psnr(a.data(), a.data(), width, 6), 100.0f) << name << " width " << width;
      EXPECT_NEAR(psnr(a.data(), b.data(), width, 6), 48.13f, 0.005f) << name << " width " << width;
    }
  });
}

// FieldSplit of equal halves gives the halves above and 128 below; FieldMerge then gives them back.
TEST(FieldVariants, SplitOfEqualHalvesAndMergeBack) {
  ForEachVersion<FieldSplitProc>(kKernelSlotFieldSplit, [](const std::string& name, FieldSplitProc split) {
    for (const int32_t width : {720, 13}) {
      const size_t half = static_cast<size_t>(width) * 2;
      std::vector<uint8_t> src(2 * half), dst(2 * half, 1);
      for (size_t i = 0; i < half; ++i) src[i] = src[i + half] = static_cast<uint8_t>(i * 37);
      split(src.data(), dst.data(), width, 4);
      for (size_t i = 0; i < half; ++i) {
        ASSERT_EQ(dst[i], src[i]) << name << " width " << width << " at " << i;
        ASSERT_EQ(dst[i + half], 128) << name << " width " << width << " at " << i;
      }
    }
  });
  ForEachVersion<FieldMergeProc>(kKernelSlotFieldMerge, [](const std::string& name, FieldMergeProc merge) {
    for (const int32_t width : {720, 13}) {
      const size_t half = static_cast<size_t>(width) * 2;
      // The input is built by hand instead of taken from FieldSplit, so a fault in one kernel
      // cannot hide or cause a failure of the other. A lower half of 128 means no difference
      // between the halves.
      std::vector<uint8_t> split(2 * half, 128), back(2 * half, 1);
      for (size_t i = 0; i < half; ++i) split[i] = static_cast<uint8_t>(i * 37);
      merge(split.data(), back.data(), width, width, 4);
      for (size_t i = 0; i < half; ++i) {
        ASSERT_EQ(back[i], split[i]) << name << " width " << width << " at " << i;
        ASSERT_EQ(back[i + half], split[i]) << name << " width " << width << " at " << i;
      }
    }
  });
}

}  // namespace

namespace {

// The denoise filter's known answers in every form: a flat plane comes back unchanged (the last column
// of a 704-wide plane, divided by e = 45, included), and the bottom-right pixel is copied.
TEST(DenoiseForms, FlatPlanesStayAndTheBottomRightPixelIsCopied) {
  constexpr int32_t kRows = 48, kCols = 704;
  std::vector<int16_t> work(kRows * kCols), weights(kDenoiseWeightEntries);
  BuildDenoiseWeights(weights.data());
  // The filter's work area and weights are handed over through shared state, not as arguments of
  // the call. They must be published before the first denoise call and withdrawn before these
  // vectors are destroyed.
  PublishDenoiseBlocks(work.data(), static_cast<int32_t>(work.size()), weights.data());
  ForEachVersion<SpatialDenoiseProc>(kKernelSlotSpatialDenoise, [&](const std::string& name, SpatialDenoiseProc denoise) {
    for (uint8_t level : {uint8_t{0}, uint8_t{77}, uint8_t{255}}) {
      std::vector<uint8_t> src(kRows * kCols, level), dst(src.size(), 1);
      // XOR with a nonzero constant always changes the corner: 0 becomes 90, 77 becomes 23 and 255
      // becomes 165. A filter that smoothed this pixel toward its neighbours would therefore be
      // noticed.
      src.back() = static_cast<uint8_t>(level ^ 0x5A);
      denoise(src.data(), dst.data(), kRows, kCols, 30, 0);
      EXPECT_EQ(dst.back(), src.back()) << name << " level " << int{level};
      // Rows 40 to 47 are left out because the altered corner may influence the output near it.
      for (int32_t r = 0; r < kRows - 8; ++r) {
        for (int32_t c = 0; c < kCols; ++c) {
          ASSERT_EQ(dst[r * kCols + c], level) << name << " level " << int{level} << " at " << r << ", " << c;
        }
      }
    }
  });
  // This is reached even after a failed ASSERT above, since that returns from the lambda and not
  // from the test.
  WithdrawDenoiseBlocks(work.data(), weights.data());
}

}  // namespace
