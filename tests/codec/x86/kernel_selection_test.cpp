// The installation with this build's real variant sets on eight simulated processors: which variant
// each motion-search slot ends up with, and that installing again changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/common/test_access.h"
#include "codec/x86/motion_search_variants.h"
#include "codec/x86/transform_variants.h"
#include "core/cpu_detect.h"
#include "tests/support/kernel_check.h"

namespace {

struct Processor {
  const char* name;
  bool mmx, mmxExt, sse, sse2, amd3DNow, sse3, avx2 = false;
  void Words(uint32_t w[kCpuCapabilityWords]) const {
    for (int i = 0; i < kCpuCapabilityWords; ++i) w[i] = 0;
    auto set = [&](bool on, int bit) {
      if (on) w[bit / 32] |= 1u << (bit % 32);
    };
    set(mmx, kCpuFeatureMmx);
    set(mmxExt, kCpuFeatureMmxExt);
    set(sse, kCpuFeatureSse);
    set(sse2, kCpuFeatureSse2);
    set(amd3DNow, kCpuFeature3DNow);
    set(sse3, kCpuFeatureSse3);
    set(avx2, kCpuFeatureAvx2);
  }
};

// No features; MMX only; MMX extensions without SSE; SSE; SSE2; SSE2 with 3DNow!; SSE3; AVX2.
constexpr Processor kNone{"none", false, false, false, false, false, false};
constexpr Processor kMmxOnly{"MMX", true, false, false, false, false, false};
constexpr Processor kMmxExtNoSse{"MMX-ext", true, true, false, false, true, false};
constexpr Processor kSseOnly{"SSE", true, false, true, false, false, false};
constexpr Processor kSse2{"SSE2", true, false, true, true, false, false};
constexpr Processor kSse2With3DNow{"SSE2+3DNow!", true, true, true, true, true, false};
constexpr Processor kSse3{"SSE3", true, false, true, true, false, true};
constexpr Processor kAvx2{"AVX2", true, false, true, true, false, true, true};
constexpr Processor kProcessors[] = {kNone, kMmxOnly, kMmxExtNoSse, kSseOnly, kSse2, kSse2With3DNow, kSse3, kAvx2};

class KernelSelection : public testing::Test {
 protected:
  void TearDown() override {
    // Leave the process-wide table as the processor's own installation made it.
    CpuInfo info;
    testing::internal::CaptureStdout();
    DetectCpu(&info);
    testing::internal::GetCapturedStdout();
    CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
  }
  static void Install(const Processor& p, CODEC_KERNELS* t) {
    uint32_t words[kCpuCapabilityWords];
    p.Words(words);
    CodecInstallKernels(t, words, gCodecKernelVariants);
  }
};

#if defined(__x86_64__)
// The expected version of each motion-search slot on each processor, in kProcessors' order.
template <typename Proc>
struct Expected {
  const KernelSlot<std::remove_pointer_t<Proc>> CODEC_KERNELS::* slot;
  Proc plain;
  Proc on[8];
};

TEST_F(KernelSelection, EightProcessorsGetTheirMotionSearchVariants) {
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  // Steps leave the slots of their keep lists as the earlier steps left them (those variants measured
  // slower than what they would replace), so several slots stay plain below SSE2 and SSE3 and AVX2
  // processors keep the SSE2 variants (but for Sad16x16Avg, whose AVX2 form goes in).
  using S = Sad16x16Proc;
  const S p = nullptr;  // stands for the slot's plain version below
  const Expected<S> sads[] = {
      {&CODEC_KERNELS::Sad16x16, plain.Sad16x16,
       {p, p, Sad16x16MmxExt, Sad16x16MmxExt, Sad16x16Sse2, Sad16x16Sse2, Sad16x16Sse2, Sad16x16Sse2}},
      {&CODEC_KERNELS::Sad16x8, plain.Sad16x8,
       {p, p, Sad16x8MmxExt, Sad16x8MmxExt, Sad16x8Sse2, Sad16x8Sse2, Sad16x8Sse2, Sad16x8Sse2}},
      {&CODEC_KERNELS::SadHalfPelH16x16, plain.SadHalfPelH16x16,
       {p, p, p, p, SadHalfPelH16x16Sse2, p, SadHalfPelH16x16Sse2, SadHalfPelH16x16Sse2}},
      {&CODEC_KERNELS::SadHalfPelV16x16, plain.SadHalfPelV16x16,
       {p, p, SadHalfPelV16x16MmxExt, SadHalfPelV16x16MmxExt, SadHalfPelV16x16Sse2, SadHalfPelV16x16MmxExt,
        SadHalfPelV16x16Sse2, SadHalfPelV16x16Sse2}},
      {&CODEC_KERNELS::SadHalfPelHV16x16, plain.SadHalfPelHV16x16,
       {p, p, p, p, SadHalfPelHV16x16Sse2, p, SadHalfPelHV16x16Sse2, SadHalfPelHV16x16Sse2}},
      {&CODEC_KERNELS::SadHalfPelH16x8, plain.SadHalfPelH16x8,
       {p, p, p, p, SadHalfPelH16x8Sse2, p, SadHalfPelH16x8Sse2, SadHalfPelH16x8Sse2}},
      {&CODEC_KERNELS::SadHalfPelV16x8, plain.SadHalfPelV16x8,
       {p, p, SadHalfPelV16x8MmxExt, SadHalfPelV16x8MmxExt, SadHalfPelV16x8Sse2, SadHalfPelV16x8MmxExt,
        SadHalfPelV16x8Sse2, SadHalfPelV16x8Sse2}},
      {&CODEC_KERNELS::SadHalfPelHV16x8, plain.SadHalfPelHV16x8,
       {p, p, p, p, SadHalfPelHV16x8Sse2, p, SadHalfPelHV16x8Sse2, SadHalfPelHV16x8Sse2}},
  };
  using P = McCopy8x8Proc;
  const P q = nullptr;
#define INTERP(name)                                                                                    \
  {&CODEC_KERNELS::name,                                                                                \
   plain.name,                                                                                          \
   {q, name##Mmx, name##MmxExt, name##MmxExt, name##Sse2, name##Sse2, name##Sse2, name##Sse2}}
  const Expected<P> predictions[] = {
      INTERP(InterpHalfPelH16x16), INTERP(InterpHalfPelV16x16), INTERP(InterpHalfPelHV16x16),
      {&CODEC_KERNELS::Copy16x16, plain.Copy16x16,
       {q, Copy16x16Mmx, Copy16x16Mmx, Copy16x16Mmx, Copy16x16Sse2, Copy16x16Sse2, Copy16x16Sse2, Copy16x16Sse2}},
  };
#undef INTERP
  using L = Load16x16Proc;
  const L r = nullptr;
  const Expected<L> loads[] = {
      {&CODEC_KERNELS::Load16x16, plain.Load16x16,
       {r, Load16x16Mmx, Load16x16Mmx, Load16x16Sse, Load16x16Sse, Load16x16Sse, Load16x16Sse, Load16x16Sse}},
      {&CODEC_KERNELS::Load16xN, plain.Load16xN,
       {r, Load16xNMmx, Load16xNMmx, Load16xNSse, Load16xNSse, Load16xNSse, Load16xNSse, Load16xNSse}},
  };
  using A = Sad16x16AvgProc;
  const Expected<A> average{&CODEC_KERNELS::Sad16x16Avg, plain.Sad16x16Avg,
                            {plain.Sad16x16Avg, plain.Sad16x16Avg, plain.Sad16x16Avg, plain.Sad16x16Avg,
                             Sad16x16AvgSse2, Sad16x16AvgSse2, Sad16x16AvgSse2, Sad16x16AvgAvx2}};

  for (int i = 0; i < 8; ++i) {
    CODEC_KERNELS t;
    Install(kProcessors[i], &t);
    const std::string name = kProcessors[i].name;
    auto want = [](const auto& e, int k) { return e.on[k] != nullptr ? e.on[k] : e.plain; };
    for (const auto& e : sads) EXPECT_EQ((t.*e.slot).Get(), want(e, i)) << name;
    for (const auto& e : predictions) EXPECT_EQ((t.*e.slot).Get(), want(e, i)) << name;
    for (const auto& e : loads) EXPECT_EQ((t.*e.slot).Get(), want(e, i)) << name;
    EXPECT_EQ(t.Sad16x16Avg.Get(), average.on[i]) << name;
  }
}
#endif

TEST_F(KernelSelection, WithoutFeaturesEverySlotIsPlain) {
  CODEC_KERNELS plain, t;
  CodecFillPlainKernels(&plain);
  Install(kNone, &t);
  for (int i = 0; i < kCodecKernelSlotCount; ++i)
    EXPECT_EQ(CodecKernelSlotValue(t, i), CodecKernelSlotValue(plain, i)) << CodecKernelSlotName(i);
}

TEST_F(KernelSelection, ASecondInstallationChangesNothing) {
  for (const Processor& p : kProcessors) {
    uint32_t words[kCpuCapabilityWords];
    p.Words(words);
    CodecReinstallKernelsForTest(words, gCodecKernelVariants);
    std::vector<CodecAnyKernel> table;
    for (int i = 0; i < kCodecKernelSlotCount; ++i) table.push_back(CodecKernelSlotValue(gCodecKernels, i));
    std::vector<CodecAnyKernel> phases;
    for (const auto* phase : {gPhaseSad16x16, gPhaseSad16x8, gPhaseSad8x8})
      for (int i = 0; i < 4; ++i) phases.push_back(reinterpret_cast<CodecAnyKernel>(phase[i]));
    for (const auto* phase : {gPhaseInterp16x16, gPhaseMc8x8, gPhaseMc4x4, gPhasePred8x4})
      for (int i = 0; i < 4; ++i) phases.push_back(reinterpret_cast<CodecAnyKernel>(phase[i]));
    EXPECT_EQ(gDcProbe.load(), 1024) << p.name;

    CodecReinstallKernelsForTest(words, gCodecKernelVariants);
    for (int i = 0; i < kCodecKernelSlotCount; ++i)
      EXPECT_EQ(CodecKernelSlotValue(gCodecKernels, i), table[static_cast<size_t>(i)]) << p.name;
    size_t k = 0;
    for (const auto* phase : {gPhaseSad16x16, gPhaseSad16x8, gPhaseSad8x8})
      for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<CodecAnyKernel>(phase[i]), phases[k++]) << p.name;
    for (const auto* phase : {gPhaseInterp16x16, gPhaseMc8x8, gPhaseMc4x4, gPhasePred8x4})
      for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<CodecAnyKernel>(phase[i]), phases[k++]) << p.name;
    EXPECT_EQ(gDcProbe.load(), 1024) << p.name;
    // The phase tables hold the installed slots.
    EXPECT_EQ(gPhaseSad16x16[3], gCodecKernels.Sad16x16.Get()) << p.name;
    EXPECT_EQ(gPhaseInterp16x16[0], gCodecKernels.InterpHalfPelHV16x16.Get()) << p.name;
    EXPECT_EQ(gPhaseSad16x8[2], gCodecKernels.SadHalfPelH16x8.Get()) << p.name;
  }
}

// A cap on the levels (QM_KERNEL_LEVEL) stops the installation after the step it names: an AVX2
// processor then gets what a processor with only the capped levels gets, and an SSE processor without
// the MMX extensions still runs the MMX-extension-or-SSE step under the cap "mmxext".
TEST_F(KernelSelection, CapStopsTheInstallationAfterItsStep) {
  struct Case {
    CodecKernelLevel cap;
    const Processor& like;  // the processor whose uncapped installation the capped one equals
  };
  const Case cases[] = {{kCodecLevelPlain, kNone},   {kCodecLevelMmx, kMmxOnly}, {kCodecLevelSse, kSseOnly},
                        {kCodecLevelSse2, kSse2},    {kCodecLevelSse3, kSse3},   {kCodecLevelAvx2, kAvx2}};
  uint32_t sse3[kCpuCapabilityWords];  // an AVX2 processor (and so one with SSE3)
  kAvx2.Words(sse3);
  for (const Case& c : cases) {
    CODEC_KERNELS capped, like;
    CodecInstallKernels(&capped, sse3, gCodecKernelVariants, c.cap);
    Install(c.like, &like);
    for (int i = 0; i < kCodecKernelSlotCount; ++i)
      EXPECT_EQ(CodecKernelSlotValue(capped, i), CodecKernelSlotValue(like, i))
          << CodecKernelLevelName(c.cap) << " " << CodecKernelSlotName(i);
    EXPECT_EQ(CodecInstalledLevel(sse3, c.cap), c.cap);
  }
  // Under "mmxext" an AVX2 processor gets the SSE processor's installation with the SSE step's slots
  // back at their MMX variants.
  CODEC_KERNELS capped, sseOnly, mmxOnly;
  CodecInstallKernels(&capped, sse3, gCodecKernelVariants, kCodecLevelMmxExt);
  Install(kSseOnly, &sseOnly);
  Install(kMmxOnly, &mmxOnly);
  EXPECT_EQ(CodecInstalledLevel(sse3, kCodecLevelMmxExt), kCodecLevelMmxExt);
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    const bool sseStep = KernelLevelWrites(kKernelLevelSse, i);
    EXPECT_EQ(CodecKernelSlotValue(capped, i), CodecKernelSlotValue(sseStep ? mmxOnly : sseOnly, i))
        << CodecKernelSlotName(i);
  }
  // A cap above what the processor has changes nothing.
  uint32_t mmx[kCpuCapabilityWords];
  kMmxOnly.Words(mmx);
  EXPECT_EQ(CodecInstalledLevel(mmx, kCodecLevelSse2), kCodecLevelMmx);
}

TEST(KernelLevelCap, NamesOfTheLevels) {
  const struct {
    const char* text;
    bool valid;
    CodecKernelLevel level;
  } cases[] = {{"plain", true, kCodecLevelPlain}, {"MMX", true, kCodecLevelMmx},   {"MmxExt", true, kCodecLevelMmxExt},
               {"sse", true, kCodecLevelSse},     {"sse2", true, kCodecLevelSse2}, {"SSE3", true, kCodecLevelSse3},
               {"avx2", true, kCodecLevelAvx2},   {"", false, kCodecLevelSse3},     {"avx", false, kCodecLevelSse3},
               {"sse 2", false, kCodecLevelSse3},
               {"3", false, kCodecLevelSse3},     {nullptr, false, kCodecLevelSse3}};
  for (const auto& c : cases) {
    CodecKernelLevel level = kCodecLevelSse3;
    EXPECT_EQ(ParseCodecKernelLevel(c.text, &level), c.valid) << (c.text ? c.text : "null");
    EXPECT_EQ(level, c.level) << (c.text ? c.text : "null");
    if (c.valid) {
      CodecKernelLevel again = kCodecLevelSse3;
      EXPECT_TRUE(ParseCodecKernelLevel(CodecKernelLevelName(c.level), &again));
      EXPECT_EQ(again, c.level);
    }
  }
}

// The level capabilities the harness uses name the features they should.
TEST(KernelLevels, CapabilitiesOfEachLevel) {
  uint32_t w[kCpuCapabilityWords];
  KernelLevelCapability(kKernelLevelSse2With3DNow, w);
  CODEC_KERNELS t;
  CodecInstallKernels(&t, w, gCodecKernelVariants);
#if defined(__x86_64__)
  EXPECT_EQ(t.SadHalfPelV16x16.Get(), SadHalfPelV16x16MmxExt);
  EXPECT_EQ(t.Sad16x16.Get(), Sad16x16Sse2);
  KernelLevelCapability(kKernelLevelSse3, w);
  EXPECT_EQ(CodecInstalledLevel(w, kCodecLevelAvx2), kCodecLevelSse3);
  KernelLevelCapability(kKernelLevelAvx2, w);
  EXPECT_EQ(CodecInstalledLevel(w, kCodecLevelAvx2), kCodecLevelAvx2);
  CodecInstallKernels(&t, w, gCodecKernelVariants);
  EXPECT_EQ(t.QuantizeBlock.Get(), QuantizeBlockAvx2);
#endif
}

}  // namespace
