// Plain SAD and activity kernels. Half-pel references are formed as in every kernel of the codec:
// H = avg(p[-1], p[0]), V = avg(p[-s], p[0]), HV = avg of the two horizontal averages of the row above
// and of p's row (two-stage rounding), avg(a, b) = (a + b + 1) >> 1.
#include "codec/common/sad_kernels.h"

#include <cstdint>
#include <cstdlib>

namespace {

enum Phase { kFull, kH, kV, kHV };

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

template <Phase P>
inline int Reference(const uint8_t* p, ptrdiff_t s) {
  if constexpr (P == kFull) return p[0];
  if constexpr (P == kH) return Avg(p[-1], p[0]);
  if constexpr (P == kV) return Avg(p[-s], p[0]);
  if constexpr (P == kHV) return Avg(Avg(p[-s - 1], p[-s]), Avg(p[-1], p[0]));
}

// The strided family: ref at the integer sample to the lower right of the half-pel position.
template <Phase P, int Rows, int Columns>
int StridedSad(const uint8_t* ref, const uint8_t* blk, int refStride, int blkStride) {
  int sum = 0;
  for (int r = 0; r < Rows; ++r) {
    const uint8_t* rr = ref + static_cast<ptrdiff_t>(r) * refStride;
    const uint8_t* br = blk + static_cast<ptrdiff_t>(r) * blkStride;
    for (int c = 0; c < Columns; ++c) sum += std::abs(Reference<P>(rr + c, refStride) - br[c]);
  }
  return sum;
}

template <int Count>
int PackedSad(const uint8_t* a, const uint8_t* b) {
  int sum = 0;
  for (int i = 0; i < Count; ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

constexpr int kWorkStride = 56;

}  // namespace

int SadCoeff64Plain(const int16_t* a, const int16_t* b) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

int SumAbsCoeff64Plain(const int16_t* a) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(static_cast<int>(a[i]));
  return sum;
}

int Sad8x8WorkPlain(const uint8_t* blk, const uint8_t* window) {
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += std::abs(window[r * kWorkStride + c] - blk[8 * r + c]);
  return sum;
}

int Sad8x8WorkAvgPlain(const uint8_t* blk, const uint8_t* window, const uint8_t* b) {
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      sum += std::abs(Avg(b[8 * r + c], window[r * kWorkStride + c]) - blk[8 * r + c]);
  return sum;
}

// Half-pel patch SADs: (x, y) in -1..1 picks one of the nine half-pel offsets around the full-pel block.
int SadSub2Plain(const uint8_t* patch, const uint8_t* blk, int x, int y) {
  const uint8_t* base = patch + 17 * y + x + 18;
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += std::abs(base[34 * r + 2 * c] - blk[8 * r + c]);
  return sum;
}

int SadSub2AvgPlain(const uint8_t* patch, const uint8_t* blk, const uint8_t* b, int x, int y) {
  const uint8_t* base = patch + 17 * y + x + 18;
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += std::abs(Avg(base[34 * r + 2 * c], b[8 * r + c]) - blk[8 * r + c]);
  return sum;
}

int Sad16x16Sub2Plain(const uint8_t* blk, const uint8_t* patch, int x, int y) {
  const uint8_t* base = patch + 33 * y + x + 34;
  int sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) sum += std::abs(base[66 * r + 2 * c] - blk[16 * r + c]);
  return sum;
}

int Sad16x16Sub2AvgPlain(const uint8_t* blk, const uint8_t* b, const uint8_t* patch, int x, int y) {
  const uint8_t* base = patch + 33 * y + x + 34;
  int sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) sum += std::abs(blk[16 * r + c] - Avg(base[66 * r + 2 * c], b[16 * r + c]));
  return sum;
}

// Mean gradient of the luma difference of two pictures (planes of row stride width). The chroma planes
// are accepted and not read. The sum is kept in 64 bits so that large pictures cannot overflow it.
int RowPairActivityPlain(const uint8_t* aY, const uint8_t* /*aU*/, const uint8_t* /*aV*/, const uint8_t* bY,
                         const uint8_t* /*bU*/, const uint8_t* /*bV*/, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  int64_t sum = 0;
  for (int i = 1; i < height; ++i) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(i) * width, above = row - width;
    for (int j = 1; j < width; ++j) {
      const int d = aY[row + j] - bY[row + j];
      const int left = aY[row + j - 1] - bY[row + j - 1];
      const int up = aY[above + j] - bY[above + j];
      const int diagonal = aY[above + j - 1] - bY[above + j - 1];
      sum += std::abs(d - left) + std::abs(d - up) + std::abs(d - diagonal);
    }
  }
  return static_cast<int>(sum / (static_cast<int64_t>(width) * height));
}

int SumAbsResidualCoeff64Plain(const int16_t* a, const int16_t* b, const int16_t* c, int* largest) {
  int sum = 0, top = 0;
  for (int i = 0; i < 64; ++i) {
    const int t = std::abs(static_cast<int>(a[i])) + std::abs(b[i] - c[i]);
    sum += t;
    if (t > top) top = t;
  }
  *largest = top;
  return sum;
}

// Distance with the difference of the two truncated means taken out, each term halved, plus three
// times the mean difference.
int MeanCompensatedDistance64Plain(const uint8_t* a, const uint8_t* b) {
  int sumA = 0, sumB = 0;
  for (int i = 0; i < 64; ++i) {
    sumA += a[i];
    sumB += b[i];
  }
  const int d = (sumB >> 6) - (sumA >> 6);
  int sum = 3 * std::abs(d);
  for (int i = 0; i < 64; ++i) sum += std::abs(a[i] - b[i] + d) >> 1;
  return sum;
}

int Sad16x16AvgPlain(const uint8_t* blk, const uint8_t* b, const uint8_t* c) {
  int sum = 0;
  for (int i = 0; i < 256; ++i) sum += std::abs(blk[i] - Avg(b[i], c[i]));
  return sum;
}

// The fixed-size members of each family.
int32_t Sad4x4Plain(const uint8_t* a, const uint8_t* b) { return PackedSad<16>(a, b); }
int32_t Sad8x8PackedPlain(const uint8_t* a, const uint8_t* b) { return PackedSad<64>(a, b); }
int32_t Sad8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kFull, 8, 8>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelHV8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kHV, 8, 8>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelV8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kV, 8, 8>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelH8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kH, 8, 8>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelHV16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kHV, 16, 16>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelV16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kV, 16, 16>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelH16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kH, 16, 16>(ref, blk, refStride, blkStride);
}
int32_t Sad16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kFull, 16, 16>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelHV16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kHV, 8, 16>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelV16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kV, 8, 16>(ref, blk, refStride, blkStride);
}
int32_t SadHalfPelH16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kH, 8, 16>(ref, blk, refStride, blkStride);
}
int32_t Sad16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  return StridedSad<kFull, 8, 16>(ref, blk, refStride, blkStride);
}
