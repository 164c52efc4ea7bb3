// The deinterlacer's buffers and its scalar form (see deinterlacer.h). The thresholds saturate:
// hi = min(255, max + T), lo = max(0, min - T), so pixels next to near-white or near-black neighbours
// are not flagged in static pictures, and a flag is 0 or 0xFF.
#include "picture/deinterlacer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "picture/deinterlacer_rows.h"

// Returns 0 before touching the state when a dimension is not positive or the allocation fails. On
// success it overwrites raw without freeing an earlier block, so a reallocating caller must call
// DeinterlaceFreeBuffers first.
int32_t DeinterlaceAllocBuffers(DEINTERLACE_STATE* s, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t a = static_cast<size_t>(width) * static_cast<size_t>(height);
  void* raw = std::calloc(7 * a + 2048, 1);
  if (raw == nullptr) return 0;
  // Adding 1023 and clearing the low ten bits rounds up, e.g. address 5000 to 5120. At most 1023
  // of the 2048 spare bytes go to this, so at least 1025 remain behind the last mask.
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 1023) & ~uintptr_t{1023});
  s->raw = raw;
  s->planeY = base;
  s->planeU = base + a;
  s->planeV = base + 2 * a;
  s->current = s->planeY;
  s->evenField = base + 3 * a;
  s->oddField = base + 3 * a + a / 2;
  s->maskA = base + 4 * a;
  s->maskD = base + 5 * a;
  s->maskB = base + 6 * a;
  return 1;
}

// raw is saved first because the reset nulls it along with the plane pointers. A second call then
// reaches free(nullptr), which does nothing.
void DeinterlaceFreeBuffers(DEINTERLACE_STATE* s) {
  void* raw = s->raw;
  *s = DEINTERLACE_STATE{};
  std::free(raw);
}

namespace deint {

void FieldSplitRows(const uint8_t* p, uint8_t* even, uint8_t* odd, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) std::memcpy((y % 2 ? odd : even) + Off(y / 2, w), p + Off(y, w), static_cast<size_t>(w));
}

// Both tests include equality. With neighbours 100 and 110 and t = 15 the limits are 125 and 85: c
// = 125 is flagged, 124 is not. With neighbours of 250 the upper limit saturates, so c = 255 is
// flagged.
uint8_t CombFlag(int32_t a, int32_t b, int32_t c, int32_t t) {
  const int32_t hi = std::min(255, std::max(a, b) + t), lo = std::max(0, std::min(a, b) - t);
  return (c >= hi || c <= lo) ? 0xFF : 0;
}

// Applies the limits of CombFlag, but an outlier becomes the nearer neighbour's value, not the
// limit. With neighbours 100 and 110 and th = 15, 130 gives 110, 80 gives 100 and 120 stays.
uint8_t ClampPixel(int32_t e0, int32_t e1, int32_t t, int32_t th) {
  const int32_t mx = std::max(e0, e1), mn = std::min(e0, e1);
  if (t >= std::min(255, mx + th)) return static_cast<uint8_t>(mx);
  if (t <= std::max(0, mn - th)) return static_cast<uint8_t>(mn);
  return static_cast<uint8_t>(t);
}

// Needs odd y with y + 1 < h, since it reads even-field row k + 1 and mask line y + 1. Pixels come
// from the field copies and results go to p.
void ClampGroup(uint8_t* p, const uint8_t* even, const uint8_t* odd, const uint8_t* maskA, int32_t w, int32_t y, int32_t x0,
                int32_t x1, int32_t th) {
  bool any = false;
  for (int32_t x = x0; x < x1; ++x) any |= (maskA[Off(y - 1, w) + x] | maskA[Off(y, w) + x] | maskA[Off(y + 1, w) + x]) != 0;
  if (!any) return;
  const int32_t k = y / 2;
  for (int32_t x = x0; x < x1; ++x) {
    p[Off(y, w) + x] = ClampPixel(even[Off(k, w) + x], even[Off(k + 1, w) + x], odd[Off(k, w) + x], th);
  }
}

// Reads two pixels out in each direction, so the caller keeps x in 2 .. w - 3 and y in 2 .. h - 3.
uint8_t Interpolated(const uint8_t* p, int32_t w, int32_t y, int32_t x, const uint8_t* maskD) {
  auto at = [&](int32_t dy, int32_t dx) { return static_cast<int32_t>(p[Off(y + dy, w) + x + dx]); };
  int32_t e = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) e += at(dy, dx);
  // 28.5 / 256 approximates 1 / 9, giving the 3x3 mean: nine samples of 100 give 25714 >> 8 = 100.
  const int32_t f = (28 * e + e / 2 + 64) >> 8;
  int32_t k = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) k += std::abs(at(dy, dx) - f);
  const int32_t k2 = (28 * k + k / 2 + 64) >> 8;
  // The weights add up to 11 and m stays within -1020 .. 3825, so the cast to 16 bits loses
  // nothing.
  const int16_t m = static_cast<int16_t>(3 * at(0, 0) + 2 * (at(0, -1) + at(0, 1)) - (at(0, -2) + at(0, 2)) +
                                         2 * (at(-1, 0) + at(1, 0)) + (at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1)) -
                                         (at(-2, 0) + at(2, 0)));
  // Multiplies by 5.8125 / 64, close to 1 / 11, to undo the weight sum: a flat 100 gives m = 1100,
  // then 6422 >> 6 = 100.
  const int32_t v = std::clamp((6 * m - ((m >> 2) - (m >> 4)) + 29) >> 6, 0, 255);
  const uint8_t sel = static_cast<uint8_t>(maskD[Off(y, w) + x] & (k2 > 10 ? 0xFF : 0));
  return static_cast<uint8_t>((v & sel) | (at(0, 0) & ~sel));
}

}  // namespace deint

void DeinterlaceFrameScalar(uint8_t* dst, int32_t w, int32_t h, int32_t th, DEINTERLACE_STATE* s) {
  using deint::Off;
  uint8_t* p = s->current;
  uint8_t *a = s->maskA, *b = s->maskB, *d = s->maskD;
  deint::FieldSplitRows(p, s->evenField, s->oddField, w, h);
  // The comb loops skip the first and last line, yet later steps read them, so flags from a
  // previous frame must go.
  std::memset(a, 0, static_cast<size_t>(w) * h);
  std::memset(b, 0, static_cast<size_t>(w) * h);
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 0; x < w; ++x)
      a[Off(y, w) + x] = b[Off(y, w) + x] = deint::CombFlag(p[Off(y - 1, w) + x], p[Off(y + 1, w) + x], p[Off(y, w) + x], th);
  // Keeps a flag where the pixel directly above or below is flagged too. Reading b while writing a
  // stops an already thinned line from affecting the next.
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 0; x < w; ++x)
      a[Off(y, w) + x] = static_cast<uint8_t>(b[Off(y, w) + x] & (b[Off(y - 1, w) + x] | b[Off(y + 1, w) + x]));
  for (int32_t y = 1; y + 1 < h; y += 2)
    for (int32_t x = 0; x < w; x += 4) deint::ClampGroup(p, s->evenField, s->oddField, a, w, y, x, std::min(x + 4, w), th);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t m = 0;
      for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
        for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) m |= a[Off(yy, w) + xx];
      d[Off(y, w) + x] = m;
    }
  // Copied after the clamp, so pixels that are not interpolated carry the clamped values. dst must
  // not overlap p, which the interpolation still reads as its source.
  std::memcpy(dst, p, static_cast<size_t>(w) * h);
  const int32_t groups = (w - 4) / 8;
  for (int32_t y = 2; y < h - 2; ++y)
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t x0 = 2 + 8 * g;
      bool any = false;
      for (int32_t x = x0; x < x0 + 8; ++x) any |= (d[Off(y, w) + x] & 0x80) != 0;
      if (!any) continue;
      for (int32_t x = x0; x < x0 + 8; ++x) dst[Off(y, w) + x] = deint::Interpolated(p, w, y, x, d);
    }
}
