// The motion-search variants at their levels. The SSE2 variants of the six half-pel SADs and of
// Load16x16 are listed for the SSE2 step as any other; the installation leaves those slots as the
// earlier steps left them on a processor that also reports 3DNow!.
#include "codec/x86/kernel_level_sets.h"
#include "codec/x86/motion_search_variants.h"

void AddMotionSearchVariants([[maybe_unused]] const CODEC_KERNEL_LEVEL_SETS& sets) {
#if defined(__x86_64__)
#define MOTION_SEARCH_STRIDED(set, Level)                         \
  set->SadHalfPelHV16x16 = SadHalfPelHV16x16##Level;              \
  set->SadHalfPelV16x16 = SadHalfPelV16x16##Level;                \
  set->SadHalfPelH16x16 = SadHalfPelH16x16##Level;                \
  set->Sad16x16 = Sad16x16##Level;                                \
  set->SadHalfPelHV16x8 = SadHalfPelHV16x8##Level;                \
  set->SadHalfPelV16x8 = SadHalfPelV16x8##Level;                  \
  set->SadHalfPelH16x8 = SadHalfPelH16x8##Level;                  \
  set->Sad16x8 = Sad16x8##Level;                                  \
  set->InterpHalfPelHV16x16 = InterpHalfPelHV16x16##Level;        \
  set->InterpHalfPelV16x16 = InterpHalfPelV16x16##Level;          \
  set->InterpHalfPelH16x16 = InterpHalfPelH16x16##Level;
  MOTION_SEARCH_STRIDED(sets.mmx, Mmx)
  MOTION_SEARCH_STRIDED(sets.mmxExt, MmxExt)
  MOTION_SEARCH_STRIDED(sets.sse2, Sse2)
  MOTION_SEARCH_STRIDED(sets.sse3, Sse3)
#undef MOTION_SEARCH_STRIDED

  sets.mmx->Copy16x16 = Copy16x16Mmx;
  sets.mmx->Load16x16 = Load16x16Mmx;
  sets.mmx->Load16xN = Load16xNMmx;
  sets.mmxExt->Copy16x16 = Copy16x16Mmx;  // the MMX code again
  sets.sse->Load16x16 = Load16x16Sse;
  sets.sse->Load16xN = Load16xNSse;
  sets.sse2->Sad16x16Avg = Sad16x16AvgSse2;
  sets.sse2->Copy16x16 = Copy16x16Sse2;
  sets.sse2->Load16x16 = Load16x16Sse2;
  sets.sse2->Load16xN = Load16xNSse2;
  sets.sse3->Copy16x16 = Copy16x16Sse3;
  sets.sse3->Load16x16 = Load16x16Sse3;
  sets.sse3->Load16xN = Load16xNSse2;  // the SSE2 code again
  sets.avx2->SadHalfPelHV16x16 = SadHalfPelHV16x16Avx2;
  sets.avx2->SadHalfPelV16x16 = SadHalfPelV16x16Avx2;
  sets.avx2->SadHalfPelH16x16 = SadHalfPelH16x16Avx2;
  sets.avx2->Sad16x16 = Sad16x16Avx2;
  sets.avx2->SadHalfPelHV16x8 = SadHalfPelHV16x8Avx2;
  sets.avx2->SadHalfPelV16x8 = SadHalfPelV16x8Avx2;
  sets.avx2->SadHalfPelH16x8 = SadHalfPelH16x8Avx2;
  sets.avx2->Sad16x8 = Sad16x8Avx2;
  sets.avx2->InterpHalfPelHV16x16 = InterpHalfPelHV16x16Avx2;
  sets.avx2->InterpHalfPelV16x16 = InterpHalfPelV16x16Avx2;
  sets.avx2->InterpHalfPelH16x16 = InterpHalfPelH16x16Avx2;
  sets.avx2->Sad16x16Avg = Sad16x16AvgAvx2;
#endif
}
