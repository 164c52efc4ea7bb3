// SSE2 variants of the packed 4:2:2 conversions and of the byte swap. Each computes the plain version's
// bytes where its contract says so, and runs the plain version where its width or alignment
// requirement is not met, so no column stays unconverted and no access needs an alignment it lacks.
#include <emmintrin.h>

#include <algorithm>

#include "picture/conversion_helpers.h"
#include "picture/conversion_variants.h"
#include "picture/picture_kernels.h"
#include "picture/scaled_rows.h"

namespace {

using picture::Aligned16;

const __m128i kLowBytes = _mm_set1_epi16(0x00FF);

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Sixteen pixels of packed 4:2:2 (32 bytes) into 16 luma bytes and 8 bytes of each chroma. lumaOdd:
// UYVY (luma at odd bytes), else YUY2. Chroma comes as U, V alternating in both layouts.
inline void Split16(const uint8_t* s, bool lumaOdd, __m128i* y, __m128i* u, __m128i* v) {
  const __m128i a = Load(s), b = Load(s + 16);
  const __m128i lowA = _mm_and_si128(a, kLowBytes), lowB = _mm_and_si128(b, kLowBytes);
  const __m128i highA = _mm_srli_epi16(a, 8), highB = _mm_srli_epi16(b, 8);
  const __m128i luma = lumaOdd ? _mm_packus_epi16(highA, highB) : _mm_packus_epi16(lowA, lowB);
  const __m128i chroma = lumaOdd ? _mm_packus_epi16(lowA, lowB) : _mm_packus_epi16(highA, highB);
  *y = luma;
  *u = _mm_packus_epi16(_mm_and_si128(chroma, kLowBytes), _mm_setzero_si128());
  *v = _mm_packus_epi16(_mm_srli_epi16(chroma, 8), _mm_setzero_si128());
}

// One row of width pixels (pairs) of packed 4:2:2 into planar rows; a null u converts luma only.
void SplitRow(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, bool lumaOdd) {
  const int32_t pairs = width / 2;
  int32_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    __m128i ly, lu, lv;
    Split16(s + 4 * k, lumaOdd, &ly, &lu, &lv);
    Store(y + 2 * k, ly);
    if (u != nullptr) {
      Store8(u + k, lu);
      Store8(v + k, lv);
    }
  }
  const int32_t yo = lumaOdd ? 1 : 0, uo = lumaOdd ? 0 : 1;
  for (; k < pairs; ++k) {
    y[2 * k] = s[4 * k + yo];
    y[2 * k + 1] = s[4 * k + yo + 2];
    if (u != nullptr) {
      u[k] = s[4 * k + uo];
      v[k] = s[4 * k + uo + 2];
    }
  }
}

void UnpackUyvyRow(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  SplitRow(src, y, u, v, width, true);
}

// Two UYVY rows into two luma rows and the rounded mean of their chroma (width a multiple of 2).
void UnpackUyvyPairMean(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                        int32_t width) {
  const int32_t pairs = width / 2;
  int32_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    __m128i ya, ua, va, yb, ub, vb;
    Split16(s0 + 4 * k, true, &ya, &ua, &va);
    Split16(s1 + 4 * k, true, &yb, &ub, &vb);
    Store(y0 + 2 * k, ya);
    Store(y1 + 2 * k, yb);
    Store8(u + k, _mm_avg_epu8(ua, ub));
    Store8(v + k, _mm_avg_epu8(va, vb));
  }
  for (; k < pairs; ++k) {
    y0[2 * k] = s0[4 * k + 1];
    y0[2 * k + 1] = s0[4 * k + 3];
    y1[2 * k] = s1[4 * k + 1];
    y1[2 * k + 1] = s1[4 * k + 3];
    u[k] = static_cast<uint8_t>(picture::Mean2(s0[4 * k], s1[4 * k]));
    v[k] = static_cast<uint8_t>(picture::Mean2(s0[4 * k + 2], s1[4 * k + 2]));
  }
}

picture::LineScaler ChooseKernel(int32_t srcWidth, int32_t dstWidth) { return ChooseRatioKernel(srcWidth, dstWidth); }

void YUY2ToPlanar422Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t rows = std::min(srcHeight, planeHeight);
  if (planeWidth > srcWidth || planeHeight > rows) picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t r = 0; r < rows; ++r) {
    SplitRow(src + static_cast<ptrdiff_t>(r) * srcPitch, y + static_cast<ptrdiff_t>(r) * planeWidth,
             u + static_cast<ptrdiff_t>(r) * cw, v + static_cast<ptrdiff_t>(r) * cw, srcWidth, false);
  }
}

void UYVYToPlanar422Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
  const int32_t rows = std::min(srcHeight, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t r = 0; r < rows; ++r) {
    SplitRow(src + static_cast<ptrdiff_t>(r) * srcPitch, y + static_cast<ptrdiff_t>(r) * planeWidth,
             u + static_cast<ptrdiff_t>(r) * cw, v + static_cast<ptrdiff_t>(r) * cw, srcWidth, true);
  }
}

// Four chroma samples of one UYVY row's 16 pixels: the rounded mean of each two neighbouring pairs.
inline __m128i PairMeans(__m128i c) {
  const __m128i means = _mm_avg_epu8(c, _mm_srli_si128(c, 1));
  return _mm_packus_epi16(_mm_and_si128(means, kLowBytes), _mm_setzero_si128());
}

// Runs where source rows and luma rows are 16-byte aligned and the width is a multiple of 16.
void UYVYToPlanar420Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const bool fits = srcWidth % 16 == 0 && srcPitch % 16 == 0 && planeWidth % 16 == 0 && Aligned16(src) && Aligned16(y);
  if (!fits) {
    UYVYToPlanar420Plain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < std::min(srcHeight, planeHeight) / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    const uint8_t* s1 = s0 + srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(i) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(i) * cw;
    for (int32_t x = 0; x < srcWidth; x += 16) {
      __m128i ya, ua, va, yb, ub, vb;
      Split16(s0 + 2 * x, true, &ya, &ua, &va);
      Split16(s1 + 2 * x, true, &yb, &ub, &vb);
      _mm_store_si128(reinterpret_cast<__m128i*>(y0 + x), ya);
      _mm_store_si128(reinterpret_cast<__m128i*>(y0 + planeWidth + x), yb);
      // Even chroma positions from the first row, odd from the second.
      Store8(ur + x / 2, _mm_unpacklo_epi8(PairMeans(ua), PairMeans(ub)));
      Store8(vr + x / 2, _mm_unpacklo_epi8(PairMeans(va), PairMeans(vb)));
    }
  }
}

// Chroma averaged over both rows of each pair; converts min(source height, plane height) rows and fills
// the planes first when the sizes differ.
void EvenChromaMean(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                    int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t width = std::min(planeWidth, srcWidth);
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < std::min(srcHeight, planeHeight) / 2; ++i) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    UnpackUyvyPairMean(s0, s0 + srcPitch, y0, y0 + planeWidth, u + static_cast<ptrdiff_t>(i) * cw,
                       v + static_cast<ptrdiff_t>(i) * cw, width);
  }
}

// Source address and width multiples of 16 and luma rows 16-byte aligned, else the plain version runs.
void UYVYToPlanar420EvenChromaSse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                   int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t width = std::min(planeWidth, srcWidth);
  const bool fits = width % 16 == 0 && srcPitch % 16 == 0 && planeWidth % 16 == 0 && Aligned16(src) && Aligned16(y);
  if (!fits) {
    UYVYToPlanar420EvenChromaPlain(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  EvenChromaMean(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
}

// The form for processors with 3DNow!: width a multiple of 32 and source, luma and chroma rows 16-byte
// aligned; other pictures go the way of the first SSE2 form.
void UYVYToPlanar420EvenChromaSse2With3DNow(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                                            int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t width = std::min(planeWidth, srcWidth);
  const bool fits = width % 32 == 0 && srcPitch % 16 == 0 && planeWidth % 32 == 0 && Aligned16(src) && Aligned16(y) &&
                    Aligned16(u) && Aligned16(v);
  if (!fits) {
    UYVYToPlanar420EvenChromaSse2(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
    return;
  }
  EvenChromaMean(src, y, u, v, planeWidth, planeHeight, srcWidth, srcHeight, srcPitch);
}

void UYVYToPlanar422ScaledSse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                               int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  if (!picture::ScaleUyvyRows422(src, y, u, v, srcWidth, srcHeight, planeWidth, planeHeight, srcPitch, &UnpackUyvyRow,
                                 &ChooseKernel)) {
    picture::FillPlanes422(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
  }
}

// Equal or double heights only; the plain version selects the rows for other heights.
void UYVYToPlanar420ScaledSse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                               int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  if (srcHeight != planeHeight && srcHeight != 2 * planeHeight) {
    UYVYToPlanar420ScaledPlain(src, y, u, v, srcWidth, srcHeight, planeWidth, planeHeight, srcPitch);
    return;
  }
  if (!picture::ScaleUyvyPairs420(src, y, u, v, srcWidth, srcHeight, planeWidth, planeHeight, srcPitch,
                                  &UnpackUyvyPairMean, &ChooseKernel, false)) {
    picture::FillPlanes420(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
  }
}

// Swaps the bytes of 16-bit words in 32-byte blocks, then the tail in 32-bit words as the plain version.
void SwapBytes16Sse2(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t blocks = count / 32;
  for (int32_t b = 0; b < blocks; ++b) {
    const __m128i a = Load(src + 32 * b), c = Load(src + 32 * b + 16);
    Store(dst + 32 * b, _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
    Store(dst + 32 * b + 16, _mm_or_si128(_mm_slli_epi16(c, 8), _mm_srli_epi16(c, 8)));
  }
  SwapBytes16Plain(src + 32 * blocks, dst + 32 * blocks, count - 32 * blocks);
}

}  // namespace

void FillSse2ConversionVariants(CODEC_KERNELS* set) {
  set->YUY2ToPlanar422.Set(&YUY2ToPlanar422Sse2);
  set->UYVYToPlanar422Scaled.Set(&UYVYToPlanar422ScaledSse2);
  set->UYVYToPlanar420Scaled.Set(&UYVYToPlanar420ScaledSse2);
  set->UYVYToPlanar422.Set(&UYVYToPlanar422Sse2);
  set->UYVYToPlanar420.Set(&UYVYToPlanar420Sse2);
  set->UYVYToPlanar420EvenChroma.Set(&UYVYToPlanar420EvenChromaSse2);
  set->SwapBytes16.Set(&SwapBytes16Sse2);
}

void FillSse2With3DNowConversionVariants(CODEC_KERNELS* set) {
  set->UYVYToPlanar420EvenChroma.Set(&UYVYToPlanar420EvenChromaSse2With3DNow);
}
