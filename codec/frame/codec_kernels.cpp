// Installation of the kernel table by processor level, the phase tables and the DC probe.
#include "codec/frame/codec_kernels.h"

#include <mutex>

#include "codec/frame/quant.h"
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

// A level writes a slot only where its set holds a variant.
template <typename Slot>
void Take(Slot& dst, const Slot& src) {
  if (auto fn = src.Get()) dst.Set(fn);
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

}  // namespace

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
                         const CODEC_KERNEL_VARIANTS& variants) {
  CodecFillPlainKernels(table);

  const bool mmx = HasFeature(capability, kCpuFeatureMmx);
  const bool mmxExt = HasFeature(capability, kCpuFeatureMmxExt);
  const bool sse = HasFeature(capability, kCpuFeatureSse);
  const bool sse2 = HasFeature(capability, kCpuFeatureSse2);
  const bool sse3 = HasFeature(capability, kCpuFeatureSse3);
  const bool amd3DNow = HasFeature(capability, kCpuFeature3DNow);

#define CODEC_KERNEL_TAKE(name) Take(table->name, level->name);
  if (mmx && variants.mmx != nullptr) {
    const CODEC_KERNELS* level = variants.mmx;
    CODEC_KERNELS_MMX_SLOTS(CODEC_KERNEL_TAKE)
  }
  if ((mmxExt || sse) && variants.mmxExt != nullptr) {
    const CODEC_KERNELS* level = variants.mmxExt;
    CODEC_KERNELS_MMXEXT_SLOTS(CODEC_KERNEL_TAKE)
  }
  if (sse && variants.sse != nullptr) {
    const CODEC_KERNELS* level = variants.sse;
    CODEC_KERNELS_SSE_SLOTS(CODEC_KERNEL_TAKE)
  }
  if (sse2) {
    // With 3DNow! the marked slots keep what the earlier levels installed, and two slots take the
    // second SSE2 variant instead of the first.
    CODEC_KERNELS before;
    CodecCopyKernels(&before, *table);
    if (variants.sse2 != nullptr) {
      const CODEC_KERNELS* level = variants.sse2;
      CODEC_KERNELS_SSE2_SLOTS(CODEC_KERNEL_TAKE)
    }
    if (amd3DNow) {
#define CODEC_KERNEL_KEEP(name) table->name.Set(before.name.Get());
      CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS(CODEC_KERNEL_KEEP)
      CODEC_KERNELS_SSE2_3DNOW_SLOTS(CODEC_KERNEL_KEEP)
#undef CODEC_KERNEL_KEEP
      if (variants.sse2With3DNow != nullptr) {
        const CODEC_KERNELS* level = variants.sse2With3DNow;
        CODEC_KERNELS_SSE2_3DNOW_SLOTS(CODEC_KERNEL_TAKE)
      }
    }
  }
  if (sse3 && variants.sse3 != nullptr) {
    const CODEC_KERNELS* level = variants.sse3;
    CODEC_KERNELS_SSE3_SLOTS(CODEC_KERNEL_TAKE)
  }
#undef CODEC_KERNEL_TAKE
}

void CodecInitKernels(CODEC_CONTEXT* /*ctx*/) {
  // Every run on one processor stores the same values, so the installation runs once per process;
  // later calls (every instance initialisation) find it done.
  static std::once_flag once;
  std::call_once(once, [] {
    CpuInfo info;
    DetectCpu(&info);
    CodecInstallKernels(&gCodecKernels, info.capability, gCodecKernelVariants);
    AfterInstallation();
  });
}

void CodecReinstallKernelsForTest(const uint32_t capability[kCpuCapabilityWords],
                                  const CODEC_KERNEL_VARIANTS& variants) {
  CodecInitKernels(nullptr);  // so that a later first initialisation cannot overwrite this one
  CodecInstallKernels(&gCodecKernels, capability, variants);
  AfterInstallation();
}

void CodecFillPhaseTables() { FillPhaseTables(gCodecKernels); }
