// The vector form of the deinterlacer (SSE2): the field split and the masks 16 columns a step, the
// odd-line clamp 4, the interpolation 8. A row's last step overlaps the one before it instead of
// running past the row (those steps compute each output from inputs the step does not change); rows
// narrower than a step, the clamp's partial last group and the dilation's edge columns take the
// scalar rule. Equal to DeinterlaceFrameScalar.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "picture/deinterlacer.h"
#include "picture/deinterlacer_rows.h"

using deint::Off;

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// memcpy reads four bytes at any alignment; the upper twelve lanes become zero.
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Runs step(x) for x = from, from + 16, ... with the last step at to - 16 (needs to - from >= 16).
template <typename Step>
inline void Chunks16(int32_t from, int32_t to, Step step) {
  // For 0 .. 40 the steps start at 0, 16 and 24, so columns 24 .. 31 are computed twice. A step
  // must therefore not read what it writes. Below 16 columns the last step would start before
  // from.
  int32_t x = from;
  for (; x + 16 <= to; x += 16) step(x);
  if (x < to) step(to - 16);
}

// Bytes of c that are >= hi or <= lo: 0xFF.
inline __m128i Outside(__m128i c, __m128i hi, __m128i lo) {
  // SSE2 has no unsigned byte comparison, and the signed one would misorder values above 127.
  // max(c, hi) == c holds exactly when c >= hi, and min(c, lo) == c when c <= lo.
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, hi), c), _mm_cmpeq_epi8(_mm_min_epu8(c, lo), c));
}

void CombRows(const uint8_t* p, uint8_t* a, uint8_t* b, int32_t w, int32_t h, int32_t th) {
  // The threshold is cut to one byte, so the result matches the scalar rule for th in 0 .. 255.
  const __m128i t = _mm_set1_epi8(static_cast<char>(th));
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t* above = p + Off(y - 1, w);
    const uint8_t* centre = p + Off(y, w);
    const uint8_t* below = p + Off(y + 1, w);
    Chunks16(0, w, [&](int32_t x) {
      const __m128i u = Load(above + x), c = Load(centre + x), l = Load(below + x);
      // Saturating addition and subtraction supply the min(255, ...) and max(0, ...) of CombFlag
      // without widening.
      const __m128i flag = Outside(c, _mm_adds_epu8(_mm_max_epu8(u, l), t), _mm_subs_epu8(_mm_min_epu8(u, l), t));
      Store(a + Off(y, w) + x, flag);
      Store(b + Off(y, w) + x, flag);
    });
  }
}

// Reads b and writes a, so neither the row order nor the overlapping last step can alter an input.
void IsolatedRows(uint8_t* a, const uint8_t* b, int32_t w, int32_t h) {
  for (int32_t y = 1; y < h - 1; ++y) {
    Chunks16(0, w, [&](int32_t x) {
      const __m128i m = _mm_or_si128(Load(b + Off(y - 1, w) + x), Load(b + Off(y + 1, w) + x));
      Store(a + Off(y, w) + x, _mm_and_si128(Load(b + Off(y, w) + x), m));
    });
  }
}

// Vector counterpart of ClampGroup, with the same four-column decision. It needs the thinned mask
// from IsolatedRows and the field copies made before p changes.
void ClampRows(uint8_t* p, const uint8_t* even, const uint8_t* odd, const uint8_t* a, int32_t w, int32_t h, int32_t th) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(th));
  for (int32_t y = 1; y + 1 < h; y += 2) {
    const int32_t k = y / 2;
    int32_t x = 0;
    // Groups do not overlap here, because the decision belongs to a fixed group of four; a shifted
    // last group would mix the flags of two groups. The remaining one to three columns go to
    // ClampGroup.
    for (; x + 4 <= w; x += 4) {
      uint32_t m0, m1, m2;
      std::memcpy(&m0, a + Off(y - 1, w) + x, 4);
      std::memcpy(&m1, a + Off(y, w) + x, 4);
      std::memcpy(&m2, a + Off(y + 1, w) + x, 4);
      if ((m0 | m1 | m2) == 0) continue;
      const __m128i e0 = Load4(even + Off(k, w) + x), e1 = Load4(even + Off(k + 1, w) + x), c = Load4(odd + Off(k, w) + x);
      const __m128i mx = _mm_max_epu8(e0, e1), mn = _mm_min_epu8(e0, e1);
      const __m128i c1 = _mm_cmpeq_epi8(_mm_max_epu8(c, _mm_adds_epu8(mx, t)), c);
      const __m128i c2 = _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_subs_epu8(mn, t)), c);
      // Lower limit first, then the upper one on top, so c1 wins if both hold, matching the order
      // of tests in ClampPixel.
      const __m128i low = _mm_or_si128(_mm_and_si128(c2, mn), _mm_andnot_si128(c2, c));
      const int32_t r = _mm_cvtsi128_si32(_mm_or_si128(_mm_and_si128(c1, mx), _mm_andnot_si128(c1, low)));
      std::memcpy(p + Off(y, w) + x, &r, 4);
    }
    if (x < w) deint::ClampGroup(p, even, odd, a, w, y, x, w, th);
  }
}

// Spreads flags by one pixel in all eight directions. Missing rows above the first and below the
// last line are null and skipped.
void DilateRows(const uint8_t* a, uint8_t* d, int32_t w, int32_t h) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* rows[3] = {y > 0 ? a + Off(y - 1, w) : nullptr, a + Off(y, w), y + 1 < h ? a + Off(y + 1, w) : nullptr};
    auto column = [&](int32_t x) {  // OR over the three rows at column x (scalar)
      uint8_t m = 0;
      for (const uint8_t* r : rows)
        if (r != nullptr) m |= r[x];
      return m;
    };
    // A step reads columns x - 1 .. x + 16. The last one starts at w - 17 and so ends its reads at
    // w - 1, inside the row. The range w - 2 must hold 16 columns, hence the minimum width of 18
    // in DeinterlaceFrame.
    Chunks16(1, w - 1, [&](int32_t x) {
      __m128i m = zero;
      for (const uint8_t* r : rows)
        if (r != nullptr) m = _mm_or_si128(m, _mm_or_si128(Load(r + x - 1), _mm_or_si128(Load(r + x), Load(r + x + 1))));
      Store(d + Off(y, w) + x, m);
    });
    // The edge columns have one horizontal neighbour each, so two columns are combined instead of
    // three.
    d[Off(y, w)] = static_cast<uint8_t>(column(0) | column(1));
    d[Off(y, w) + w - 1] = static_cast<uint8_t>(column(w - 1) | column(w - 2));
  }
}

// The interpolation of eight columns x .. x + 7 of line y.
void Interpolate8(const uint8_t* p, const uint8_t* d, uint8_t* dst, int32_t w, int32_t y, int32_t x) {
  // Computes deint::Interpolated in 16-bit lanes, with the same need for two pixels of margin on
  // all sides.
  const __m128i zero = _mm_setzero_si128();
  auto at = [&](int32_t dy, int32_t dx) { return _mm_unpacklo_epi8(Load8(p + Off(y + dy, w) + x + dx), zero); };
  __m128i n[3][3];
  __m128i e = zero;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) e = _mm_add_epi16(e, n[dy + 1][dx + 1] = at(dy, dx));
  // The largest sum is 9 * 255 = 2295, giving 64260 + 1147 + 64 = 65471, just below 65536. That
  // exceeds the signed range, so the final shift must be the logical one.
  auto mean = [](__m128i s) {  // (28 s + s / 2 + 64) >> 8, exact in unsigned 16 bits
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, _mm_set1_epi16(28)), _mm_srli_epi16(s, 1));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(64)), 8);
  };
  const __m128i f = mean(e);
  __m128i k = zero;
  // The larger of v - f and f - v is the absolute difference, as SSE2 has no instruction for it.
  for (auto& row : n)
    for (const __m128i& v : row) k = _mm_add_epi16(k, _mm_max_epi16(_mm_sub_epi16(v, f), _mm_sub_epi16(f, v)));
  const __m128i active = _mm_cmpgt_epi16(mean(k), _mm_set1_epi16(10));
  const __m128i c = n[1][1];
  __m128i m = _mm_add_epi16(_mm_add_epi16(c, c), c);
  m = _mm_add_epi16(m, _mm_slli_epi16(_mm_add_epi16(n[1][0], n[1][2]), 1));
  m = _mm_sub_epi16(m, _mm_add_epi16(at(0, -2), at(0, 2)));
  m = _mm_add_epi16(m, _mm_slli_epi16(_mm_add_epi16(n[0][1], n[2][1]), 1));
  m = _mm_add_epi16(m, _mm_add_epi16(_mm_add_epi16(n[0][0], n[0][2]), _mm_add_epi16(n[2][0], n[2][2])));
  m = _mm_sub_epi16(m, _mm_add_epi16(at(-2, 0), at(2, 0)));
  // m is at most 3825 and at least -1020, so 6 m stays within -6120 .. 22950 and fits a signed
  // lane.
  const __m128i six = _mm_mullo_epi16(m, _mm_set1_epi16(6));
  const __m128i v = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(six, _mm_sub_epi16(_mm_srai_epi16(m, 2), _mm_srai_epi16(m, 4))), _mm_set1_epi16(29)), 6);
  // Packing with unsigned saturation does the clamp to 0 .. 255.
  const __m128i v8 = _mm_packus_epi16(v, v);
  // Signed packing turns a lane of -1 into byte 0xFF and 0 into 0, so the activity test can be
  // combined with the dilated mask bytewise.
  const __m128i sel = _mm_and_si128(Load8(d + Off(y, w) + x), _mm_packs_epi16(active, active));
  const __m128i centre = Load8(p + Off(y, w) + x);
  Store8(dst + Off(y, w) + x, _mm_or_si128(_mm_and_si128(v8, sel), _mm_andnot_si128(sel, centre)));
}

}  // namespace

// p is changed in place and the steps depend on their order: split the fields, flag, thin, clamp,
// dilate, copy, interpolate. The clamp reads the split fields, and the interpolation reads the
// clamped p.
void DeinterlaceFrame(uint8_t* dst, int32_t w, int32_t h, int32_t th, DEINTERLACE_STATE* s) {
  if (w < 18 || h < 3) {  // narrower than the vector steps
    DeinterlaceFrameScalar(dst, w, h, th, s);
    return;
  }
  uint8_t* p = s->current;
  uint8_t *a = s->maskA, *b = s->maskB, *d = s->maskD;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* field = (y % 2 ? s->oddField : s->evenField) + Off(y / 2, w);
    Chunks16(0, w, [&](int32_t x) { Store(field + x, Load(p + Off(y, w) + x)); });
  }
  // Just the first and last line need clearing, as CombRows and IsolatedRows rewrite every line
  // between them in full.
  std::memset(a, 0, static_cast<size_t>(w));
  std::memset(b, 0, static_cast<size_t>(w));
  std::memset(a + Off(h - 1, w), 0, static_cast<size_t>(w));
  std::memset(b + Off(h - 1, w), 0, static_cast<size_t>(w));
  CombRows(p, a, b, w, h, th);
  IsolatedRows(a, b, w, h);
  ClampRows(p, s->evenField, s->oddField, a, w, h, th);
  DilateRows(a, d, w, h);
  std::memcpy(dst, p, static_cast<size_t>(w) * h);
  // The margin of two columns on both sides leaves w - 4 to divide: w = 18 gives one group,
  // columns 2 .. 9. Columns outside the groups keep the copy made above.
  const int32_t groups = (w - 4) / 8;
  for (int32_t y = 2; y < h - 2; ++y) {
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t x = 2 + 8 * g;
      uint64_t flags;
      std::memcpy(&flags, d + Off(y, w) + x, 8);
      // Tests the top bit of eight mask bytes at once; unflagged groups skip the costly step.
      if ((flags & 0x8080808080808080ull) == 0) continue;
      Interpolate8(p, d, dst, w, y, x);
    }
  }
}
