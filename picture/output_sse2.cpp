// SSE2 variants of the output conversions: 4:2:0 to YUY2, and interleaved-chroma 4:2:0 to YUY2, sixteen
// pixels a step, the plain versions' bytes. Each runs the plain version when the destination address
// or the width is not a multiple of 16.
#include <emmintrin.h>

#include "picture/conversion_variants.h"
#include "picture/output_rows.h"
#include "picture/picture_kernels.h"

using namespace picture;

namespace {

inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen pixels of YUY2 from 16 luma bytes and 8 chroma pairs interleaved as U, V.
inline void StoreYuy2(uint8_t* d, __m128i ly, __m128i uv) {
  Store(d, _mm_unpacklo_epi8(ly, uv));
  Store(d + 16, _mm_unpackhi_epi8(ly, uv));
}

void YUV420ToYUY2Sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                      int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch) {
  if (width % 16 != 0 || !Aligned16(dst)) {
    YUV420ToYUY2Plain(y, u, v, dst, planeWidth, planeHeight, width, height, dstPitch);
    return;
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* ly = y + Off(r, planeWidth);
    const uint8_t* lu = u + Off(r / 2, planeWidth / 2);
    const uint8_t* lv = v + Off(r / 2, planeWidth / 2);
    uint8_t* d = dst + Off(r, dstPitch);
    for (int32_t x = 0; x < width; x += 16) StoreYuy2(d + 2 * x, Load(ly + x), _mm_unpacklo_epi8(Load8(lu + x / 2), Load8(lv + x / 2)));
  }
}

// Output chroma of 16 pairs (p = 16k .. 16k + 15) of row e from interleaved chroma c: with ue[m] = c[2m + e],
// pair 2m takes mean(ue[m], ue[m - 1]) (ue[0] for m = 0) and pair 2m + 1 takes ue[m].
inline __m128i InterleavedChroma16(const uint8_t* c, int32_t k, int32_t e) {
  const __m128i all = Load(c + 16 * k);  // entries 16k .. 16k + 15: ue[8k .. 8k + 7]
  const __m128i sel = e == 0 ? _mm_and_si128(all, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(all, 8);
  const __m128i ue = _mm_packus_epi16(sel, sel);  // ue[8k .. 8k + 7] in the low 8 bytes
  const uint8_t before = k == 0 ? c[e] : c[16 * k - 2 + e];
  const __m128i prev = _mm_or_si128(_mm_slli_si128(ue, 1), _mm_cvtsi32_si128(before));
  return _mm_unpacklo_epi8(_mm_avg_epu8(ue, prev), ue);
}

void YUV420InterleavedToYUY2Sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                                 int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch) {
  if (width % 16 != 0 || !Aligned16(dst)) {
    YUV420InterleavedToYUY2Plain(y, u, v, dst, planeWidth, planeHeight, width, height, dstPitch);
    return;
  }
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* cu = u + Off(i, planeWidth / 2);
    const uint8_t* cv = v + Off(i, planeWidth / 2);
    for (int32_t e = 0; e < 2; ++e) {
      const uint8_t* ly = y + Off(2 * i + e, planeWidth);
      uint8_t* d = dst + Off(2 * i + e, dstPitch);
      int32_t x = 0;
      for (; x + 32 <= width; x += 32) {  // 16 pairs a step
        const __m128i ou = InterleavedChroma16(cu, x / 32, e), ov = InterleavedChroma16(cv, x / 32, e);
        StoreYuy2(d + 2 * x, Load(ly + x), _mm_unpacklo_epi8(ou, ov));
        StoreYuy2(d + 2 * x + 32, Load(ly + x + 16), _mm_unpackhi_epi8(ou, ov));
      }
      InterleavedRow(ly, cu, cv, d, width, e, x / 2);
    }
  }
}

}  // namespace

void FillSse2OutputVariants(CODEC_KERNELS* set) {
  set->YUV420ToYUY2.Set(&YUV420ToYUY2Sse2);
  set->YUV420InterleavedToYUY2.Set(&YUV420InterleavedToYUY2Sse2);
}
