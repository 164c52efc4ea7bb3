// Plain 8x8 transforms. A separable fixed-point DCT of the AP-922 kind: the forward transform runs a
// column pass then a row pass, the inverse forms a row pass then a column pass. Every constant,
// rounding term, shift and truncation to 16 bits below is part of the coded format.
#include "codec/common/transform.h"

#include <algorithm>
#include <cstring>

namespace {

// Per-row constant sets, in the order C4, C2, C6, C1, C3, C5, C7. Rows 0..7 use sets A, B, C, D, A, D, C, B.
struct RowConstants {
  int32_t c4, c2, c6, c1, c3, c5, c7;
};
constexpr RowConstants kSetA{16384, 21407, 8867, 22725, 19266, 12873, 4520};
constexpr RowConstants kSetB{22725, 29692, 12299, 31521, 26722, 17855, 6270};
constexpr RowConstants kSetC{21407, 27969, 11585, 29692, 25172, 16819, 5906};
constexpr RowConstants kSetD{19266, 25172, 10426, 26722, 22654, 15137, 5315};
constexpr const RowConstants* kRowSet[8] = {&kSetA, &kSetB, &kSetC, &kSetD, &kSetA, &kSetD, &kSetC, &kSetB};

// Rounders of the inverse row pass; row 0's also carries the rounding of the column pass's final shift.
constexpr int32_t kInverseRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// First ten zig-zag scan positions (raster indices): the coefficients the sparse inverse reads.
constexpr int kFirstTenScan[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};

// Low 16 bits as a signed value (no saturation).
inline int32_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// floor(x * c / 65536): the high half of the product, rounding toward minus infinity. Written as a
// division rather than as ((int64_t)x * c) >> 16: GCC 12 at -O2 vectorises the shift form of the column
// pass into narrower lanes and gets wrong results (the same code is right at -O1 or with -fwrapv).
inline int32_t MulHigh(int32_t x, int32_t c) {
  const int64_t p = static_cast<int64_t>(x) * c;
  return static_cast<int32_t>(p >= 0 ? p / 65536 : -((-p + 65535) / 65536));
}

void ForwardColumns(int16_t* b) {
  for (int u = 0; u < 8; ++u) {
    const int32_t x0 = b[u], x1 = b[8 + u], x2 = b[16 + u], x3 = b[24 + u];
    const int32_t x4 = b[32 + u], x5 = b[40 + u], x6 = b[48 + u], x7 = b[56 + u];
    const int32_t t0 = (x0 + x7) * 8;
    const int32_t t7 = (x0 - x7) * 8;
    const int32_t t1 = (x1 + x6) * 8;
    const int32_t t6 = Low16((x1 - x6) * 16);
    const int32_t t2 = (x2 + x5) * 8;
    const int32_t t5 = Low16((x2 - x5) * 16);
    const int32_t t3 = (x3 + x4) * 8;
    const int32_t t4 = (x3 - x4) * 8;

    const int32_t tp03 = t0 + t3;
    const int32_t tm03 = Low16(t0 - t3);
    const int32_t tp12 = t1 + t2;
    const int32_t tm12 = Low16(t1 - t2);

    const int32_t r0 = tp03 + tp12;
    const int32_t r4 = tp03 - tp12;
    const int32_t r2 = (tm03 + MulHigh(tm12, 27146)) | 1;
    const int32_t r6 = (MulHigh(tm03, 27146) - tm12) | 1;

    const int32_t tp65 = MulHigh(t6 + t5, 23170) | 1;
    const int32_t tm65 = MulHigh(t6 - t5, 23170);
    const int32_t tp765 = Low16(t7 + tp65);
    const int32_t tm765 = Low16(t7 - tp65);
    const int32_t tp465 = Low16(t4 + tm65);
    const int32_t tm465 = Low16(t4 - tm65);

    const int32_t r1 = (tp765 + MulHigh(tp465, 13036)) | 1;
    const int32_t r7 = MulHigh(tp765, 13036) - tp465;
    const int32_t r5 = tm465 + tm765 + MulHigh(tm765, -21746);
    const int32_t r3 = tm765 - tm465 - MulHigh(tm465, -21746);

    b[u] = static_cast<int16_t>(Low16(r0));
    b[8 + u] = static_cast<int16_t>(Low16(r1));
    b[16 + u] = static_cast<int16_t>(Low16(r2));
    b[24 + u] = static_cast<int16_t>(Low16(r3));
    b[32 + u] = static_cast<int16_t>(Low16(r4));
    b[40 + u] = static_cast<int16_t>(Low16(r5));
    b[48 + u] = static_cast<int16_t>(Low16(r6));
    b[56 + u] = static_cast<int16_t>(Low16(r7));
  }
}

// Row sums are formed in 32-bit arithmetic, as the format defines them: unsigned 32-bit values wrap
// exactly like the original's sums would, without signed overflow.
using Sum32 = uint32_t;
inline Sum32 U(int32_t v) { return static_cast<Sum32>(v); }
inline int32_t Signed(Sum32 v) { return static_cast<int32_t>(v); }

// One forward row output: rounded shift by 20, raised to -2048 at the bottom, low 16 bits.
inline int16_t ForwardOut(Sum32 y) {
  int32_t v = Signed(y + 524288u) >> 20;
  if (v <= -2048) v = -2048;
  return static_cast<int16_t>(v);
}

void ForwardRows(int16_t* b) {
  for (int r = 0; r < 8; ++r) {
    const RowConstants& k = *kRowSet[r];
    const Sum32 c4 = U(k.c4), c2 = U(k.c2), c6 = U(k.c6), c1 = U(k.c1), c3 = U(k.c3), c5 = U(k.c5),
                c7 = U(k.c7);
    int16_t* x = b + 8 * r;
    const Sum32 s07 = U(Low16(x[0] + x[7])), s16 = U(Low16(x[1] + x[6]));
    const Sum32 s25 = U(Low16(x[2] + x[5])), s34 = U(Low16(x[3] + x[4]));
    const Sum32 d07 = U(Low16(x[0] - x[7])), d16 = U(Low16(x[1] - x[6]));
    const Sum32 d25 = U(Low16(x[2] - x[5])), d34 = U(Low16(x[3] - x[4]));
    x[0] = ForwardOut(c4 * (s07 + s16 + s25 + s34));
    x[4] = ForwardOut(c4 * (s07 - s16 - s25 + s34));
    x[2] = ForwardOut(c2 * s07 + c6 * s16 - c6 * s25 - c2 * s34);
    x[6] = ForwardOut(c6 * s07 - c2 * s16 + c2 * s25 - c6 * s34);
    x[1] = ForwardOut(c1 * d07 + c3 * d16 + c5 * d25 + c7 * d34);
    x[3] = ForwardOut(c3 * d07 - c7 * d16 - c1 * d25 - c5 * d34);
    x[5] = ForwardOut(c5 * d07 - c1 * d16 + c7 * d25 + c3 * d34);
    x[7] = ForwardOut(c7 * d07 - c5 * d16 + c3 * d25 - c1 * d34);
  }
}

inline int16_t InverseOut(Sum32 v) { return static_cast<int16_t>(Signed(v) >> 11); }

void InverseRows(int16_t* b) {
  for (int r = 0; r < 8; ++r) {
    const RowConstants& k = *kRowSet[r];
    const Sum32 c4 = U(k.c4), c2 = U(k.c2), c6 = U(k.c6), c1 = U(k.c1), c3 = U(k.c3), c5 = U(k.c5),
                c7 = U(k.c7);
    const Sum32 rounder = U(kInverseRounder[r]);
    int16_t* x = b + 8 * r;
    if ((x[0] | x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      // What the formulas give for an all-zero row.
      const int16_t v = InverseOut(rounder);
      for (int c = 0; c < 8; ++c) x[c] = v;
      continue;
    }
    const Sum32 x0 = U(x[0]), x1 = U(x[1]), x2 = U(x[2]), x3 = U(x[3]);
    const Sum32 x4 = U(x[4]), x5 = U(x[5]), x6 = U(x[6]), x7 = U(x[7]);
    const Sum32 a0 = c4 * x0 + c2 * x2 + c4 * x4 + c6 * x6 + rounder;
    const Sum32 a1 = c4 * x0 + c6 * x2 - c4 * x4 - c2 * x6 + rounder;
    const Sum32 a2 = c4 * x0 - c6 * x2 - c4 * x4 + c2 * x6 + rounder;
    const Sum32 a3 = c4 * x0 - c2 * x2 + c4 * x4 - c6 * x6 + rounder;
    const Sum32 b0 = c1 * x1 + c3 * x3 + c5 * x5 + c7 * x7;
    const Sum32 b1 = c3 * x1 - c7 * x3 - c1 * x5 - c5 * x7;
    const Sum32 b2 = c5 * x1 - c1 * x3 + c7 * x5 + c3 * x7;
    const Sum32 b3 = c7 * x1 - c5 * x3 + c3 * x5 - c1 * x7;
    x[0] = InverseOut(a0 + b0);
    x[1] = InverseOut(a1 + b1);
    x[2] = InverseOut(a2 + b2);
    x[3] = InverseOut(a3 + b3);
    x[4] = InverseOut(a3 - b3);
    x[5] = InverseOut(a2 - b2);
    x[6] = InverseOut(a1 - b1);
    x[7] = InverseOut(a0 - b0);
  }
}

void InverseColumns(int16_t* b) {
  for (int u = 0; u < 8; ++u) {
    const int32_t x0 = b[u], x1 = b[8 + u], x2 = b[16 + u], x3 = b[24 + u];
    const int32_t x4 = b[32 + u], x5 = b[40 + u], x6 = b[48 + u], x7 = b[56 + u];
    const int32_t tp17 = x1 + MulHigh(x7, 13036);
    const int32_t tm17 = MulHigh(x1, 13036) - x7;
    const int32_t tp35 = x3 + x5 + MulHigh(x5, -21746);
    const int32_t tm35 = x3 + MulHigh(x3, -21746) - x5;
    const int32_t b0 = tp17 + tp35;
    const int32_t b3 = tm17 - tm35;
    const int32_t t1 = tp17 - tp35;
    const int32_t t2 = tm17 + tm35;
    const int32_t b1 = 2 * MulHigh(t1 + t2, 23170);
    const int32_t b2 = 2 * MulHigh(t1 - t2, 23170);
    const int32_t tp26 = x2 + MulHigh(x6, 27146);
    const int32_t tm26 = MulHigh(x2, 27146) - x6;
    const int32_t tp04 = x0 + x4;
    const int32_t tm04 = x0 - x4;
    const int32_t a0 = tp04 + tp26;
    const int32_t a3 = tp04 - tp26;
    const int32_t a1 = tm04 + tm26;
    const int32_t a2 = tm04 - tm26;
    b[u] = static_cast<int16_t>(Low16((a0 + b0) >> 6));
    b[8 + u] = static_cast<int16_t>(Low16((a1 + b1) >> 6));
    b[16 + u] = static_cast<int16_t>(Low16((a2 + b2) >> 6));
    b[24 + u] = static_cast<int16_t>(Low16((a3 + b3) >> 6));
    b[32 + u] = static_cast<int16_t>(Low16((a3 - b3) >> 6));
    b[40 + u] = static_cast<int16_t>(Low16((a2 - b2) >> 6));
    b[48 + u] = static_cast<int16_t>(Low16((a1 - b1) >> 6));
    b[56 + u] = static_cast<int16_t>(Low16((a0 - b0) >> 6));
  }
}

inline int16_t Weighted(int16_t s, int k) {
  return static_cast<int16_t>(Low16((static_cast<int32_t>(s) * static_cast<int32_t>(gIdctWeights[k])) >> 15));
}

}  // namespace

// The source is copied first, so source and destination may be the same block.
void Fdct8x8Plain(const int16_t* source, int16_t* destination) {
  std::memmove(destination, source, 64 * sizeof(int16_t));
  ForwardColumns(destination);
  ForwardRows(destination);
}

void Idct8x8Plain(const int16_t* source, int16_t* destination) {
  int16_t weighted[64];
  for (int k = 0; k < 64; ++k) weighted[k] = Weighted(source[k], k);
  std::memcpy(destination, weighted, sizeof(weighted));
  InverseRows(destination);
  InverseColumns(destination);
}

void Idct8x8SparsePlain(const int16_t* source, int16_t* destination) {
  int16_t weighted[64] = {};
  for (int k : kFirstTenScan) weighted[k] = Weighted(source[k], k);
  std::memcpy(destination, weighted, sizeof(weighted));
  InverseRows(destination);
  InverseColumns(destination);
}

void Idct8x8UnweightedPlain(const int16_t* source, int16_t* destination) {
  std::memmove(destination, source, 64 * sizeof(int16_t));
  InverseRows(destination);
  InverseColumns(destination);
}

// Clipping by arithmetic: the same as the clip table inside its range, and safe for any value.
void ClipStore8x8Plain(const int16_t* block, uint8_t* destination, int32_t pitch) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* row = destination + static_cast<ptrdiff_t>(r) * pitch;
    for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(std::clamp<int>(block[8 * r + c], 0, 255));
  }
}

const uint16_t gIdctWeights[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,
};

void IdctClipStore8x8(int /*quantCode*/, const int16_t* coefficients, uint8_t* destination, int32_t pitch) {
  alignas(16) int16_t work[64];
  gCodecKernels.Idct8x8Unweighted(coefficients, work);
  gCodecKernels.ClipStore8x8(work, destination, pitch);
}
