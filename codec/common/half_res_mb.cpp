#include "codec/common/half_res_mb.h"

#include "codec/common/codec_tables.h"

namespace {

// Sample through the clip table; values outside its -512..639 range clamp the way the table does.
inline uint8_t Clip(int32_t v) {
  if (v < -512) v = -512;
  if (v > 639) v = 639;
  return gClipTable[v];
}

template <bool kInter, bool kField>
void Upsample(uint8_t* p, const int16_t* b, int32_t pitch) {
  const int64_t w = pitch;
  for (int32_t r = 0; r < 16; ++r) {
    const int32_t i = kField ? (r >> 2) + 4 * (r & 1) : r >> 1;
    const int16_t* bRow = b + i * 8;
    uint8_t* row = p + r * w;
    // The upper neighbour is the finished sample one row (frame) or two rows (field) up; for the first
    // rows it is the plane above the macroblock.
    const uint8_t* up = row - (kField ? 2 * w : w);
    for (int32_t c = 0; c < 16; ++c) {
      int32_t v = bRow[c >> 1];
      if (kInter) v += row[c];
      const int32_t left = row[c - 1];
      const int32_t above = up[c];
      row[c] = Clip((30 * v + left + above + 16) >> 5);
    }
  }
}

}  // namespace

void UpsampleHalfResInter(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform) {
  if (frameTransform != 0)
    Upsample<true, false>(p, b, pitch);
  else
    Upsample<true, true>(p, b, pitch);
}

void UpsampleHalfResIntra(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform) {
  if (frameTransform != 0)
    Upsample<false, false>(p, b, pitch);
  else
    Upsample<false, true>(p, b, pitch);
}
