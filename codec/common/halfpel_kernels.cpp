// Plain half-pel prediction. The source pointer addresses the integer sample at the lower right of the
// half-pel position; the kernels read one row above and one column to the left of the block.
//
// The 8x8, 8x4 and 16x16 kernels round half up in two stages (the horizontal averages of the row above
// and of the current row, then their average). The 4x4 kernels round halves away from 128 in one stage.
// Both are part of the coded format.
#include "codec/common/halfpel_kernels.h"

#include <cstdint>
#include <cstring>

namespace {

enum Phase { kFull, kH, kV, kHV };

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

template <Phase P>
inline uint8_t TwoStage(const uint8_t* p, ptrdiff_t s) {
  if constexpr (P == kFull) return p[0];
  if constexpr (P == kH) return static_cast<uint8_t>(Avg(p[-1], p[0]));
  if constexpr (P == kV) return static_cast<uint8_t>(Avg(p[-s], p[0]));
  if constexpr (P == kHV) return static_cast<uint8_t>(Avg(Avg(p[-s - 1], p[-s]), Avg(p[-1], p[0])));
}

// Sum of two samples, halves rounded away from 128.
inline uint8_t Half(int s2) { return static_cast<uint8_t>(s2 >= 256 ? (s2 + 1) >> 1 : s2 >> 1); }
// Sum of four samples, halves rounded away from 128.
inline uint8_t Quarter(int s4) { return static_cast<uint8_t>(s4 >= 512 ? (s4 + 2) >> 2 : (s4 + 1) >> 2); }

template <Phase P>
inline uint8_t AwayFrom128(const uint8_t* p, ptrdiff_t s) {
  if constexpr (P == kFull) return p[0];
  if constexpr (P == kH) return Half(p[-1] + p[0]);
  if constexpr (P == kV) return Half(p[-s] + p[0]);
  if constexpr (P == kHV) return Quarter(p[-s - 1] + p[-s] + p[-1] + p[0]);
}

template <Phase P, int Columns, int Rows>
void PredictTwoStage(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
  for (int r = 0; r < Rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* d = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    for (int c = 0; c < Columns; ++c) d[c] = TwoStage<P>(s + c, sourceStride);
  }
}

template <Phase P>
void Predict4x4(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
  for (int r = 0; r < 4; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* d = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    for (int c = 0; c < 4; ++c) d[c] = AwayFrom128<P>(s + c, sourceStride);
  }
}

}  // namespace

// The 17x17 half-pel patch of an 8x8 block from source rows and columns -1..8: patch sample
// (2r + 1, 2c + 1) is source sample (r, c), the samples between are the two-stage half-pel values.
void HalfPelPredict8x8Plain(const uint8_t* source, uint8_t* patch, int stride) {
  const ptrdiff_t s = stride;
  for (int a = 0; a <= 8; ++a) {
    // Patch row 2a lies between source rows a - 1 and a.
    const uint8_t* p = source + a * s;
    uint8_t* out = patch + 17 * (2 * a);
    for (int c = 0; c <= 8; ++c) out[2 * c] = TwoStage<kHV>(p + c, s);
    for (int c = 0; c < 8; ++c) out[2 * c + 1] = TwoStage<kV>(p + c, s);
    if (a == 8) break;
    // Patch row 2a + 1 is source row a.
    out = patch + 17 * (2 * a + 1);
    for (int c = 0; c <= 8; ++c) out[2 * c] = TwoStage<kH>(p + c, s);
    for (int c = 0; c < 8; ++c) out[2 * c + 1] = p[c];
  }
}

// The fixed-size members of each family.
void McCopy8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kFull, 8, 8>(ref, dst, refStride, dstStride);
}
void McHalfPelHV8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kHV, 8, 8>(ref, dst, refStride, dstStride);
}
void McHalfPelV8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kV, 8, 8>(ref, dst, refStride, dstStride);
}
void McHalfPelH8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kH, 8, 8>(ref, dst, refStride, dstStride);
}
void PredCopy8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kFull, 8, 4>(ref, dst, refStride, dstStride);
}
void PredHalfPelHV8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kHV, 8, 4>(ref, dst, refStride, dstStride);
}
void PredHalfPelV8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kV, 8, 4>(ref, dst, refStride, dstStride);
}
void PredHalfPelH8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kH, 8, 4>(ref, dst, refStride, dstStride);
}
void McCopy4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  Predict4x4<kFull>(ref, dst, refStride, dstStride);
}
void McHalfPelHV4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  Predict4x4<kHV>(ref, dst, refStride, dstStride);
}
void McHalfPelV4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  Predict4x4<kV>(ref, dst, refStride, dstStride);
}
void McHalfPelH4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  Predict4x4<kH>(ref, dst, refStride, dstStride);
}
void InterpHalfPelHV16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kHV, 16, 16>(ref, dst, refStride, dstStride);
}
void InterpHalfPelV16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kV, 16, 16>(ref, dst, refStride, dstStride);
}
void InterpHalfPelH16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictTwoStage<kH, 16, 16>(ref, dst, refStride, dstStride);
}
