// The codec's 8x8 forward transform and unweighted inverse written out from the format's arithmetic:
// see reference_transform.h.
#include "tests/support/reference_transform.h"

#include <algorithm>

namespace reference {

namespace {

// Keeps the low 16 bits as a signed value, wrapping instead of saturating: 40000 becomes -25536.
int32_t L16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
// Multiplies by c / 65536 and rounds down, so M(100, 23170) is 35 and M(-1, 23170) is -1.
int32_t M(int32_t x, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 16); }

// The order is not numeric, and the initialisers below rely on it.
struct Set {
  int32_t c4, c2, c6, c1, c3, c5, c7;
};
// The other sets are this one scaled so that c4 equals its c1, c2 or c3: 22725 / 16384 is about
// 1.387, and 21407 times that gives kB's c2, 29692.
constexpr Set kA{16384, 21407, 8867, 22725, 19266, 12873, 4520};
constexpr Set kB{22725, 29692, 12299, 31521, 26722, 17855, 6270};
constexpr Set kC{21407, 27969, 11585, 29692, 25172, 16819, 5906};
constexpr Set kD{19266, 25172, 10426, 26722, 22654, 15137, 5315};
constexpr const Set* kRows[8] = {&kA, &kB, &kC, &kD, &kA, &kD, &kC, &kB};
// Added before the row pass shifts by 11. Row 0's 65536 becomes 32 there, which is half of the 64
// that the column pass divides by, so it rounds the final result.
constexpr int32_t kRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

}  // namespace

// The block is copied first, so src and dst may be the same. For a block of all 100, each column
// gives o[0] = 6400, and row 0 gives 51200 * 16384 >> 20 = 800 as the first coefficient.
void Forward(const int16_t* src, int16_t* dst) {
  int32_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = src[i];
  for (int u = 0; u < 8; ++u) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + u];
    const int32_t t0 = (x[0] + x[7]) << 3, t7 = (x[0] - x[7]) * 8, t1 = (x[1] + x[6]) << 3;
    // These two differences are scaled by 16 instead of 8, because the factor 23170 / 65536 below
    // is only half of 0.7071.
    const int32_t t6 = L16((x[1] - x[6]) * 16), t2 = (x[2] + x[5]) << 3, t5 = L16((x[2] - x[5]) * 16);
    const int32_t t3 = (x[3] + x[4]) << 3, t4 = (x[3] - x[4]) * 8;
    const int32_t tp03 = t0 + t3, tm03 = L16(t0 - t3), tp12 = t1 + t2, tm12 = L16(t1 - t2);
    int32_t o[8];
    o[0] = tp03 + tp12;
    o[4] = tp03 - tp12;
    o[2] = tm03 + M(tm12, 27146);
    o[6] = M(tm03, 27146) - tm12;
    // The forced low bit, here and on o[1], o[2] and o[6], is part of the exact result; without it
    // some outputs would differ.
    const int32_t tp65 = M(t6 + t5, 23170) | 1, tm65 = M(t6 - t5, 23170);
    const int32_t tp765 = L16(t7 + tp65), tm765 = L16(t7 - tp65);
    const int32_t tp465 = L16(t4 + tm65), tm465 = L16(t4 - tm65);
    o[1] = tp765 + M(tp465, 13036);
    o[7] = M(tp765, 13036) - tp465;
    // -21746 together with the added tm765 itself makes a factor of 43790 / 65536, about 0.668.
    o[5] = tm465 + tm765 + M(tm765, -21746);
    o[3] = tm765 - tm465 - M(tm465, -21746);
    o[1] |= 1;
    o[2] |= 1;
    o[6] |= 1;
    for (int r = 0; r < 8; ++r) b[8 * r + u] = L16(o[r]);
  }
  for (int r = 0; r < 8; ++r) {
    const Set& k = *kRows[r];
    const int32_t* x = b + 8 * r;
    const int64_t s07 = L16(x[0] + x[7]), s16 = L16(x[1] + x[6]), s25 = L16(x[2] + x[5]), s34 = L16(x[3] + x[4]);
    const int64_t d07 = L16(x[0] - x[7]), d16 = L16(x[1] - x[6]), d25 = L16(x[2] - x[5]), d34 = L16(x[3] - x[4]);
    const int64_t y[8] = {k.c4 * (s07 + s16 + s25 + s34),
                          k.c1 * d07 + k.c3 * d16 + k.c5 * d25 + k.c7 * d34,
                          k.c2 * s07 + k.c6 * s16 - k.c6 * s25 - k.c2 * s34,
                          k.c3 * d07 - k.c7 * d16 - k.c1 * d25 - k.c5 * d34,
                          k.c4 * (s07 - s16 - s25 + s34),
                          k.c5 * d07 - k.c1 * d16 + k.c7 * d25 + k.c3 * d34,
                          k.c6 * s07 - k.c2 * s16 + k.c2 * s25 - k.c6 * s34,
                          k.c7 * d07 - k.c5 * d16 + k.c3 * d25 - k.c1 * d34};
    // 524288 is half of 2^20, so the shift rounds to nearest. The lower limit of -2048 applies
    // before the cut to 16 bits.
    for (int c = 0; c < 8; ++c) dst[8 * r + c] = static_cast<int16_t>(L16(std::max<int64_t>((y[c] + 524288) >> 20, -2048)));
  }
}

// Rows come first here, and dst is written only after src has been read, so they may be the same.
// A lone first coefficient of 800 gives 6432 across row 0 and 100 in every output.
void InverseUnweighted(const int16_t* src, int16_t* dst) {
  int32_t b[64];
  for (int r = 0; r < 8; ++r) {
    const Set& k = *kRows[r];
    int64_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = src[8 * r + c];
    const int64_t R = kRounder[r];
    const int64_t a0 = k.c4 * x[0] + k.c2 * x[2] + k.c4 * x[4] + k.c6 * x[6] + R;
    const int64_t a1 = k.c4 * x[0] + k.c6 * x[2] - k.c4 * x[4] - k.c2 * x[6] + R;
    const int64_t a2 = k.c4 * x[0] - k.c6 * x[2] - k.c4 * x[4] + k.c2 * x[6] + R;
    const int64_t a3 = k.c4 * x[0] - k.c2 * x[2] + k.c4 * x[4] - k.c6 * x[6] + R;
    const int64_t b0 = k.c1 * x[1] + k.c3 * x[3] + k.c5 * x[5] + k.c7 * x[7];
    const int64_t b1 = k.c3 * x[1] - k.c7 * x[3] - k.c1 * x[5] - k.c5 * x[7];
    const int64_t b2 = k.c5 * x[1] - k.c1 * x[3] + k.c7 * x[5] + k.c3 * x[7];
    const int64_t b3 = k.c7 * x[1] - k.c5 * x[3] + k.c3 * x[5] - k.c1 * x[7];
    const int64_t o[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int c = 0; c < 8; ++c) b[8 * r + c] = L16(o[c] >> 11);
  }
  for (int u = 0; u < 8; ++u) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + u];
    const int32_t tp17 = x[1] + M(x[7], 13036), tm17 = M(x[1], 13036) - x[7];
    const int32_t tp35 = x[3] + x[5] + M(x[5], -21746), tm35 = x[3] + M(x[3], -21746) - x[5];
    const int32_t b0 = tp17 + tp35, b3 = tm17 - tm35, t1 = tp17 - tp35, t2 = tm17 + tm35;
    // Doubled because 23170 / 65536 is half of 0.7071; doubling after M leaves these values even.
    const int32_t b1 = 2 * M(t1 + t2, 23170), b2 = 2 * M(t1 - t2, 23170);
    const int32_t tp26 = x[2] + M(x[6], 27146), tm26 = M(x[2], 27146) - x[6];
    const int32_t tp04 = x[0] + x[4], tm04 = x[0] - x[4];
    const int32_t a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
    const int32_t o[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int r = 0; r < 8; ++r) dst[8 * r + u] = static_cast<int16_t>(L16(o[r] >> 6));
  }
}

}  // namespace reference
