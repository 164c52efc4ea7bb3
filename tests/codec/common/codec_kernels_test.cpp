#include "codec/common/codec_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/test_access.h"
#include "core/cpu_detect.h"

namespace {

// The slot names come from the slot list itself: each slot has one, no two slots share one, and an
// index outside the table has none.
TEST(CodecKernels, EverySlotHasItsOwnName) {
  std::set<std::string> names;
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    ASSERT_NE(CodecKernelSlotName(i), nullptr) << i;
    EXPECT_NE(std::string(CodecKernelSlotName(i)), "") << i;
    EXPECT_TRUE(names.insert(CodecKernelSlotName(i)).second) << CodecKernelSlotName(i);
  }
  EXPECT_STREQ(CodecKernelSlotName(0), "PadReferencePlanes");
  EXPECT_STREQ(CodecKernelSlotName(kCodecKernelSlotCount - 1), "LineFilterB");
  EXPECT_EQ(CodecKernelSlotName(-1), nullptr);
  EXPECT_EQ(CodecKernelSlotName(kCodecKernelSlotCount), nullptr);
  EXPECT_EQ(CodecKernelSlotValue(gCodecKernels, kCodecKernelSlotCount), nullptr);
}

void RegisteredConvert(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                       int32_t) {}
void RegisteredFrameHook() {}

TEST(CodecKernels, RegisteredPlainVersionsFillEmptySlotsOnly) {
  CODEC_KERNELS registered;
  registered.UYVYToPlanar422.Set(&RegisteredConvert);
  registered.FrameHook.Set(&RegisteredFrameHook);  // the codec has its own: not replaced
  CodecRegisterPlainKernels(registered);
  EXPECT_EQ(gCodecKernels.UYVYToPlanar422.Get(), &RegisteredConvert);
  EXPECT_NE(gCodecKernels.FrameHook.Get(), &RegisteredFrameHook);
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  EXPECT_EQ(plain.UYVYToPlanar422.Get(), &RegisteredConvert);
  EXPECT_NE(plain.FrameHook.Get(), &RegisteredFrameHook);
  // An installation starts from the plain versions, registered ones included.
  uint32_t none[kCpuCapabilityWords] = {};
  CODEC_KERNEL_VARIANTS noVariants{};
  CODEC_KERNELS installed;
  CodecInstallKernels(&installed, none, noVariants);
  EXPECT_EQ(installed.UYVYToPlanar422.Get(), &RegisteredConvert);
}

TEST(CodecKernels, TableHoldsThePlainVersionsOrThisProcessorsInstallation) {
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
  CODEC_KERNELS installed;
  CodecInstallKernels(&installed, info.capability, gCodecKernelVariants);
  // The global table is constant-initialised with the plain versions; once a codec instance has been
  // initialised it holds this processor's installation.
  bool allPlain = true, allInstalled = true;
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    allPlain &= CodecKernelSlotValue(gCodecKernels, i) == CodecKernelSlotValue(plain, i);
    allInstalled &= CodecKernelSlotValue(gCodecKernels, i) == CodecKernelSlotValue(installed, i);
  }
  EXPECT_TRUE(allPlain || allInstalled);
}

std::set<std::string> Names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

#define SLOT_NAME(name) #name,
const std::set<std::string> kMmx = Names({CODEC_KERNELS_MMX_SLOTS(SLOT_NAME)});
const std::set<std::string> kMmxExt = Names({CODEC_KERNELS_MMXEXT_SLOTS(SLOT_NAME)});
const std::set<std::string> kSse = Names({CODEC_KERNELS_SSE_SLOTS(SLOT_NAME)});
const std::set<std::string> kSse2 = Names({CODEC_KERNELS_SSE2_SLOTS(SLOT_NAME)});
const std::set<std::string> kSse3 = Names({CODEC_KERNELS_SSE3_SLOTS(SLOT_NAME)});
const std::set<std::string> kAvx2 = Names({CODEC_KERNELS_AVX2_SLOTS(SLOT_NAME)});
const std::set<std::string> kNot3DNow = Names({CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS(SLOT_NAME)});
const std::set<std::string> kWith3DNow = Names({CODEC_KERNELS_SSE2_3DNOW_SLOTS(SLOT_NAME)});
const std::set<std::string> kMmxKeep = Names({CODEC_KERNELS_MMX_KEEP_SLOTS(SLOT_NAME)});
const std::set<std::string> kMmxExtKeep = Names({CODEC_KERNELS_MMXEXT_KEEP_SLOTS(SLOT_NAME)});
const std::set<std::string> kSseKeep = Names({CODEC_KERNELS_SSE_KEEP_SLOTS(SLOT_NAME)});
const std::set<std::string> kSse2Keep = Names({CODEC_KERNELS_SSE2_KEEP_SLOTS(SLOT_NAME)});
const std::set<std::string> kSse3Keep = Names({CODEC_KERNELS_SSE3_KEEP_SLOTS(SLOT_NAME)});
const std::set<std::string> kAvx2Keep = Names({CODEC_KERNELS_AVX2_KEEP_SLOTS(SLOT_NAME)});
#undef SLOT_NAME

TEST(CodecKernels, LevelSlotLists) {
  EXPECT_EQ(kMmx.size(), 83u);
  EXPECT_EQ(kMmxExt.size(), 53u);
  // Copy64Shorts's second variant needs SSE moves: it is installed at the SSE step, not with the MMX
  // extensions alone.
  EXPECT_FALSE(kMmxExt.count("Copy64Shorts"));
  EXPECT_EQ(kSse, Names({"Copy64Shorts", "Load16x16", "Load16xN"}));
  // The 43 slots of the selection tables and the 30 whose MMX or MMX-extension forms lose to the plain
  // versions built with SSE2 or to SSE2 forms: every one of those but McCopy4x4 (plain up to SSE2) has
  // an earlier level.
  EXPECT_EQ(kSse2.size(), 73u);
  for (const char* n : {"Sad8x8", "McCopy8x8", "AverageBlocks8", "Store8x8", "FillBytes", "FieldMerge",
                        "McHalfPelHV4x4"}) {
    EXPECT_TRUE(kSse2.count(n)) << n;
    EXPECT_TRUE(kMmx.count(n) || kMmxExt.count(n)) << n;
  }
  EXPECT_TRUE(kSse2.count("McCopy4x4"));
  EXPECT_EQ(kSse3, Names({"SadHalfPelHV16x16", "SadHalfPelV16x16", "SadHalfPelH16x16", "Sad16x16",
                          "InterpHalfPelHV16x16", "InterpHalfPelV16x16", "InterpHalfPelH16x16",
                          "Copy16x16", "Load16x16", "SadHalfPelHV16x8", "SadHalfPelV16x8",
                          "SadHalfPelH16x8", "Sad16x8", "Load16xN"}));
  EXPECT_EQ(kNot3DNow, Names({"AddResidualClip8x8", "SubtractPixels8x8", "SadHalfPelHV16x16",
                              "SadHalfPelV16x16", "SadHalfPelH16x16", "Load16x16", "SadHalfPelHV16x8",
                              "SadHalfPelV16x8", "SadHalfPelH16x8", "DeringBlock8x8", "BlockActivity64"}));
  EXPECT_EQ(kWith3DNow, Names({"QuantizeBlock", "UYVYToPlanar420EvenChroma"}));
  std::set<std::string> all;
  for (const auto* s : {&kMmx, &kMmxExt, &kSse, &kSse2, &kSse3, &kAvx2}) all.insert(s->begin(), s->end());
  EXPECT_EQ(all.size(), 104u) << "slots that some level can replace";
  for (const std::string& n : kNot3DNow) EXPECT_TRUE(kSse2.count(n)) << n;
  // A keep list names slots its level's list writes (another entry would change nothing).
  const std::pair<const std::set<std::string>*, const std::set<std::string>*> keeps[] = {
      {&kMmxKeep, &kMmx}, {&kMmxExtKeep, &kMmxExt}, {&kSseKeep, &kSse}, {&kSse2Keep, &kSse2}, {&kSse3Keep, &kSse3},
      {&kAvx2Keep, &kAvx2}};
  for (const auto& [keep, list] : keeps)
    for (const std::string& n : *keep) EXPECT_TRUE(list->count(n)) << n;
  // The small-block SAD whose variants all lost to the plain version stays plain at every level.
  for (const auto& [keep, list] : keeps) {
    if (list->count("Sad4x4") != 0) {
      EXPECT_TRUE(keep->count("Sad4x4"));
    }
  }
  for (const std::string& n : kWith3DNow) EXPECT_TRUE(kSse2.count(n)) << n;
  for (const std::string& n : all) {
    bool known = false;
    for (int i = 0; i < kCodecKernelSlotCount; ++i) known |= n == CodecKernelSlotName(i);
    EXPECT_TRUE(known) << n;
  }
  // Slots that always keep the plain version.
  for (const char* n : {"PadReferencePlanes", "DecompressByteBlock", "FrameHook", "PredictFrame",
                        "ImageFilterA", "CompressFlagMap", "VoteOfFour", "Decimate2to1", "LineFilterB"}) {
    EXPECT_FALSE(all.count(n)) << n;
  }
}

// Marker kernels: one distinct function per level and slot, with the slot's own type.
template <int Level, int Slot, typename Fn>
struct Marker;
template <int Level, int Slot, typename R, typename... A>
struct Marker<Level, Slot, R(A...)> {
  static inline int calls = 0;
  static R Call(A...) {
    ++calls;
    return R();
  }
};

enum Level { kPlain = -1, kLevelMmx = 0, kLevelMmxExt, kLevelSse, kLevelSse2, kLevelSse2With3DNow, kLevelSse3, kLevelAvx2 };

template <int Level>
void FillMarkers(CODEC_KERNELS* t) {
#define SET_MARKER(name, result, params) t->name.Set(&Marker<Level, kKernelSlot##name, name##Fn>::Call);
  CODEC_KERNEL_SLOTS(SET_MARKER)
#undef SET_MARKER
}

struct MarkerSets {
  CODEC_KERNELS level[7];
  CODEC_KERNEL_VARIANTS variants;
  MarkerSets() {
    FillMarkers<kLevelMmx>(&level[0]);
    FillMarkers<kLevelMmxExt>(&level[1]);
    FillMarkers<kLevelSse>(&level[2]);
    FillMarkers<kLevelSse2>(&level[3]);
    FillMarkers<kLevelSse2With3DNow>(&level[4]);
    FillMarkers<kLevelSse3>(&level[5]);
    FillMarkers<kLevelAvx2>(&level[6]);
    variants = {&level[0], &level[1], &level[2], &level[3], &level[4], &level[5], &level[6]};
  }
};

struct Features {
  bool mmx = false, mmxExt = false, sse = false, sse2 = false, sse3 = false, amd3DNow = false, avx2 = false;
  void Words(uint32_t w[kCpuCapabilityWords]) const {
    for (int i = 0; i < kCpuCapabilityWords; ++i) w[i] = 0;
    auto set = [&](int bit) { w[bit / 32] |= 1u << (bit % 32); };
    if (mmx) set(23);
    if (mmxExt) set(54);
    if (sse) set(25);
    if (sse2) set(26);
    if (sse3) set(128);
    if (amd3DNow) set(63);
    if (avx2) set(165);
  }
};

// Which level's version a slot should hold: the selection rules written out independently. A step
// leaves the slots of its keep list alone.
int ExpectedLevel(const std::string& n, const Features& f) {
  int level = kPlain;
  if (f.mmx && kMmx.count(n) && !kMmxKeep.count(n)) level = kLevelMmx;
  if ((f.mmxExt || f.sse) && kMmxExt.count(n) && !kMmxExtKeep.count(n)) level = kLevelMmxExt;
  if (f.sse && kSse.count(n) && !kSseKeep.count(n)) level = kLevelSse;
  if (f.sse2 && kSse2.count(n) && !kSse2Keep.count(n)) {
    if (!f.amd3DNow) level = kLevelSse2;
    else if (kWith3DNow.count(n)) level = kLevelSse2With3DNow;
    else if (!kNot3DNow.count(n)) level = kLevelSse2;
  }
  if (f.sse3 && kSse3.count(n) && !kSse3Keep.count(n)) level = kLevelSse3;
  // The AVX2 step follows SSE3's: a processor reporting AVX2 without SSE3 gets no AVX2 variant.
  if (f.sse3 && f.avx2 && kAvx2.count(n) && !kAvx2Keep.count(n)) level = kLevelAvx2;
  return level;
}

class KernelInstall : public testing::Test {
 protected:
  void TearDown() override {
    // Leave the process-wide table as the processor's own installation made it.
    CpuInfo info;
    testing::internal::CaptureStdout();
    DetectCpu(&info);
    testing::internal::GetCapturedStdout();
    CodecReinstallKernelsForTest(info.capability, gCodecKernelVariants);
  }
  MarkerSets markers;
};

TEST_F(KernelInstall, EveryFeatureCombinationFollowsTheSelectionRules) {
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  for (int mask = 0; mask < 128; ++mask) {
    Features f;
    f.mmx = mask & 1;
    f.mmxExt = mask & 2;
    f.sse = mask & 4;
    f.sse2 = mask & 8;
    f.sse3 = mask & 16;
    f.amd3DNow = mask & 32;
    f.avx2 = mask & 64;
    uint32_t words[kCpuCapabilityWords];
    f.Words(words);
    CODEC_KERNELS table;
    CodecInstallKernels(&table, words, markers.variants);
    for (int i = 0; i < kCodecKernelSlotCount; ++i) {
      const int level = ExpectedLevel(CodecKernelSlotName(i), f);
      const CodecAnyKernel want =
          level == kPlain ? CodecKernelSlotValue(plain, i) : CodecKernelSlotValue(markers.level[level], i);
      EXPECT_EQ(CodecKernelSlotValue(table, i), want) << "features " << mask << " slot " << CodecKernelSlotName(i);
    }
  }
}

TEST_F(KernelInstall, Sse2With3DNowKeepsTheEarlierVariantsOfTheMarkedSlots) {
  Features f;
  f.mmx = f.mmxExt = f.sse = f.sse2 = f.amd3DNow = true;
  uint32_t words[kCpuCapabilityWords];
  f.Words(words);
  CODEC_KERNELS t, beforeSse2;
  CodecInstallKernels(&t, words, markers.variants);
  CodecInstallKernels(&beforeSse2, words, markers.variants, kCodecLevelSse);
  const auto& L = markers.level;
  // The marked slots hold what the steps before SSE2 left there.
#define EXPECT_KEPT(name) EXPECT_EQ(t.name.Get(), beforeSse2.name.Get()) << #name;
  CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS(EXPECT_KEPT)
#undef EXPECT_KEPT
  EXPECT_EQ(t.Load16x16.Get(), L[kLevelSse].Load16x16.Get());
  EXPECT_EQ(t.Load16xN.Get(), L[kLevelSse].Load16xN.Get());  // on the SSE2 step's keep list
  EXPECT_EQ(t.Sad16x16.Get(), L[kLevelSse2].Sad16x16.Get());
  EXPECT_EQ(t.QuantizeBlock.Get(), L[kLevelSse2With3DNow].QuantizeBlock.Get());
  EXPECT_EQ(t.UYVYToPlanar420EvenChroma.Get(), L[kLevelSse2With3DNow].UYVYToPlanar420EvenChroma.Get());
  // Without 3DNow! the first SSE2 variants go in.
  f.amd3DNow = false;
  f.Words(words);
  CodecInstallKernels(&t, words, markers.variants);
  EXPECT_EQ(t.AddResidualClip8x8.Get(), L[kLevelSse2].AddResidualClip8x8.Get());
  EXPECT_EQ(t.QuantizeBlock.Get(), L[kLevelSse2].QuantizeBlock.Get());
  EXPECT_EQ(t.DeringBlock8x8.Get(), L[kLevelSse2].DeringBlock8x8.Get());
}

TEST_F(KernelInstall, SseAloneRunsTheExtensionLevelAndMissingVariantsKeepTheEarlierOnes) {
  Features f;
  f.sse = true;  // no MMX extensions: the shared MMX-ext/SSE level still runs
  uint32_t words[kCpuCapabilityWords];
  f.Words(words);
  CODEC_KERNELS t;
  CodecInstallKernels(&t, words, markers.variants);
  EXPECT_EQ(t.Store8x8.Get(), markers.level[kLevelMmxExt].Store8x8.Get());
  EXPECT_EQ(t.Load16x16.Get(), markers.level[kLevelSse].Load16x16.Get());

  // A level set that lacks a variant leaves the slot as the earlier levels left it.
  CODEC_KERNELS partialSse2;
  CodecCopyKernels(&partialSse2, markers.level[kLevelSse2]);
  partialSse2.Sad16x16.Set(nullptr);
  CODEC_KERNEL_VARIANTS v = markers.variants;
  v.sse2 = &partialSse2;
  v.sse3 = nullptr;
  f.mmx = f.sse2 = f.sse3 = true;
  f.Words(words);
  CodecInstallKernels(&t, words, v);
  EXPECT_EQ(t.Sad16x16.Get(), markers.level[kLevelMmxExt].Sad16x16.Get());
  EXPECT_EQ(t.Sad16x8.Get(), markers.level[kLevelSse2].Sad16x8.Get());
}

TEST_F(KernelInstall, NoFeaturesKeepsEveryPlainVersionAndTheProbe) {
  uint32_t none[kCpuCapabilityWords] = {};
  CodecReinstallKernelsForTest(none, markers.variants);
  CODEC_KERNELS plain;
  CodecFillPlainKernels(&plain);
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    EXPECT_EQ(CodecKernelSlotValue(gCodecKernels, i), CodecKernelSlotValue(plain, i)) << CodecKernelSlotName(i);
  }
  if (plain.Fdct8x8.Get() == nullptr) {
    EXPECT_EQ(gDcProbe.load(), 1024);
  }
}

TEST_F(KernelInstall, PhaseTablesFollowTheInstalledSlots) {
  Features f;
  f.mmx = f.mmxExt = f.sse = f.sse2 = f.sse3 = true;
  uint32_t words[kCpuCapabilityWords];
  f.Words(words);
  CodecReinstallKernelsForTest(words, markers.variants);
  const CODEC_KERNELS& k = gCodecKernels;
  const McPhaseProc mc8[4] = {k.McHalfPelHV8x8, k.McHalfPelV8x8, k.McHalfPelH8x8, k.McCopy8x8};
  const McPhaseProc pred[4] = {k.PredHalfPelHV8, k.PredHalfPelV8, k.PredHalfPelH8, k.PredCopy8};
  const McPhaseProc mc4[4] = {k.McHalfPelHV4x4, k.McHalfPelV4x4, k.McHalfPelH4x4, k.McCopy4x4};
  const McPhaseProc interp[4] = {k.InterpHalfPelHV16x16, k.InterpHalfPelV16x16, k.InterpHalfPelH16x16,
                                 k.Copy16x16};
  const SadPhaseProc sad16[4] = {k.SadHalfPelHV16x16, k.SadHalfPelV16x16, k.SadHalfPelH16x16, k.Sad16x16};
  const SadPhaseProc sad168[4] = {k.SadHalfPelHV16x8, k.SadHalfPelV16x8, k.SadHalfPelH16x8, k.Sad16x8};
  const SadPhaseProc sad8[4] = {k.SadHalfPelHV8x8, k.SadHalfPelV8x8, k.SadHalfPelH8x8, k.Sad8x8};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gPhaseMc8x8[i], mc8[i]);
    EXPECT_EQ(gPhasePred8x4[i], pred[i]);
    EXPECT_EQ(gPhaseMc4x4[i], mc4[i]);
    EXPECT_EQ(gPhaseInterp16x16[i], interp[i]);
    EXPECT_EQ(gPhaseSad16x16[i], sad16[i]);
    EXPECT_EQ(gPhaseSad16x8[i], sad168[i]);
    EXPECT_EQ(gPhaseSad8x8[i], sad8[i]);
    EXPECT_NE(gPhaseMc8x8[i], nullptr);
  }
  // Entry 3 - (fx + 2 fy): full-pel 3, H 2, V 1, HV 0.
  EXPECT_EQ(gPhaseSad16x16[3 - (0 + 2 * 0)], k.Sad16x16.Get());
  EXPECT_EQ(gPhaseSad16x16[3 - (1 + 2 * 0)], k.SadHalfPelH16x16.Get());
  EXPECT_EQ(gPhaseSad16x16[3 - (0 + 2 * 1)], k.SadHalfPelV16x16.Get());
  EXPECT_EQ(gPhaseSad16x16[3 - (1 + 2 * 1)], k.SadHalfPelHV16x16.Get());

  // Calls go through the slot to whatever is installed.
  using M = Marker<kLevelSse2, kKernelSlotSad16x16, Sad16x16Fn>;  // the SSE3 step keeps it
  const int before = M::calls;
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_EQ(gCodecKernels.Sad16x16(a, b, 16, 16), 0);
  EXPECT_EQ(gPhaseSad16x16[3](a, b, 16, 16), 0);
  EXPECT_EQ(M::calls, before + 2);
}

TEST_F(KernelInstall, DcProbeMeasuresTheInstalledForwardTransform) {
  struct Fake {
    static void Fdct(const int16_t* src, int16_t* dst) {
      for (int i = 0; i < 64; ++i) dst[i] = 0;
      dst[0] = static_cast<int16_t>(src[0] * -9);  // -1152: the probe keeps the sign
    }
  };
  CODEC_KERNELS mmx;
  CodecCopyKernels(&mmx, markers.level[kLevelMmx]);
  mmx.Fdct8x8.Set(&Fake::Fdct);
  CODEC_KERNEL_VARIANTS v{&mmx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  Features f;
  f.mmx = true;
  uint32_t words[kCpuCapabilityWords];
  f.Words(words);
  CodecReinstallKernelsForTest(words, v);
  EXPECT_EQ(gDcProbe.load(), -1152);
}

TEST(CodecKernelsOnce, InstallationOnManyThreadsGivesTheSameTableAsOnce) {
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { CodecInitKernels(nullptr); });
  for (std::thread& t : threads) t.join();
  CodecInitKernels(nullptr);
  testing::internal::GetCapturedStdout();
  CODEC_KERNELS expected;
  CodecInstallKernels(&expected, info.capability, gCodecKernelVariants);
  for (int i = 0; i < kCodecKernelSlotCount; ++i) {
    EXPECT_EQ(CodecKernelSlotValue(gCodecKernels, i), CodecKernelSlotValue(expected, i)) << CodecKernelSlotName(i);
  }
  const int32_t probe = gDcProbe.load();
  CodecInitKernels(nullptr);
  EXPECT_EQ(gDcProbe.load(), probe);
  EXPECT_EQ(gPhaseMc8x8[3], gCodecKernels.McCopy8x8.Get());
}

}  // namespace

namespace {

void RegisteredSwap(const uint8_t*, uint8_t*, int32_t) {}
void GivenSwap(const uint8_t*, uint8_t*, int32_t) {}

// Registered variant sets: taken by the level rules where the given set has no variant, installed into
// the table at once when it was installed before. Runs in a fresh process (the registration is
// process-wide).
TEST(CodecKernelsDeathTest, RegisteredVariantSetsJoinTheInstallation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        uint32_t sse2[kCpuCapabilityWords] = {};
        sse2[kCpuFeatureSse2 / 32] |= 1u << (kCpuFeatureSse2 % 32);
        CodecReinstallKernelsForTest(sse2, CODEC_KERNEL_VARIANTS{});  // installed before the registration
        CODEC_KERNELS level;
        level.SwapBytes16.Set(&RegisteredSwap);
        level.FrameHook.Set(&RegisteredFrameHook);  // not in the SSE2 list: never installed
        CODEC_KERNEL_VARIANTS registered{};
        registered.sse2 = &level;
        CodecRegisterKernelVariants(registered);
        bool ok = gCodecKernels.SwapBytes16.Get() == &RegisteredSwap && gCodecKernels.FrameHook.Get() != &RegisteredFrameHook;
        // A later installation takes it by the level rules; a given set's own variant comes first.
        CODEC_KERNELS t;
        CodecInstallKernels(&t, sse2, CODEC_KERNEL_VARIANTS{});
        ok = ok && t.SwapBytes16.Get() == &RegisteredSwap;
        uint32_t none[kCpuCapabilityWords] = {};
        CodecInstallKernels(&t, none, CODEC_KERNEL_VARIANTS{});
        ok = ok && t.SwapBytes16.Get() == nullptr;
        CODEC_KERNELS given;
        given.SwapBytes16.Set(&GivenSwap);
        CODEC_KERNEL_VARIANTS withGiven{};
        withGiven.sse2 = &given;
        CodecInstallKernels(&t, sse2, withGiven);
        ok = ok && t.SwapBytes16.Get() == &GivenSwap;
        testing::internal::GetCapturedStdout();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
