// MMX variants of the block moves and of the reconstruction kernels: whole 8-byte rows (a 10-byte work
// row as 8 + 2 bytes), the residual added with a saturating 16-bit add and packed to bytes with
// saturation (clip(pixel + residual) for every residual), the DC of an intra block summed in 16-bit
// lanes (exact while the sum of the 64 values fits 16 bits, which sample values always do).
#if defined(__x86_64__)
#include <cstring>

#include "codec/x86/block_move_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

[[gnu::always_inline]] inline void LoadBorderedRows(const uint8_t* src, uint8_t* work, int32_t stride) {
  #pragma GCC unroll 10
  for (int r = 0; r < 10; ++r) {
    const uint8_t* s = RowAt(src, r - 1, stride) - 1;
    Store8(work + 10 * r, Load8(s));
    std::memcpy(work + 10 * r + 8, s + 8, 2);
  }
}

[[gnu::always_inline]] inline void StoreInterior(const uint8_t* work, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store8(RowAt(dst, r, stride), Load8(work + 10 * (r + 1) + 1));
}

// Eight pixels plus eight residuals, saturated to 16 bits and then to bytes.
[[gnu::always_inline]] inline __m64 AddClip(__m64 pixels, const int16_t* residual) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 lo = _mm_adds_pi16(_mm_unpacklo_pi8(pixels, zero), Load8(reinterpret_cast<const uint8_t*>(residual)));
  const __m64 hi =
      _mm_adds_pi16(_mm_unpackhi_pi8(pixels, zero), Load8(reinterpret_cast<const uint8_t*>(residual + 4)));
  return _mm_packs_pu16(lo, hi);
}

}  // namespace

// 1, 2 and 4 leading bytes by the low bits of the count, then 8-byte stores of the replicated byte.
void FillBytesMmx(uint8_t* dst, int32_t value, int32_t count) {
  if (count <= 0) return;
  const uint8_t byte = static_cast<uint8_t>(value);
  const uint32_t word = 0x01010101u * byte;
  if (count & 1) *dst++ = byte;
  if (count & 2) {
    std::memcpy(dst, &word, 2);
    dst += 2;
  }
  if (count & 4) {
    std::memcpy(dst, &word, 4);
    dst += 4;
  }
  const __m64 v = _mm_set1_pi8(static_cast<char>(byte));
  for (int32_t n = count >> 3; n > 0; --n, dst += 8) Store8(dst, v);
  _mm_empty();
}

void LoadBlock10x10Mmx(const uint8_t* src, uint8_t* work, int32_t stride) {
  LoadBorderedRows(src, work, stride);
  _mm_empty();
}

void CopyFromWorkMmx(const uint8_t* work, uint8_t* dst, int32_t stride) {
  StoreInterior(work, dst, stride);
  _mm_empty();
}

void CopyToWorkMmx(const uint8_t* src, uint8_t* work, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store8(work + 10 * (r + 1) + 1, Load8(RowAt(src, r, stride)));
  _mm_empty();
}

void Store4x4Mmx(const uint8_t* src, uint8_t* dst, int32_t stride) {
  // Two packed rows per 8-byte load; each half goes to its own plane row.
  #pragma GCC unroll 2
  for (int r = 0; r < 4; r += 2) {
    const __m64 rows = Load8(src + 4 * r);
    const int32_t first = _mm_cvtsi64_si32(rows), second = _mm_cvtsi64_si32(_mm_srli_si64(rows, 32));
    std::memcpy(RowAt(dst, r, stride), &first, 4);
    std::memcpy(RowAt(dst, r + 1, stride), &second, 4);
  }
  _mm_empty();
}

void Copy8x8Mmx(const uint8_t* src, uint8_t* dst, int32_t stride) {
  stride &= ~7;
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store8(dst + 8 * r, Load8(RowAt(src, r, stride)));
  _mm_empty();
}

void StoreSplit8x4Mmx(const uint8_t* src, uint8_t* left, uint8_t* right, int32_t stride) {
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    Store8(RowAt(left, r, stride), Load8(src + 16 * r));
    Store8(RowAt(right, r, stride), Load8(src + 16 * r + 8));
  }
  _mm_empty();
}

void ScatterMacroblock6Mmx(const uint8_t* yTopLeft, const uint8_t* yTopRight, const uint8_t* yBottomLeft,
                           const uint8_t* yBottomRight, const uint8_t* workU, const uint8_t* workV, uint8_t* y,
                           uint8_t* u, uint8_t* v, int32_t lumaStride) {
  StoreInterior(yTopLeft, y, lumaStride);
  StoreInterior(yTopRight, y + 8, lumaStride);
  StoreInterior(yBottomLeft, RowAt(y, 8, lumaStride), lumaStride);
  StoreInterior(yBottomRight, RowAt(y, 8, lumaStride) + 8, lumaStride);
  StoreInterior(workU, u, lumaStride / 2);
  StoreInterior(workV, v, lumaStride / 2);
  _mm_empty();
}

void GatherMacroblock6Mmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yTopLeft,
                          uint8_t* yTopRight, uint8_t* yBottomLeft, uint8_t* yBottomRight, uint8_t* workU,
                          uint8_t* workV, int32_t lumaStride) {
  LoadBorderedRows(y, yTopLeft, lumaStride);
  LoadBorderedRows(y + 8, yTopRight, lumaStride);
  LoadBorderedRows(RowAt(y, 8, lumaStride), yBottomLeft, lumaStride);
  LoadBorderedRows(RowAt(y, 8, lumaStride) + 8, yBottomRight, lumaStride);
  LoadBorderedRows(u, workU, lumaStride / 2);
  LoadBorderedRows(v, workV, lumaStride / 2);
  _mm_empty();
}

void AddResidualClip8x8Mmx(const int16_t* residual, uint8_t* pixels, int32_t stride) {
  stride &= ~7;
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint8_t* p = RowAt(pixels, r, stride);
    Store8(p, AddClip(Load8(p), residual + 8 * r));
  }
  _mm_empty();
}

// Residual rows 0, 2, 4, 6 (of 8 values) go to the first block, rows 1, 3, 5, 7 to the second.
void AddResidualClipPairMmx(const int16_t* residual, uint8_t* left, uint8_t* right, int32_t stride) {
  stride &= ~7;
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    uint8_t* l = RowAt(left, r, stride);
    uint8_t* q = RowAt(right, r, stride);
    Store8(l, AddClip(Load8(l), residual + 16 * r));
    Store8(q, AddClip(Load8(q), residual + 16 * r + 8));
  }
  _mm_empty();
}

int32_t IntraDcValueMmx(const int16_t* src, int16_t* dst, int32_t noNeighbour) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  int32_t dc = 128;
  if (noNeighbour == 0) {
    __m64 acc = _mm_setzero_si64();
    #pragma GCC unroll 16
    for (int i = 0; i < 128; i += 8) acc = _mm_add_pi16(acc, Load8(s + i));
    acc = _mm_add_pi16(acc, _mm_srli_si64(acc, 32));
    acc = _mm_add_pi16(acc, _mm_srli_si64(acc, 16));
    const int16_t sum = static_cast<int16_t>(_mm_cvtsi64_si32(acc));
    dc = ((sum + 31) >> 6) - 3;
  }
  const __m64 m = _mm_set1_pi16(static_cast<int16_t>(dc));
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  #pragma GCC unroll 16
  for (int i = 0; i < 128; i += 8) Store8(d + i, _mm_sub_pi16(Load8(s + i), m));
  _mm_empty();
  return dc;
}
#endif
