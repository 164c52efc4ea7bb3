// SSE2 variants of the motion-search kernels: unaligned reference rows through MOVDQU, aligned block
// rows and destinations, PAVGB and PSADBW on whole 16-byte rows; aligned 16-byte loads (MOVDQA).
#if defined(__x86_64__)
#include "codec/x86/motion_rows_sse.h"
#include "codec/x86/motion_search_variants.h"

namespace {

struct LoadUnaligned {
  static __m128i Row(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
};

template <int Rows>
void LoadRowsSse2(const uint8_t* src, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 16
  for (int y = 0; y < Rows; ++y) StoreAligned(dst + 16 * y, LoadAligned(RowAt(src, y, stride)));
}

}  // namespace

MOTION_SEARCH_SSE_VARIANTS(Sse2, LoadUnaligned, )

int32_t Sad16x16AvgSse2(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
  __m128i acc = _mm_setzero_si128();
  #pragma GCC unroll 16
  for (int i = 0; i < 256; i += 16) {
    const __m128i prediction = _mm_avg_epu8(LoadAligned(p + i), LoadAligned(q + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(prediction, LoadAligned(a + i)));
  }
  return SumHalves(acc);
}

void Load16x16Sse2(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsSse2<16>(s, d, ss); }
void Load16xNSse2(const uint8_t* s, uint8_t* d, int32_t ss) { LoadRowsSse2<8>(s, d, ss); }
#endif
