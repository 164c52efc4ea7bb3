// MMX variants of the small-block SADs and of the mean matching. MMX has no sum of absolute
// differences: the bytes are widened to 16-bit lanes and |a - b| is summed in four lanes (at most 16
// terms of 255 per lane here), reduced once at the end. The strided 8x8 SADs clear the three low bits of
// both strides, which the callers' strides (multiples of 8) never have set.
#if defined(__x86_64__)
#include <cstring>

#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

// Adds |a - b| of the eight bytes to the four 16-bit lanes of acc.
[[gnu::always_inline]] inline __m64 AddByteDifferences(__m64 acc, __m64 a, __m64 b) {
  // |a - b| of unsigned bytes: the two saturated differences, one of which is 0.
  const __m64 d = _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
  const __m64 zero = _mm_setzero_si64();
  return _mm_add_pi16(acc, _mm_add_pi16(_mm_unpacklo_pi8(d, zero), _mm_unpackhi_pi8(d, zero)));
}

// The four 16-bit lanes of acc (each below 32768), added; clears the MMX state.
inline int32_t ReduceLanes(__m64 acc) {
  const uint64_t lanes = static_cast<uint64_t>(_mm_cvtm64_si64(acc));
  _mm_empty();
  return static_cast<int32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                              (lanes >> 48));
}

template <int Bytes>
int32_t PackedSadMmx(const uint8_t* a, const uint8_t* b) {
  __m64 acc = _mm_setzero_si64();
  #pragma GCC unroll 8
  for (int i = 0; i < Bytes; i += 8) acc = AddByteDifferences(acc, Load8(a + i), Load8(b + i));
  return ReduceLanes(acc);
}

template <MotionPhase P>
int32_t StridedSadMmx(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  refStride &= ~7;
  blkStride &= ~7;
  __m64 acc = _mm_setzero_si64();
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    acc = AddByteDifferences(acc, PredictMmx<P>(RowAt(ref, y, refStride), refStride), Load8(RowAt(blk, y, blkStride)));
  }
  return ReduceLanes(acc);
}

}  // namespace

int32_t Sad4x4Mmx(const uint8_t* a, const uint8_t* b) { return PackedSadMmx<16>(a, b); }
int32_t Sad8x8PackedMmx(const uint8_t* a, const uint8_t* b) { return PackedSadMmx<64>(a, b); }
int32_t Sad8x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmx<kPhaseFull>(r, c, rs, cs);
}
int32_t SadHalfPelH8x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmx<kPhaseH>(r, c, rs, cs);
}
int32_t SadHalfPelV8x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmx<kPhaseV>(r, c, rs, cs);
}
int32_t SadHalfPelHV8x8Mmx(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmx<kPhaseHV>(r, c, rs, cs);
}

// S, the signed sum of a - b over the 256 bytes, in four 16-bit lanes (64 differences of at most 255
// in magnitude each per lane: within +-16320); then every byte of a loses m = ((S >> 7) + 1) >> 1
// modulo 256.
void MatchMean256Mmx(const uint8_t* b, uint8_t* a) {
  const __m64 zero = _mm_setzero_si64();
  __m64 acc = zero;
  #pragma GCC unroll 4
  for (int i = 0; i < 256; i += 8) {
    const __m64 x = Load8(a + i), y = Load8(b + i);
    acc = _mm_add_pi16(acc, _mm_sub_pi16(_mm_unpacklo_pi8(x, zero), _mm_unpacklo_pi8(y, zero)));
    acc = _mm_add_pi16(acc, _mm_sub_pi16(_mm_unpackhi_pi8(x, zero), _mm_unpackhi_pi8(y, zero)));
  }
  const uint64_t lanes = static_cast<uint64_t>(_mm_cvtm64_si64(acc));
  int32_t sum = 0;
  for (int k = 0; k < 4; ++k) sum += static_cast<int16_t>(static_cast<uint16_t>(lanes >> (16 * k)));
  const __m64 m = _mm_set1_pi8(static_cast<char>(((sum >> 7) + 1) >> 1));
  #pragma GCC unroll 4
  for (int i = 0; i < 256; i += 8) Store8(a + i, _mm_sub_pi8(Load8(a + i), m));
  _mm_empty();
}
#endif
