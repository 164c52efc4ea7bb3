// MMX variants of the motion-search kernels. MMX has neither a byte average nor a sum of absolute
// differences: every byte is widened to a 16-bit lane, a half-pel mean is (a + b + 1) >> 1 on the lanes
// packed back to bytes, and the absolute differences are summed in four 16-bit lanes (at most 64 terms
// of 255 each, 16320, per lane). Copies and loads move 8 bytes at a time at any alignment.
#if defined(__x86_64__)
#include "codec/x86/motion_rows_mmx.h"
#include "codec/x86/motion_search_variants.h"

namespace {

// Adds |a - b| of the four 16-bit lanes to acc.
[[gnu::always_inline]] inline __m64 AddAbsDifference(__m64 acc, __m64 a, __m64 b) {
  const __m64 d = _mm_sub_pi16(a, b);
  const __m64 sign = _mm_srai_pi16(d, 15);
  return _mm_add_pi16(acc, _mm_subs_pi16(_mm_xor_si64(d, sign), sign));
}

template <MotionPhase P, int Rows>
int32_t SadMmx(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  const __m64 zero = _mm_setzero_si64();
  __m64 acc = zero;
  #pragma GCC unroll 16
  for (int half = 0; half < 16; half += 8) {
    #pragma GCC unroll 16
    for (int y = 0; y < Rows; ++y) {
      const __m64 p = PredictMmx<P>(RowAt(ref, y, refStride) + half, refStride);
      const __m64 c = Load8(RowAt(blk, y, blkStride) + half);
      acc = AddAbsDifference(acc, _mm_unpacklo_pi8(p, zero), _mm_unpacklo_pi8(c, zero));
      acc = AddAbsDifference(acc, _mm_unpackhi_pi8(p, zero), _mm_unpackhi_pi8(c, zero));
    }
  }
  const uint64_t lanes = static_cast<uint64_t>(_mm_cvtm64_si64(acc));
  _mm_empty();
  return static_cast<int32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                              (lanes >> 48));
}

template <MotionPhase P>
void InterpMmx(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  #pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    Store8(RowAt(dst, y, dstStride), PredictMmx<P>(RowAt(ref, y, refStride), refStride));
    Store8(RowAt(dst, y, dstStride) + 8, PredictMmx<P>(RowAt(ref, y, refStride) + 8, refStride));
  }
  _mm_empty();
}

template <int Rows>
void LoadRowsMmx(const uint8_t* src, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 16
  for (int y = 0; y < Rows; ++y) {
    Store8(dst + 16 * y, Load8(RowAt(src, y, stride)));
    Store8(dst + 16 * y + 8, Load8(RowAt(src, y, stride) + 8));
  }
  _mm_empty();
}

}  // namespace

int32_t SadHalfPelHV16x16Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseHV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelV16x16Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelH16x16Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseH, 16>(r, c, rs, cs);
}
int32_t Sad16x16Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseFull, 16>(r, c, rs, cs);
}
int32_t SadHalfPelHV16x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseHV, 8>(r, c, rs, cs);
}
int32_t SadHalfPelV16x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseV, 8>(r, c, rs, cs);
}
int32_t SadHalfPelH16x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseH, 8>(r, c, rs, cs);
}
int32_t Sad16x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmx<kPhaseFull, 8>(r, c, rs, cs);
}


void InterpHalfPelHV16x16Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmx<kPhaseHV>(r, d, rs, ds);
}
void InterpHalfPelV16x16Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmx<kPhaseV>(r, d, rs, ds);
}
void InterpHalfPelH16x16Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmx<kPhaseH>(r, d, rs, ds);
}
void Copy16x16Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { InterpMmx<kPhaseFull>(r, d, rs, ds); }
void Load16x16Mmx(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsMmx<16>(s, d, ss); }
void Load16xNMmx(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsMmx<8>(s, d, ss); }
#endif
