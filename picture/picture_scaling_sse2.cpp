// SSE2 passes of the picture scaler: 16 samples a step, the scalar rule for the samples left over. The
// cubic pass of columns transposes 16-row bands in 16x16 blocks, runs the row kernel on the transposed
// strip and transposes back, so both directions share one vector kernel.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

#include "picture/picture_scaling.h"

namespace picture {
namespace {

inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }
// Unaligned access, because plane pointers and pitches need not be multiples of 16.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Keeps the low byte of each 16-bit word, which is the first byte of each pair in memory.
const __m128i kLow = _mm_set1_epi16(0x00FF);

// Rounded mean of each horizontal pair of 32 bytes: 16 bytes.
inline __m128i PairMean(const uint8_t* s) {
  // Splits the 32 bytes into first and second bytes of the pairs, in order, then averages with (a
  // + b + 1) >> 1. The packing cannot saturate, since each word holds a single byte.
  const __m128i a = Load(s), b = Load(s + 16);
  const __m128i even = _mm_packus_epi16(_mm_and_si128(a, kLow), _mm_and_si128(b, kLow));
  const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  return _mm_avg_epu8(even, odd);
}

// Averaging the two row means reproduces the double rounding of HalveScalar. The vector loop stops
// while 16 outputs still fit, so the 32 source bytes read per row stay inside the row.
void HalveSse2(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch) {
  const int32_t ow = w / 2;
  for (int32_t y = 0; y < h / 2; ++y) {
    const uint8_t* s0 = src + Off(2 * y, srcPitch);
    const uint8_t* s1 = s0 + srcPitch;
    uint8_t* d = dst + Off(y, ow);
    int32_t x = 0;
    for (; x + 16 <= ow; x += 16) Store(d + x, _mm_avg_epu8(PairMean(s0 + 2 * x), PairMean(s1 + 2 * x)));
    for (; x < ow; ++x) {
      const int32_t a = (s0[2 * x] + s0[2 * x + 1] + 1) >> 1, b = (s1[2 * x] + s1[2 * x + 1] + 1) >> 1;
      d[x] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
  }
}

// The vector part treats a factor other than 2 as 4, which holds for the plan's factors of 2 and
// 4.
void BoxRowsSse2(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch, int32_t f) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int32_t y = 0; y < h / f; ++y) {
    const uint8_t* s = src + Off(f * y, srcPitch);
    uint8_t* d = dst + Off(y, w);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
      if (f == 2) {
        Store(d + x, _mm_avg_epu8(Load(s + x), Load(s + srcPitch + x)));
        continue;
      }
      // The sums start at 2 to round the division by 4; the largest, 4 * 255 + 2 = 1022, fits a
      // word easily.
      __m128i lo = two, hi = two;
      for (int32_t k = 0; k < 4; ++k) {
        const __m128i r = Load(s + Off(k, srcPitch) + x);
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(r, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(r, zero));
      }
      Store(d + x, _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
    }
    for (; x < w; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < f; ++k) sum += s[Off(k, srcPitch) + x];
      d[x] = static_cast<uint8_t>((sum + f / 2) / f);
    }
  }
}

void BoxColsSse2(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t f) {
  const int32_t ow = w / f;
  const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + Off(y, w);
    uint8_t* d = dst + Off(y, ow);
    int32_t x = 0;
    if (f == 2) {
      for (; x + 16 <= ow; x += 16) Store(d + x, PairMean(s + 2 * x));
    } else {
      for (; x + 8 <= ow; x += 8) {  // 32 source bytes: 8 outputs
        __m128i sums[2];
        for (int32_t k = 0; k < 2; ++k) {
          const __m128i v = Load(s + 4 * x + 16 * k);
          // Bytes are added in pairs to words, then madd with ones adds neighbouring words to
          // 32-bit sums of four. Bytes 1, 2, 3, 4 give 3 and 7, then 10, and (10 + 2) >> 2 = 3.
          const __m128i pairs = _mm_add_epi16(_mm_and_si128(v, kLow), _mm_srli_epi16(v, 8));
          sums[k] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, ones), two), 2);
        }
        const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
        // Stores only the low 8 bytes; a full store would run past the eight outputs of this step.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(words, words));
      }
    }
    for (; x < ow; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < f; ++k) sum += s[f * x + k];
      d[x] = static_cast<uint8_t>((sum + f / 2) / f);
    }
  }
}

// Eight columns of the cubic rule: differences d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2 as words.
inline __m128i CubicWords(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i c12, __m128i c3) {
  const __m128i d0 = _mm_sub_epi16(p1, p0), d1 = _mm_sub_epi16(p2, p1), d2 = _mm_sub_epi16(p3, p2);
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(16384);
  __m128i out[2];
  for (int32_t half = 0; half < 2; ++half) {
    // Interleaving d0 with d1 lets one madd form c1 * d0 + c2 * d1 for each column; d2 is paired
    // with zero for c3.
    const __m128i a = half ? _mm_unpackhi_epi16(d0, d1) : _mm_unpacklo_epi16(d0, d1);
    const __m128i b = half ? _mm_unpackhi_epi16(d2, zero) : _mm_unpacklo_epi16(d2, zero);
    const __m128i x = _mm_add_epi32(_mm_madd_epi16(a, c12), _mm_madd_epi16(b, c3));
    // sign is all ones for a negative x, so xor and subtract give the magnitude, and the same pair
    // restores the sign after rounding. This matches CubicSample, where a plain arithmetic shift
    // would round negative values differently.
    const __m128i sign = _mm_srai_epi32(x, 31);
    const __m128i mag = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(x, sign), sign), round), 15);
    out[half] = _mm_sub_epi32(_mm_xor_si128(mag, sign), sign);
  }
  // The result may lie outside 0 to 255 here; the unsigned pack in CubicRowsSse2 does the
  // clamping.
  return _mm_add_epi16(p1, _mm_packs_epi32(out[0], out[1]));
}

void CubicRowsSse2(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < n; ++i) {
    const CubicTap t = CubicTapOf(i, h, n);
    const uint8_t* r0 = src + Off(std::max(t.g - 1, 0), srcPitch);
    const uint8_t* r1 = src + Off(t.g, srcPitch);
    const uint8_t* r2 = src + Off(std::min(t.g + 1, h - 1), srcPitch);
    const uint8_t* r3 = src + Off(std::min(t.g + 2, h - 1), srcPitch);
    uint8_t* d = dst + Off(i, dstPitch);
    // c1 goes in the low word and c2 in the high word, in step with the interleaving in
    // CubicWords. The cast to 16 bits unsigned stops the sign of a negative c1 from spreading over
    // c2.
    const __m128i c12 = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(t.c2)) << 16) |
                                                            static_cast<uint16_t>(t.c1)));
    // The high word stays 0 and madd still reads the low word as signed, so -2457, stored as
    // 0xF667, keeps its value.
    const __m128i c3 = _mm_set1_epi32(static_cast<uint16_t>(t.c3));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
      const __m128i a = Load(r0 + x), b = Load(r1 + x), c = Load(r2 + x), e = Load(r3 + x);
      const __m128i lo = CubicWords(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero),
                                    _mm_unpacklo_epi8(e, zero), c12, c3);
      const __m128i hi = CubicWords(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero),
                                    _mm_unpackhi_epi8(e, zero), c12, c3);
      Store(d + x, _mm_packus_epi16(lo, hi));
    }
    for (; x < w; ++x) d[x] = CubicSample(t, r0[x], r1[x], r2[x], r3[x]);
  }
}

// 16x16 byte transpose: four perfect shuffles of the rows.
void Transpose16(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch) {
  // Number the 256 bytes with the row in the high four bits and the column in the low four. Each
  // round rotates that number left by one bit, so four rounds swap row and column: the byte at row
  // 1, column 2 (0x12) ends at row 2, column 1 (0x21).
  __m128i r[16], t[16];
  for (int32_t i = 0; i < 16; ++i) r[i] = Load(src + Off(i, srcPitch));
  for (int32_t round = 0; round < 4; ++round) {
    for (int32_t i = 0; i < 8; ++i) {
      t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
    }
    std::copy(t, t + 16, r);
  }
  for (int32_t i = 0; i < 16; ++i) Store(dst + Off(i, dstPitch), r[i]);
}

// One row of 16 bytes per source column, and in gStripOut per output column. Fits bounds both
// lengths by kScalerMaxLength, which keeps the strips large enough; being static, they allow one
// scaling at a time.
alignas(64) uint8_t gStripIn[kScalerMaxLength * 16];
alignas(64) uint8_t gStripOut[kScalerMaxLength * 16];

// Works on bands of 16 rows. Source columns become 16-byte rows of gStripIn, the row kernel
// resamples them, and the result is turned back into the destination.
void CubicColsSse2(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n) {
  int32_t r0 = 0;
  for (; r0 + 16 <= h; r0 += 16) {
    const uint8_t* band = src + Off(r0, srcPitch);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) Transpose16(band + x, srcPitch, gStripIn + Off(x, 16), 16);
    for (; x < w; ++x)
      for (int32_t k = 0; k < 16; ++k) gStripIn[Off(x, 16) + k] = band[Off(k, srcPitch) + x];
    // The roles are swapped: the strip is 16 wide and w high, and is resampled to n rows. A width
    // of 16 is exactly one vector step, so no scalar remainder arises.
    CubicRowsSse2(gStripOut, 16, gStripIn, 16, 16, w, n);
    uint8_t* out = dst + Off(r0, dstPitch);
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) Transpose16(gStripOut + Off(j, 16), 16, out + j, dstPitch);
    // Leftover output columns are copied byte by byte, because a full 16x16 block would write
    // beyond column n. With n = 360, 22 blocks cover 352 columns and 8 remain.
    for (; j < n; ++j)
      for (int32_t k = 0; k < 16; ++k) out[Off(k, dstPitch) + j] = gStripOut[Off(j, 16) + k];
  }
  // Fewer than 16 rows cannot fill a band, so they go through the scalar pass, which uses the same
  // taps and rounding. With h = 120, seven bands cover 112 rows and 8 are done here.
  if (r0 < h) kScalarPasses.cubicCols(dst + Off(r0, dstPitch), dstPitch, src + Off(r0, srcPitch), srcPitch, w, h - r0, n);
}

}  // namespace

// Must keep the member order of ScalerPasses, and each entry must give the same bytes as its
// counterpart in kScalarPasses, since ScalePlane and ScalePlaneScalar differ only in the table
// they pass.
const ScalerPasses kSse2Passes = {&HalveSse2, &BoxRowsSse2, &BoxColsSse2, &CubicRowsSse2, &CubicColsSse2};

}  // namespace picture
