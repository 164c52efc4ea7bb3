// MMX-extension variants of the plane writes: whole 8-byte rows (MOVQ, any address). (Non-temporal
// stores, which would keep the rows out of the cache, made these writes many times slower than the
// plain versions: the callers read the rows again at once.)
#if defined(__x86_64__)
#include <mmintrin.h>

#include "codec/x86/block_move_variants.h"
#include "codec/x86/motion_rows_mmx.h"

void CopyFromWork2MmxExt(const uint8_t* work, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store8(RowAt(dst, r, stride), Load8(work + 10 * (r + 1) + 1));
  _mm_empty();
}

void Store8x8MmxExt(const uint8_t* src, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store8(RowAt(dst, r, stride), Load8(src + 8 * r));
  _mm_empty();
}

// count / 8 8-byte moves, then the last count mod 8 bytes one by one. A count that is not a positive
// multiple of 4 copies nothing, as in the plain version.
void CopyDwordsMmxExt(const void* src, void* dst, int32_t count) {
  if (count <= 0 || (count & 3) != 0) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) Store8(d + i, Load8(s + i));
  _mm_empty();
  for (; i < count; ++i) d[i] = s[i];
}
#endif
