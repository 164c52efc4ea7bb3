// Installation of the kernel table by processor level, the phase tables and the DC probe.
#include "codec/common/codec_kernels.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include "codec/common/quant_tables.h"
#include "codec/common/test_access.h"
#include "core/cpu_detect.h"

McPhaseProc gPhasePred8x4[4];
McPhaseProc gPhaseMc8x8[4];
McPhaseProc gPhaseMc4x4[4];
McPhaseProc gPhaseInterp16x16[4];
SadPhaseProc gPhaseSad16x8[4];
SadPhaseProc gPhaseSad16x16[4];
SadPhaseProc gPhaseSad8x8[4];

std::atomic<int32_t> gDcProbe{1024};

namespace {

constexpr const char* kSlotNames[] = {
#define CODEC_KERNEL_NAME(name, result, params) #name,
    CODEC_KERNEL_SLOTS(CODEC_KERNEL_NAME)
#undef CODEC_KERNEL_NAME
};
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == kCodecKernelSlotCount);

using SlotReader = CodecAnyKernel (*)(const CODEC_KERNELS&);
constexpr SlotReader kSlotReaders[] = {
#define CODEC_KERNEL_READER(name, result, params) \
  [](const CODEC_KERNELS& t) { return reinterpret_cast<CodecAnyKernel>(t.name.Get()); },
    CODEC_KERNEL_SLOTS(CODEC_KERNEL_READER)
#undef CODEC_KERNEL_READER
};

bool HasFeature(const uint32_t capability[kCpuCapabilityWords], int bit) {
  return ((capability[bit / 32] >> (bit % 32)) & 1u) != 0;
}

// Variant sets registered from above the codec, one per level (same order as CODEC_KERNEL_VARIANTS).
enum { kLevelMmx, kLevelMmxExt, kLevelSse, kLevelSse2, kLevelSse2With3DNow, kLevelSse3, kLevelAvx2, kLevelCount };
constinit CODEC_KERNELS gRegisteredVariants[kLevelCount]{};

// Serialises registrations with the installations of gCodecKernels, and remembers what the last
// installation of gCodecKernels was made from, so that a later registration installs its slots alike.
std::mutex gInstallLock;
bool gInstalled = false;
uint32_t gInstalledCapability[kCpuCapabilityWords] = {};
CODEC_KERNEL_VARIANTS gInstalledVariants{};
CodecKernelLevel gInstalledCap = kCodecLevelAvx2;

constexpr const char* kLevelNames[] = {"plain", "mmx", "mmxext", "sse", "sse2", "sse3", "avx2"};

// A level writes a slot only where its given set, or else its registered set, holds a variant.
template <typename Slot>
void Take(Slot& dst, const CODEC_KERNELS* given, Slot CODEC_KERNELS::*slot, int level) {
  auto fn = given != nullptr ? (given->*slot).Get() : nullptr;
  if (fn == nullptr) fn = (gRegisteredVariants[level].*slot).Get();
  if (fn != nullptr) dst.Set(fn);
}

void FillPhaseTables(const CODEC_KERNELS& k) {
  gPhasePred8x4[0] = k.PredHalfPelHV8.Get();
  gPhasePred8x4[1] = k.PredHalfPelV8.Get();
  gPhasePred8x4[2] = k.PredHalfPelH8.Get();
  gPhasePred8x4[3] = k.PredCopy8.Get();
  gPhaseMc8x8[0] = k.McHalfPelHV8x8.Get();
  gPhaseMc8x8[1] = k.McHalfPelV8x8.Get();
  gPhaseMc8x8[2] = k.McHalfPelH8x8.Get();
  gPhaseMc8x8[3] = k.McCopy8x8.Get();
  gPhaseMc4x4[0] = k.McHalfPelHV4x4.Get();
  gPhaseMc4x4[1] = k.McHalfPelV4x4.Get();
  gPhaseMc4x4[2] = k.McHalfPelH4x4.Get();
  gPhaseMc4x4[3] = k.McCopy4x4.Get();
  gPhaseInterp16x16[0] = k.InterpHalfPelHV16x16.Get();
  gPhaseInterp16x16[1] = k.InterpHalfPelV16x16.Get();
  gPhaseInterp16x16[2] = k.InterpHalfPelH16x16.Get();
  gPhaseInterp16x16[3] = k.Copy16x16.Get();
  gPhaseSad16x8[0] = k.SadHalfPelHV16x8.Get();
  gPhaseSad16x8[1] = k.SadHalfPelV16x8.Get();
  gPhaseSad16x8[2] = k.SadHalfPelH16x8.Get();
  gPhaseSad16x8[3] = k.Sad16x8.Get();
  gPhaseSad16x16[0] = k.SadHalfPelHV16x16.Get();
  gPhaseSad16x16[1] = k.SadHalfPelV16x16.Get();
  gPhaseSad16x16[2] = k.SadHalfPelH16x16.Get();
  gPhaseSad16x16[3] = k.Sad16x16.Get();
  gPhaseSad8x8[0] = k.SadHalfPelHV8x8.Get();
  gPhaseSad8x8[1] = k.SadHalfPelV8x8.Get();
  gPhaseSad8x8[2] = k.SadHalfPelH8x8.Get();
  gPhaseSad8x8[3] = k.Sad8x8.Get();
}

// The DC that the installed forward transform gives for a flat block of 128. Without a forward
// transform in the table the value stays the plain transform's 1024.
void MeasureDcProbe() {
  Fdct8x8Proc fdct = gCodecKernels.Fdct8x8.Get();
  if (fdct == nullptr) {
    gDcProbe.store(1024, std::memory_order_relaxed);
    return;
  }
  alignas(16) int16_t flat[64];
  alignas(16) int16_t coefficients[64] = {};
  for (int16_t& s : flat) s = 128;
  fdct(flat, coefficients);
  gDcProbe.store(static_cast<int32_t>(coefficients[0]), std::memory_order_relaxed);
}

// Everything that follows the slot installation: the probe, the quantiser tables that depend on the
// installed kernels, and the phase tables.
void AfterInstallation() {
  MeasureDcProbe();
  // The quantiser's tables are rebuilt (they do not depend on the processor today, so the rebuild gives
  // the same content as the instance set-up's).
  BuildQuantTables();
  FillPhaseTables(gCodecKernels);
}

// Installs gCodecKernels and records what it was installed from. The level tables the variant sets
// point to outlive the call (gCodecKernelVariants' tables, or a test's tables while the test runs).
void InstallGlobal(const uint32_t capability[kCpuCapabilityWords], const CODEC_KERNEL_VARIANTS& variants,
                   CodecKernelLevel cap) {
  std::lock_guard<std::mutex> lock(gInstallLock);
  CodecInstallKernels(&gCodecKernels, capability, variants, cap);
  for (int i = 0; i < kCpuCapabilityWords; ++i) gInstalledCapability[i] = capability[i];
  gInstalledVariants = variants;
  gInstalledCap = cap;
  gInstalled = true;
  AfterInstallation();
}

// The cap the environment sets: every level when the variable is unset or names no level (which is
// reported).
CodecKernelLevel CapFromEnvironment() {
  const char* text = std::getenv(kKernelLevelVariable);
  CodecKernelLevel cap = kCodecLevelAvx2;
  if (text != nullptr && !ParseCodecKernelLevel(text, &cap)) {
    std::printf("Codec kernels: %s=\"%s\" names no level (plain, mmx, mmxext, sse, sse2, sse3, avx2); the processor's "
                "every level is used\n",
                kKernelLevelVariable, text);
  }
  return cap;
}

}  // namespace

bool ParseCodecKernelLevel(const char* text, CodecKernelLevel* level) {
  if (text == nullptr) return false;
  for (int i = 0; i <= kCodecLevelAvx2; ++i) {
    if (strcasecmp(text, kLevelNames[i]) == 0) {
      *level = static_cast<CodecKernelLevel>(i);
      return true;
    }
  }
  return false;
}

const char* CodecKernelLevelName(CodecKernelLevel level) {
  return level >= kCodecLevelPlain && level <= kCodecLevelAvx2 ? kLevelNames[level] : "?";
}

CodecKernelLevel CodecInstalledLevel(const uint32_t capability[kCpuCapabilityWords], CodecKernelLevel cap) {
  CodecKernelLevel has = kCodecLevelPlain;
  if (HasFeature(capability, kCpuFeatureMmx)) has = kCodecLevelMmx;
  if (HasFeature(capability, kCpuFeatureMmxExt) || HasFeature(capability, kCpuFeatureSse)) has = kCodecLevelMmxExt;
  if (HasFeature(capability, kCpuFeatureSse)) has = kCodecLevelSse;
  if (HasFeature(capability, kCpuFeatureSse2)) has = kCodecLevelSse2;
  if (HasFeature(capability, kCpuFeatureSse3)) has = kCodecLevelSse3;
  // AVX2 implies the earlier levels on every processor that has it; the step after SSE3 runs only there.
  if (has == kCodecLevelSse3 && HasFeature(capability, kCpuFeatureAvx2)) has = kCodecLevelAvx2;
  return has < cap ? has : cap;
}

const char* CodecKernelSlotName(int index) {
  if (index < 0 || index >= kCodecKernelSlotCount) return nullptr;
  return kSlotNames[index];
}

CodecAnyKernel CodecKernelSlotValue(const CODEC_KERNELS& table, int index) {
  if (index < 0 || index >= kCodecKernelSlotCount) return nullptr;
  return kSlotReaders[index](table);
}

void CodecCopyKernels(CODEC_KERNELS* dst, const CODEC_KERNELS& src) {
#define CODEC_KERNEL_COPY(name, result, params) dst->name.Set(src.name.Get());
  CODEC_KERNEL_SLOTS(CODEC_KERNEL_COPY)
#undef CODEC_KERNEL_COPY
}

void CodecInstallKernels(CODEC_KERNELS* table, const uint32_t capability[kCpuCapabilityWords],
                         const CODEC_KERNEL_VARIANTS& variants, CodecKernelLevel cap) {
  CodecFillPlainKernels(table);

  const bool mmx = cap >= kCodecLevelMmx && HasFeature(capability, kCpuFeatureMmx);
  const bool mmxExt = cap >= kCodecLevelMmxExt && HasFeature(capability, kCpuFeatureMmxExt);
  const bool sseInteger = cap >= kCodecLevelMmxExt && HasFeature(capability, kCpuFeatureSse);
  const bool sse = cap >= kCodecLevelSse && HasFeature(capability, kCpuFeatureSse);
  const bool sse2 = cap >= kCodecLevelSse2 && HasFeature(capability, kCpuFeatureSse2);
  const bool sse3 = cap >= kCodecLevelSse3 && HasFeature(capability, kCpuFeatureSse3);
  const bool avx2 = sse3 && cap >= kCodecLevelAvx2 && HasFeature(capability, kCpuFeatureAvx2);
  const bool amd3DNow = HasFeature(capability, kCpuFeature3DNow);

#define CODEC_KERNEL_TAKE(name) Take(table->name, given, &CODEC_KERNELS::name, levelIndex);
  // A level's step leaves the slots of its keep list as the earlier steps left them.
#define CODEC_KERNEL_KEEP(name) table->name.Set(before.name.Get());
  CODEC_KERNELS before;
  if (mmx) {
    CodecCopyKernels(&before, *table);
    const CODEC_KERNELS* given = variants.mmx;
    const int levelIndex = kLevelMmx;
    CODEC_KERNELS_MMX_SLOTS(CODEC_KERNEL_TAKE)
    CODEC_KERNELS_MMX_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
  if (mmxExt || sseInteger) {
    CodecCopyKernels(&before, *table);
    const CODEC_KERNELS* given = variants.mmxExt;
    const int levelIndex = kLevelMmxExt;
    CODEC_KERNELS_MMXEXT_SLOTS(CODEC_KERNEL_TAKE)
    CODEC_KERNELS_MMXEXT_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
  if (sse) {
    CodecCopyKernels(&before, *table);
    const CODEC_KERNELS* given = variants.sse;
    const int levelIndex = kLevelSse;
    CODEC_KERNELS_SSE_SLOTS(CODEC_KERNEL_TAKE)
    CODEC_KERNELS_SSE_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
  if (sse2) {
    // With 3DNow! the marked slots keep what the earlier levels installed, and two slots take the
    // second SSE2 variant instead of the first.
    CodecCopyKernels(&before, *table);
    {
      const CODEC_KERNELS* given = variants.sse2;
      const int levelIndex = kLevelSse2;
      CODEC_KERNELS_SSE2_SLOTS(CODEC_KERNEL_TAKE)
    }
    if (amd3DNow) {
      CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS(CODEC_KERNEL_KEEP)
      CODEC_KERNELS_SSE2_3DNOW_SLOTS(CODEC_KERNEL_KEEP)
      const CODEC_KERNELS* given = variants.sse2With3DNow;
      const int levelIndex = kLevelSse2With3DNow;
      CODEC_KERNELS_SSE2_3DNOW_SLOTS(CODEC_KERNEL_TAKE)
    }
    CODEC_KERNELS_SSE2_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
  if (sse3) {
    CodecCopyKernels(&before, *table);
    const CODEC_KERNELS* given = variants.sse3;
    const int levelIndex = kLevelSse3;
    CODEC_KERNELS_SSE3_SLOTS(CODEC_KERNEL_TAKE)
    CODEC_KERNELS_SSE3_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
  if (avx2) {
    CodecCopyKernels(&before, *table);
    const CODEC_KERNELS* given = variants.avx2;
    const int levelIndex = kLevelAvx2;
    CODEC_KERNELS_AVX2_SLOTS(CODEC_KERNEL_TAKE)
    CODEC_KERNELS_AVX2_KEEP_SLOTS(CODEC_KERNEL_KEEP)
  }
#undef CODEC_KERNEL_KEEP
#undef CODEC_KERNEL_TAKE
}

void CodecRegisterKernelVariants(const CODEC_KERNEL_VARIANTS& variants) {
  const CODEC_KERNELS* sets[kLevelCount] = {variants.mmx,  variants.mmxExt,        variants.sse,
                                            variants.sse2, variants.sse2With3DNow, variants.sse3,
                                            variants.avx2};
  std::lock_guard<std::mutex> lock(gInstallLock);
  CODEC_KERNELS registered;  // the slots this call registers
  for (int level = 0; level < kLevelCount; ++level) {
    if (sets[level] == nullptr) continue;
#define CODEC_KERNEL_REGISTER(name, result, params)          \
  if (auto fn = sets[level]->name.Get(); fn != nullptr) {    \
    gRegisteredVariants[level].name.Set(fn);                 \
    registered.name.Set(fn);                                 \
  }
    CODEC_KERNEL_SLOTS(CODEC_KERNEL_REGISTER)
#undef CODEC_KERNEL_REGISTER
  }
  if (!gInstalled) return;  // the first installation will take them
  // Installed already: redo the installation aside and take the registered slots from it.
  CODEC_KERNELS fresh;
  CodecInstallKernels(&fresh, gInstalledCapability, gInstalledVariants, gInstalledCap);
#define CODEC_KERNEL_REINSTALL(name, result, params) \
  if (registered.name.Get() != nullptr) gCodecKernels.name.Set(fresh.name.Get());
  CODEC_KERNEL_SLOTS(CODEC_KERNEL_REINSTALL)
#undef CODEC_KERNEL_REINSTALL
  FillPhaseTables(gCodecKernels);
}

CODEC_KERNEL_VARIANTS CodecRegisteredKernelVariants() {
  return {&gRegisteredVariants[kLevelMmx],  &gRegisteredVariants[kLevelMmxExt],        &gRegisteredVariants[kLevelSse],
          &gRegisteredVariants[kLevelSse2], &gRegisteredVariants[kLevelSse2With3DNow], &gRegisteredVariants[kLevelSse3],
          &gRegisteredVariants[kLevelAvx2]};
}

void CodecInitKernels(CODEC_CONTEXT* /*ctx*/) {
  // Every run on one processor stores the same values, so the installation runs once per process;
  // later calls (every instance initialisation) find it done.
  static std::once_flag once;
  std::call_once(once, [] {
    CpuInfo info;
    DetectCpu(&info);
    const CodecKernelLevel cap = CapFromEnvironment();
    InstallGlobal(info.capability, gCodecKernelVariants, cap);
    const CodecKernelLevel level = CodecInstalledLevel(info.capability, cap);
    if (level < CodecInstalledLevel(info.capability, kCodecLevelAvx2))
      std::printf("Codec kernels: %s (%s=%s)\n", CodecKernelLevelName(level), kKernelLevelVariable,
                  CodecKernelLevelName(cap));
    else
      std::printf("Codec kernels: %s\n", CodecKernelLevelName(level));
    std::fflush(stdout);
  });
}

void CodecReinstallKernelsForTest(const uint32_t capability[kCpuCapabilityWords],
                                  const CODEC_KERNEL_VARIANTS& variants, CodecKernelLevel cap) {
  CodecInitKernels(nullptr);  // so that a later first initialisation cannot overwrite this one
  InstallGlobal(capability, variants, cap);
}

void CodecFillPhaseTables() { FillPhaseTables(gCodecKernels); }
