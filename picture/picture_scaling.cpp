// The picture scaler's plan, its scalar passes, the whole-picture and field drivers, the band copy and
// the plain decimation kernels (see picture_scaling.h).
#include "picture/picture_scaling.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The row is widened before the multiplication, so the product is formed in pointer width, not in
// 32 bits.
inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// Work buffers: two for the 2x2 halving, two for the box reductions, one for the vertical pass.
alignas(64) uint8_t gHalveBuffers[2][kScalerMaxPlaneBytes];
// Shared by the row and the column reductions. That works because the vertical cubic pass has
// moved the picture into gVerticalBuffer before the first column reduction writes here.
alignas(64) uint8_t gBoxBuffers[2][kScalerMaxPlaneBytes];
// Holds the reduced width at the full destination height, which is why Fits also tests source
// width times destination height.
alignas(64) uint8_t gVerticalBuffer[kScalerMaxPlaneBytes];

// Size ratio in tenths, cut to an integer: 1080 to 480 gives 22. An exact 2:1 gives 20 and so does
// not pass the "> 20" tests of the plan. The divisor must not be zero; ScaleWith runs Fits first
// for that.
inline int32_t Ratio10(int32_t from, int32_t to) { return 10 * from / to; }

}  // namespace

// Reduces both lengths until the cubic passes have a ratio of about 2 or less left. For 1920x540
// to 352x240 the ratios are 54 and 22, so one halving gives 960x270; the rows (11) are then done,
// while the columns (27) take one box of 2 and the cubic pass starts from 480. A step divides by 2
// or 4 only when the length is at least that multiple of the destination, so no length drops below
// its destination.
ScalePlan PlanScalePlane(int32_t dW, int32_t dH, int32_t sW, int32_t sH) {
  ScalePlan p;
  int32_t w = sW, h = sH;
  while (Ratio10(h, dH) > 20 && Ratio10(w, dW) > 20) ++p.halvings, w /= 2, h /= 2;
  // The limit of 4 is the size of the rowBoxes array; a ratio still above 2 after four boxes is
  // left to the cubic pass.
  while (Ratio10(h, dH) > 20 && p.rowBoxCount < 4) {
    const int32_t f = Ratio10(h, dH) > 39 ? 4 : 2;
    p.rowBoxes[p.rowBoxCount++] = f;
    h /= f;
  }
  p.cubicRowsFrom = h;
  while (Ratio10(w, dW) > 20 && p.colBoxCount < 4) {
    const int32_t f = Ratio10(w, dW) > 39 ? 4 : 2;
    p.colBoxes[p.colBoxCount++] = f;
    w /= f;
  }
  p.cubicColsFrom = w;
  return p;
}

CubicTap CubicTapOf(int32_t i, int32_t S, int32_t N) {
  const int64_t is = static_cast<int64_t>(i) * S;
  const float l = static_cast<float>(is % N) / static_cast<float>(N);
  const float m = l * 2184.0f, o = (l * l) * 6553.0f, r = (l * l * l) * 10922.0f;
  const double dm = m, dO = o, dr = r;
  CubicTap t;
  t.g = static_cast<int32_t>(is / N);
  t.c1 = static_cast<int16_t>(static_cast<int32_t>(7.0 * dm - 4.0 * dO + dr));
  t.c2 = static_cast<int16_t>(static_cast<int32_t>(10.0 * dm + 5.0 * dO - dr - dr));
  t.c3 = static_cast<int16_t>(static_cast<int32_t>(-2.0 * dm - dO + dr));
  return t;
}

// Starts at p1 and adds the weighted differences, rounding the magnitude so that halves go away
// from zero for either sign. With l = 0.5 and samples 100, 100, 200, 200, x is 1638000, the step
// is 50 and the result 150. The clamp is needed because c1 and c3 can push the result beyond the
// range of the samples.
uint8_t CubicSample(const CubicTap& t, int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
  const int32_t x = t.c1 * (p1 - p0) + t.c2 * (p2 - p1) + t.c3 * (p3 - p2);
  const int32_t mag = (std::abs(x) + 16384) >> 15;
  return static_cast<uint8_t>(std::clamp(p1 + (x < 0 ? -mag : mag), 0, 255));
}

namespace picture {
namespace {

// Rounds twice, first within each row and then between the rows, as the byte averages of the SSE2
// form do. Samples 0, 1 over 0, 0 give 1 and 0, then 1, where a single rounded mean would give 0.
// An odd last row or column is dropped.
void HalveScalar(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch) {
  for (int32_t y = 0; y < h / 2; ++y) {
    const uint8_t* s0 = src + Off(2 * y, srcPitch);
    const uint8_t* s1 = s0 + srcPitch;
    for (int32_t x = 0; x < w / 2; ++x) {
      const int32_t a = (s0[2 * x] + s0[2 * x + 1] + 1) >> 1, b = (s1[2 * x] + s1[2 * x + 1] + 1) >> 1;
      dst[Off(y, w / 2) + x] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
  }
}

// Adding f / 2 rounds halves up: a sum of 10 over four rows gives 12 / 4 = 3. Rows beyond the last
// full group of f are dropped.
void BoxRowsScalar(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch, int32_t f) {
  for (int32_t y = 0; y < h / f; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < f; ++k) sum += src[Off(f * y + k, srcPitch) + x];
      dst[Off(y, w) + x] = static_cast<uint8_t>((sum + f / 2) / f);
    }
  }
}

// Takes no pitch: the source rows must be packed at w bytes, as the vertical pass and earlier
// column reductions leave them.
void BoxColsScalar(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t f) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w / f; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < f; ++k) sum += src[Off(y, w) + f * x + k];
      dst[Off(y, w / f) + x] = static_cast<uint8_t>((sum + f / 2) / f);
    }
  }
}

// Rows above the first or below the last are replaced by the edge row, so the four taps stay
// inside the plane even when h is 1.
void CubicRowsScalar(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const CubicTap t = CubicTapOf(i, h, n);
    const uint8_t* r0 = src + Off(std::max(t.g - 1, 0), srcPitch);
    const uint8_t* r1 = src + Off(t.g, srcPitch);
    const uint8_t* r2 = src + Off(std::min(t.g + 1, h - 1), srcPitch);
    const uint8_t* r3 = src + Off(std::min(t.g + 2, h - 1), srcPitch);
    for (int32_t x = 0; x < w; ++x) dst[Off(i, dstPitch) + x] = CubicSample(t, r0[x], r1[x], r2[x], r3[x]);
  }
}

// The output column is the outer loop because the tap depends only on the column and is then
// computed once for all rows.
void CubicColsScalar(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const CubicTap t = CubicTapOf(j, w, n);
    const int32_t i0 = std::max(t.g - 1, 0), i2 = std::min(t.g + 1, w - 1), i3 = std::min(t.g + 2, w - 1);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src + Off(y, srcPitch);
      dst[Off(y, dstPitch) + j] = CubicSample(t, s[i0], s[t.g], s[i2], s[i3]);
    }
  }
}

}  // namespace

// The order must follow the members of ScalerPasses. halve and boxCols have the same signature, as
// do cubicRows and cubicCols, so the compiler would accept them swapped.
const ScalerPasses kScalarPasses = {&HalveScalar, &BoxRowsScalar, &BoxColsScalar, &CubicRowsScalar, &CubicColsScalar};

}  // namespace picture

namespace {

// Gatekeeper for the static buffers and for the divisions by the destination size. The products
// are taken in 64 bits because they are tested before the lengths are known to be bounded. The
// destination width needs only the length limit, as the last pass writes straight to the
// destination.
bool Fits(int32_t dW, int32_t dH, int32_t sW, int32_t sH) {
  if (dW <= 0 || dH <= 0 || sW <= 0 || sH <= 0) return false;
  if (static_cast<int64_t>(sW) * sH > kScalerMaxPlaneBytes) return false;
  if (dW > kScalerMaxLength || dH > kScalerMaxLength || sW > kScalerMaxLength || sH > kScalerMaxLength) return false;
  // The vertical pass keeps the (possibly reduced) width at the destination height.
  return static_cast<int64_t>(sW) * dH <= kScalerMaxPlaneBytes;
}

// Order of work: halvings, row boxes, cubic rows, column boxes, cubic columns. cur, w, h and pitch
// describe the latest intermediate plane, and alternating between two buffers keeps a pass from
// reading the one it writes.
void ScaleWith(const picture::ScalerPasses& ops, uint8_t* dst, const uint8_t* src, int32_t dW, int32_t dH, int32_t sW,
               int32_t sH, int32_t srcPitch, int32_t dstPitch) {
  if (!Fits(dW, dH, sW, sH)) return;
  const ScalePlan plan = PlanScalePlane(dW, dH, sW, sH);
  int32_t w = sW, h = sH, pitch = srcPitch;
  const uint8_t* cur = src;
  for (int32_t k = 0; k < plan.halvings; ++k) {
    uint8_t* out = gHalveBuffers[k % 2];
    ops.halve(out, cur, w, h, pitch);
    // pitch is taken after w is halved, since the output is packed at the new width.
    cur = out, w /= 2, h /= 2, pitch = w;
  }
  for (int32_t k = 0; k < plan.rowBoxCount; ++k) {
    uint8_t* out = gBoxBuffers[k % 2];
    ops.boxRows(out, cur, w, h, pitch, plan.rowBoxes[k]);
    cur = out, h /= plan.rowBoxes[k], pitch = w;
  }
  // Both cubic passes run even when no resizing is left; with equal lengths each fraction is 0 and
  // the samples pass through unchanged.
  ops.cubicRows(gVerticalBuffer, w, cur, pitch, w, h, dH);
  cur = gVerticalBuffer;
  for (int32_t k = 0; k < plan.colBoxCount; ++k) {
    uint8_t* out = gBoxBuffers[k % 2];
    ops.boxCols(out, cur, w, dH, plan.colBoxes[k]);
    cur = out, w /= plan.colBoxes[k];
  }
  ops.cubicCols(dst, dstPitch, cur, w, w, dH, dW);
}

}  // namespace

void ScalePlane(uint8_t* dst, const uint8_t* src, int32_t dW, int32_t dH, int32_t sW, int32_t sH, int32_t srcPitch,
                int32_t dstPitch) {
  ScaleWith(picture::kSse2Passes, dst, src, dW, dH, sW, sH, srcPitch, dstPitch);
}

void ScalePlaneScalar(uint8_t* dst, const uint8_t* src, int32_t dW, int32_t dH, int32_t sW, int32_t sH, int32_t srcPitch,
                      int32_t dstPitch) {
  ScaleWith(picture::kScalarPasses, dst, src, dW, dH, sW, sH, srcPitch, dstPitch);
}

// Each field is treated as a plane of half the height at twice the pitch, starting one row apart,
// so lines of different fields are never mixed.
void ScalePlaneFields(uint8_t* dst, const uint8_t* src, int32_t dW, int32_t dH, int32_t sW, int32_t sH) {
  for (int32_t field = 0; field < 2; ++field) {
    ScalePlane(dst + Off(field, dW), src + Off(field, sW), dW, dH / 2, sW, sH / 2, 2 * sW, 2 * dW);
  }
}

void HalveFramePlanes(uint8_t* dY, uint8_t* dU, uint8_t* dV, const uint8_t* sY, const uint8_t* sU, const uint8_t* sV,
                      int32_t dW, int32_t dH, int32_t sW, int32_t sH, int32_t chroma422) {
  // Tested here for the whole picture: the smaller chroma planes could pass the test in ScaleWith
  // when luma does not, and would then be written alone.
  if (static_cast<int64_t>(sW) * sH > kScalerMaxPlaneBytes || sW <= 0 || sH <= 0) return;
  const int32_t cw = sW / 2, dcw = dW / 2;
  if (sH == 720) {  // progressive
    ScalePlane(dY, sY, dW, dH, sW, sH, sW, dW);
    const int32_t ch = chroma422 ? sH : sH / 2, dch = chroma422 ? dH : dH / 2;
    ScalePlane(dU, sU, dcw, dch, cw, ch, cw, dcw);
    ScalePlane(dV, sV, dcw, dch, cw, ch, cw, dcw);
  } else if (dH < 480) {  // one field only
    // Doubling the pitch reads source rows 0, 2, 4 and so on, that is 540 rows of a 1080-row
    // picture.
    ScalePlane(dY, sY, dW, dH, sW, sH / 2, 2 * sW, dW);
    if (chroma422) {
      ScalePlane(dU, sU, dcw, dH, cw, sH / 2, sW, dcw);
      ScalePlane(dV, sV, dcw, dH, cw, sH / 2, sW, dcw);
    } else {
      // 4:2:0 chroma is scaled from all of its rows as one plane, without separating fields.
      ScalePlane(dU, sU, dcw, dH / 2, cw, sH / 2, cw, dcw);
      ScalePlane(dV, sV, dcw, dH / 2, cw, sH / 2, cw, dcw);
    }
  } else {  // interlaced to interlaced
    ScalePlaneFields(dY, sY, dW, dH, sW, sH);
    if (chroma422) {
      ScalePlaneFields(dU, sU, dcw, dH, cw, sH);
      ScalePlaneFields(dV, sV, dcw, dH, cw, sH);
    } else {
      ScalePlane(dU, sU, dcw, dH / 2, cw, sH / 2, cw, dcw);
      ScalePlane(dV, sV, dcw, dH / 2, cw, sH / 2, cw, dcw);
    }
  }
}

int32_t CopyFrameBand(uint8_t* dY, uint8_t* dU, uint8_t* dV, const uint8_t* sY, const uint8_t* sU, const uint8_t* sV,
                      int32_t D, int32_t H, int32_t S, int32_t B, int32_t chroma422, int32_t f, int32_t g) {
  if ((g != 2 && g != 4) || f < 0 || f >= g) return 0;
  // Bands are a multiple of 16 rows high, so y0 / 2 is exact for 4:2:0 chroma. With H = 1080 and g
  // = 4 a band has 272 rows; band 3 starts at row 816 and the next line cuts it to at most 264.
  // The source pointers address the band's own first row, not the picture's.
  const int32_t y0 = ((H / g + 15) & ~15) * f;
  const int32_t n = std::min(B, H - y0);
  if (n <= 0) return 1;  // the band starts below the picture: nothing to copy
  uint8_t* ly = dY + Off(y0, D);
  const int32_t cy0 = chroma422 ? y0 : y0 / 2;
  uint8_t* lu = dU + Off(cy0, D / 2);
  uint8_t* lv = dV + Off(cy0, D / 2);
  const int32_t chromaRows = chroma422 ? n : n / 2;
  if (S == D) {
    std::memcpy(ly, sY, static_cast<size_t>(n) * S);
    std::memcpy(lu, sU, static_cast<size_t>(chromaRows) * (S / 2));
    std::memcpy(lv, sV, static_cast<size_t>(chromaRows) * (S / 2));
    return 1;
  }
  // Copies S bytes a row whatever D is, so D must be at least S; the rest of each destination row
  // keeps its old content.
  for (int32_t r = 0; r < (chroma422 ? n : n / 2 * 2); ++r) std::memcpy(ly + Off(r, D), sY + Off(r, S), static_cast<size_t>(S));
  for (int32_t r = 0; r < chromaRows; ++r) {
    std::memcpy(lu + Off(r, D / 2), sU + Off(r, S / 2), static_cast<size_t>(S / 2));
    std::memcpy(lv + Off(r, D / 2), sV + Off(r, S / 2), static_cast<size_t>(S / 2));
  }
  return 1;
}

// Adds 1 before the shift, so a sum of 3 gives 1 but a sum of 2 gives 0. HalveScalar rounds
// differently, and the two are not interchangeable.
void Decimate2to1Plain(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H) {
  for (int32_t y = 0; y < H / 2; ++y) {
    const uint8_t* s0 = src + Off(2 * y, W);
    const uint8_t* s1 = s0 + W;
    for (int32_t x = 0; x < W / 2; ++x) {
      dst[Off(y, W / 2) + x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 1) >> 2);
    }
  }
}

// Enlarges: W and H are the destination size, and each sample of the W/2 x H/2 source fills a 2x2
// block. It cannot run in place, as the first block would overwrite samples not yet read.
void Decimate2to1CopyPlain(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H) {
  for (int32_t y = 0; y < H / 2; ++y) {
    for (int32_t x = 0; x < W / 2; ++x) {
      const uint8_t s = src[Off(y, W / 2) + x];
      dst[Off(2 * y, W) + 2 * x] = dst[Off(2 * y, W) + 2 * x + 1] = s;
      dst[Off(2 * y + 1, W) + 2 * x] = dst[Off(2 * y + 1, W) + 2 * x + 1] = s;
    }
  }
}
