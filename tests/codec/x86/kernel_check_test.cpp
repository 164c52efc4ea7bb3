// The kernel-check harness over this build's variant sets, and the harness itself against deliberately
// wrong variants: it must fail each of them.
#include "tests/support/kernel_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codec/common/copy_kernels.h"
#include "codec/common/halfpel_kernels.h"
#include "codec/common/sad_kernels.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

TEST(KernelCheck, EveryVariantOfThisBuildEqualsItsPlainVersion) {
  const KernelCheckResult r = KernelCheckAll(gCodecKernelVariants);
  EXPECT_TRUE(r.failures.empty()) << "seed " << r.seed << "\n" << Joined(r.failures);
#if defined(__x86_64__)
  EXPECT_GT(r.variantsChecked, 0);
#endif
}

// ---- deliberately wrong variants ----

// Right except for one sum: the extreme case of a block of 0 against a window of 255.
int32_t Sad16x8OffByOneAtTheTop(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  const int32_t sad = Sad16x8Plain(r, c, rs, cs);
  return sad == 32640 ? sad - 1 : sad;
}

// The half-pel position in both directions rounded in one stage, (a + b + c + d + 2) >> 2.
int32_t SadHalfPelHV16x16OneStage(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  int32_t sum = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = r + y * rs + x;
      const int32_t prediction = (p[-rs - 1] + p[-rs] + p[-1] + p[0] + 2) >> 2;
      sum += std::abs(c[y * cs + x] - prediction);
    }
  }
  return sum;
}

// One output byte off by one.
void InterpHOneByteOff(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpHalfPelH16x16Plain(r, d, rs, ds);
  d[5 * ds + 9] = static_cast<uint8_t>(d[5 * ds + 9] + 1);
}

// One byte written past the block.
void Load16xNOneBytePast(const uint8_t* s, uint8_t* d, int32_t ss) {
  Load16xNPlain(s, d, ss);
  d[128] = s[8 * ss];
}

// A byte written between two destination rows.
void Copy16x16WritesTheGap(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  Copy16x16Plain(r, d, rs, ds);
  if (ds > 16) d[3 * ds + 16] = r[0];
}

#if defined(__x86_64__)
// Leaves the MMX state set: the right sum, and no EMMS after touching an MMX register.
int32_t Sad16x16WithoutEmms(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  const int32_t sad = Sad16x16Plain(r, c, rs, cs);
  asm volatile("pxor %%mm0, %%mm0" ::: "mm0");
  return sad;
}
#endif

// Writes into the block being coded.
int32_t Sad16x16WritesItsInput(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  const int32_t sad = Sad16x16Plain(r, c, rs, cs);
  const_cast<uint8_t*>(c)[0] ^= 1;
  return sad;
}

class BrokenVariant : public testing::Test {
 protected:
  // Checks a variant set holding only what `fill` stores, at the SSE2 level (every x86-64 has it).
  template <typename Fill>
  KernelCheckResult Check(Fill fill, int level = kKernelLevelSse2) {
    CODEC_KERNELS set;
    fill(set);
    CODEC_KERNEL_VARIANTS v{};
    switch (level) {
      case kKernelLevelMmx: v.mmx = &set; break;
      default: v.sse2 = &set; break;
    }
    KernelCheckOptions options;
    options.cases = 3000;
    options.log = false;
    return KernelCheckAll(v, options);
  }
  static bool Mentions(const KernelCheckResult& r, const std::string& text) {
    return Joined(r.failures).find(text) != std::string::npos;
  }
};

TEST_F(BrokenVariant, OneValueOffByOneIsFound) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the SSE2 level runs only on x86-64";
#endif
  KernelCheckResult r = Check([](CODEC_KERNELS& s) { s.Sad16x8 = Sad16x8OffByOneAtTheTop; });
  EXPECT_TRUE(Mentions(r, "Sad16x8 at SSE2")) << Joined(r.failures);
  EXPECT_TRUE(Mentions(r, "32639, plain 32640")) << Joined(r.failures);

  r = Check([](CODEC_KERNELS& s) { s.SadHalfPelHV16x16 = SadHalfPelHV16x16OneStage; });
  EXPECT_TRUE(Mentions(r, "SadHalfPelHV16x16 at SSE2")) << Joined(r.failures);

  r = Check([](CODEC_KERNELS& s) { s.InterpHalfPelH16x16 = InterpHOneByteOff; });
  EXPECT_TRUE(Mentions(r, "row 5 byte 9")) << Joined(r.failures);
}

TEST_F(BrokenVariant, WritesOutsideTheBlockAreFound) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the SSE2 level runs only on x86-64";
#endif
  KernelCheckResult r = Check([](CODEC_KERNELS& s) { s.Load16xN = Load16xNOneBytePast; });
  EXPECT_TRUE(Mentions(r, "Load16xN at SSE2")) << Joined(r.failures);
  EXPECT_TRUE(Mentions(r, "wrote outside the block at offset 128")) << Joined(r.failures);

  r = Check([](CODEC_KERNELS& s) { s.Copy16x16 = Copy16x16WritesTheGap; });
  EXPECT_TRUE(Mentions(r, "wrote outside the block")) << Joined(r.failures);
}

TEST_F(BrokenVariant, AMissingEmmsIsFound) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "MMX exists only on x86";
#else
  const KernelCheckResult r = Check([](CODEC_KERNELS& s) { s.Sad16x16 = Sad16x16WithoutEmms; }, kKernelLevelMmx);
  EXPECT_TRUE(Mentions(r, "Sad16x16 at MMX")) << Joined(r.failures);
  EXPECT_TRUE(Mentions(r, "no EMMS")) << Joined(r.failures);
  // The harness cleared the state again: x87 arithmetic works after the check.
  volatile long double a = 2.5L;
  EXPECT_EQ(a * 2.0L, 5.0L);
#endif
}

TEST_F(BrokenVariant, AVariantThatChangesItsInputsIsFound) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the SSE2 level runs only on x86-64";
#endif
  const KernelCheckResult r = Check([](CODEC_KERNELS& s) { s.Sad16x16 = Sad16x16WritesItsInput; });
  EXPECT_TRUE(Mentions(r, "changed its inputs")) << Joined(r.failures);
}

TEST_F(BrokenVariant, AVariantOutsideItsLevelsListFails) {
  // Sad16x16Avg has a checker, but the MMX step never installs it.
  const KernelCheckResult r = Check([](CODEC_KERNELS& s) { s.Sad16x16Avg = Sad16x16AvgPlain; }, kKernelLevelMmx);
  EXPECT_TRUE(Mentions(r, "Sad16x16Avg at MMX: the level's list never installs this slot")) << Joined(r.failures);
}

TEST_F(BrokenVariant, AVariantWithoutAChecker) {
  // A slot that the SSE2 step may write and that no checker covers yet.
  int slot = -1;
#define FIND_UNCHECKED(name) \
  if (slot < 0 && !KernelCheckHasChecker(kKernelSlot##name)) slot = kKernelSlot##name;
  CODEC_KERNELS_SSE2_SLOTS(FIND_UNCHECKED)
#undef FIND_UNCHECKED
  if (slot < 0) GTEST_SKIP() << "every SSE2 slot has a checker";
  const KernelCheckResult r = Check([&](CODEC_KERNELS& s) {
    // Any non-empty pointer will do: the walk fails the slot before calling anything.
    const CodecAnyKernel any = reinterpret_cast<CodecAnyKernel>(&Sad16x16Plain);
#define TAKE_ONE(name, result, params) \
  if (kKernelSlot##name == slot) s.name.Set(reinterpret_cast<name##Proc>(any));
    CODEC_KERNEL_SLOTS(TAKE_ONE)
#undef TAKE_ONE
  });
  EXPECT_TRUE(Mentions(r, std::string(CodecKernelSlotName(slot)) + " at SSE2: no checker for this slot"))
      << Joined(r.failures);
}

TEST(KernelCheck, TheSeedRepeatsARun) {
  KernelCheck a("a", 1234, 10), b("b", 1234, 10), c("c", 1235, 10);
  const uint64_t x = a.Random();
  EXPECT_EQ(x, b.Random());
  EXPECT_NE(x, c.Random());
}

}  // namespace
