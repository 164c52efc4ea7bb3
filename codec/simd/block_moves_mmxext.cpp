// MMX-extension variants of the plane writes that should not displace the working set from the cache:
// the rows go out with non-temporal 8-byte stores (MOVNTQ, any address), fenced (SFENCE) before the
// function returns so that later reads see them.
#if defined(__x86_64__)
#include <xmmintrin.h>

#include "codec/simd/block_move_variants.h"
#include "codec/simd/motion_rows_mmx.h"

namespace {

[[gnu::always_inline]] inline void Stream8(uint8_t* p, __m64 v) { _mm_stream_pi(reinterpret_cast<__m64*>(p), v); }

inline void Finish() {
  _mm_sfence();
  _mm_empty();
}

}  // namespace

void CopyFromWork2MmxExt(const uint8_t* work, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Stream8(RowAt(dst, r, stride), Load8(work + 10 * (r + 1) + 1));
  Finish();
}

void Store8x8MmxExt(uint8_t* dst, const uint8_t* src, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Stream8(RowAt(dst, r, stride), Load8(src + 8 * r));
  Finish();
}

// count / 8 non-temporal 8-byte stores, then the last count mod 8 bytes one by one. A count that is not
// a positive multiple of 4 copies nothing, as in the plain version.
void CopyDwordsMmxExt(void* dst, const void* src, int32_t count) {
  if (count <= 0 || (count & 3) != 0) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) Stream8(d + i, Load8(s + i));
  Finish();
  for (; i < count; ++i) d[i] = s[i];
}
#endif
