// Row bodies shared by the SSE2 and SSE3 motion-search variants, which differ only in how they read an
// unaligned reference row (MOVDQU or LDDQU): one 16-byte row per step, PAVGB for the half-pel means,
// PSADBW against the block row (an aligned load) for the SADs, aligned stores for the predictions. The
// position in both directions keeps the previous row's horizontal means, so each row costs two PAVGB.
// `Load` is a type with a static Row(const uint8_t*) that reads 16 bytes at any address. Each source
// that includes this file compiles its own copy for its instruction set (internal linkage).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

enum MotionPhase { kPhaseFull, kPhaseH, kPhaseV, kPhaseHV };

inline const uint8_t* RowAt(const uint8_t* p, int row, int32_t stride) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* RowAt(uint8_t* p, int row, int32_t stride) { return p + static_cast<ptrdiff_t>(row) * stride; }

// Calls emit(y, prediction of row y) for the Rows rows of phase P at ref.
template <typename Load, MotionPhase P, int Rows, typename Emit>
inline void PredictRows(const uint8_t* ref, int32_t stride, Emit emit) {
  if constexpr (P == kPhaseHV) {
    const uint8_t* above = ref - stride;
    __m128i meansAbove = _mm_avg_epu8(Load::Row(above - 1), Load::Row(above));
    #pragma GCC unroll 16
    for (int y = 0; y < Rows; ++y) {
      const uint8_t* row = RowAt(ref, y, stride);
      const __m128i means = _mm_avg_epu8(Load::Row(row - 1), Load::Row(row));
      emit(y, _mm_avg_epu8(meansAbove, means));
      meansAbove = means;
    }
  } else if constexpr (P == kPhaseV) {
    // Each row is read once: it is the lower row of one pair and the upper row of the next.
    __m128i above = Load::Row(ref - stride);
    #pragma GCC unroll 16
    for (int y = 0; y < Rows; ++y) {
      const __m128i row = Load::Row(RowAt(ref, y, stride));
      emit(y, _mm_avg_epu8(above, row));
      above = row;
    }
  } else {
    #pragma GCC unroll 16
    for (int y = 0; y < Rows; ++y) {
      const uint8_t* row = RowAt(ref, y, stride);
      if constexpr (P == kPhaseFull) emit(y, Load::Row(row));
      if constexpr (P == kPhaseH) emit(y, _mm_avg_epu8(Load::Row(row - 1), Load::Row(row)));
    }
  }
}

inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreAligned(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The two 64-bit sums of the PSADBW accumulator, added; the low 32 bits hold the SAD.
inline int32_t SumHalves(__m128i acc) { return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))); }

template <typename Load, MotionPhase P, int Rows>
inline int32_t SadRows(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  __m128i acc = _mm_setzero_si128();
  PredictRows<Load, P, Rows>(ref, refStride, [&](int y, __m128i prediction) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(prediction, LoadAligned(RowAt(blk, y, blkStride))));
  });
  return SumHalves(acc);
}

template <typename Load, MotionPhase P>
inline void InterpRows(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictRows<Load, P, 16>(ref, refStride,
                           [&](int y, __m128i prediction) { StoreAligned(RowAt(dst, y, dstStride), prediction); });
}

}  // namespace

// The variants of one level: <Slot><Level>, with `Load` the level's row reader and `attributes` the
// function attributes the level needs.
#define MOTION_SEARCH_SSE_VARIANTS(Level, Load, attributes)                                               \
  attributes int32_t SadHalfPelHV16x16##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) { \
    return SadRows<Load, kPhaseHV, 16>(r, c, rs, cs);                                                     \
  }                                                                                                       \
  attributes int32_t SadHalfPelV16x16##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {  \
    return SadRows<Load, kPhaseV, 16>(r, c, rs, cs);                                                      \
  }                                                                                                       \
  attributes int32_t SadHalfPelH16x16##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {  \
    return SadRows<Load, kPhaseH, 16>(r, c, rs, cs);                                                      \
  }                                                                                                       \
  attributes int32_t Sad16x16##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {          \
    return SadRows<Load, kPhaseFull, 16>(r, c, rs, cs);                                                   \
  }                                                                                                       \
  attributes int32_t SadHalfPelHV16x8##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {  \
    return SadRows<Load, kPhaseHV, 8>(r, c, rs, cs);                                                      \
  }                                                                                                       \
  attributes int32_t SadHalfPelV16x8##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {   \
    return SadRows<Load, kPhaseV, 8>(r, c, rs, cs);                                                       \
  }                                                                                                       \
  attributes int32_t SadHalfPelH16x8##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {   \
    return SadRows<Load, kPhaseH, 8>(r, c, rs, cs);                                                       \
  }                                                                                                       \
  attributes int32_t Sad16x8##Level(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {           \
    return SadRows<Load, kPhaseFull, 8>(r, c, rs, cs);                                                    \
  }                                                                                                       \
  attributes void InterpHalfPelHV16x16##Level(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {      \
    InterpRows<Load, kPhaseHV>(r, d, rs, ds);                                                             \
  }                                                                                                       \
  attributes void InterpHalfPelV16x16##Level(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {       \
    InterpRows<Load, kPhaseV>(r, d, rs, ds);                                                              \
  }                                                                                                       \
  attributes void InterpHalfPelH16x16##Level(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {       \
    InterpRows<Load, kPhaseH>(r, d, rs, ds);                                                              \
  }                                                                                                       \
  attributes void Copy16x16##Level(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {                 \
    InterpRows<Load, kPhaseFull>(r, d, rs, ds);                                                           \
  }
