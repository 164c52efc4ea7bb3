// 10-bit 4:2:2 (v210) to 8-bit planar 4:2:2 and 4:2:0, at the same width or scaled to the plane width,
// and the two packers from 8-bit planes back into v210.
#include <algorithm>
#include <cstring>

#include "picture/conversion_helpers.h"
#include "picture/picture_kernels.h"

namespace {

// Luma rounds ((y + 2) >> 2); the reserved codes 1022 and 1023 would round to 256 and give 255.
inline uint8_t Luma8(uint32_t y10) {
  const uint32_t y8 = (y10 + 2) >> 2;
  return static_cast<uint8_t>(y8 > 255 ? 255 : y8);
}
// Chroma truncates where luma rounds: 515 gives 128, while Luma8 would give 129. The largest code,
// 1023, gives 255, so no clamp is needed.
inline uint8_t Chroma8(uint32_t c10) { return static_cast<uint8_t>(c10 >> 2); }

// The byte copy allows any source alignment. The word is in host order, so the shifts match v210's
// little-endian words on a little-endian machine.
inline uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Converts one v210 row of width pixels: ceil(width/6) groups are read whole; the first width luma
// bytes and width/2 bytes of each chroma row are kept. A null u converts luma only.
void ConvertV210Row(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  // Rounding up means a cut group is still read in full: width 8 gives (8 + 5) / 6 = 2 groups, so
  // 32 source bytes must be readable.
  const int32_t groups = (width + 5) / 6;
  const int32_t chromaWidth = width / 2;
  // Whole groups inside the row go straight through; the last, cut group keeps only the row's width.
  const int32_t whole = std::min(width / 6, chromaWidth / 3);
  for (int32_t g = 0; g < whole; ++g) {
    const uint8_t* s = src + 16 * g;
    // Six pixels sit in four words, each with three 10-bit samples at bits 0, 10 and 20, in the
    // order Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y.
    const uint32_t w0 = Word(s), w1 = Word(s + 4), w2 = Word(s + 8), w3 = Word(s + 12);
    uint8_t* yg = y + 6 * g;
    yg[0] = Luma8((w0 >> 10) & 1023u);
    yg[1] = Luma8(w1 & 1023u);
    yg[2] = Luma8((w1 >> 20) & 1023u);
    yg[3] = Luma8((w2 >> 10) & 1023u);
    yg[4] = Luma8(w3 & 1023u);
    yg[5] = Luma8((w3 >> 20) & 1023u);
    if (u == nullptr) continue;
    uint8_t* ug = u + 3 * g;
    uint8_t* vg = v + 3 * g;
    ug[0] = Chroma8(w0 & 1023u);
    vg[0] = Chroma8((w0 >> 20) & 1023u);
    ug[1] = Chroma8((w1 >> 10) & 1023u);
    vg[1] = Chroma8(w2 & 1023u);
    ug[2] = Chroma8((w2 >> 20) & 1023u);
    vg[2] = Chroma8((w3 >> 10) & 1023u);
  }
  // The cut group goes through arrays so that writing can stop at the row's end. With width 8,
  // group 1 starts at x = 6 and writes luma 6 and 7 and, as chromaWidth is 4, only chroma sample
  // 3.
  for (int32_t g = whole; g < groups; ++g) {
    const uint8_t* s = src + 16 * g;
    const uint32_t w0 = Word(s), w1 = Word(s + 4), w2 = Word(s + 8), w3 = Word(s + 12);
    const uint32_t ys[6] = {(w0 >> 10) & 1023u, w1 & 1023u, (w1 >> 20) & 1023u,
                            (w2 >> 10) & 1023u, w3 & 1023u, (w3 >> 20) & 1023u};
    const int32_t x = 6 * g;
    for (int32_t k = 0; k < 6 && x + k < width; ++k) y[x + k] = Luma8(ys[k]);
    if (u == nullptr) continue;
    const uint32_t cb[3] = {w0 & 1023u, (w1 >> 10) & 1023u, (w2 >> 20) & 1023u};
    const uint32_t cr[3] = {(w0 >> 20) & 1023u, w2 & 1023u, (w3 >> 10) & 1023u};
    for (int32_t k = 0; k < 3 && 3 * g + k < chromaWidth; ++k) {
      u[3 * g + k] = Chroma8(cb[k]);
      v[3 * g + k] = Chroma8(cr[k]);
    }
  }
}

// Packs one row of width pixels from 8-bit luma and chroma rows into ceil(width/6) groups. Samples
// past the row's end (the last group of a width that is not a multiple of six) are packed as 0.
void PackV210Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t width) {
  const int32_t groups = (width + 5) / 6;
  const int32_t chromaWidth = width / 2;
  // The index is tested before the read, so a cut group does not read past the row. Shifting left
  // by 2 widens 8 bits to 10: 235 becomes 940, which Luma8 and Chroma8 both turn back into 235.
  auto Y = [&](int32_t i) -> uint32_t { return i < width ? static_cast<uint32_t>(y[i]) << 2 : 0u; };
  auto U = [&](int32_t i) -> uint32_t { return i < chromaWidth ? static_cast<uint32_t>(u[i]) << 2 : 0u; };
  auto V = [&](int32_t i) -> uint32_t { return i < chromaWidth ? static_cast<uint32_t>(v[i]) << 2 : 0u; };
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t x = 6 * g, c = 3 * g;
    const uint32_t w[4] = {U(c) | (Y(x) << 10) | (V(c) << 20), Y(x + 1) | (U(c + 1) << 10) | (Y(x + 2) << 20),
                           V(c + 1) | (Y(x + 3) << 10) | (U(c + 2) << 20), Y(x + 4) | (V(c + 2) << 10) | (Y(x + 5) << 20)};
    // A cut group is still written whole, so a destination row needs 16 bytes per group: 1920 for
    // width 720, 32 for width 8.
    std::memcpy(dst + 16 * g, w, 16);
  }
}

// Whether a row of width samples fits the v210 work rows.
bool FitsWorkRows(int32_t width) { return width <= picture::kMaxV210SourceWidth; }

}  // namespace

void V210LineToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  ConvertV210Row(src, y, u, v, width);
}

// Chroma comes from the first row alone; that of the second is dropped, not averaged. The second
// luma row lands at y + width, so y needs room for 2 * width bytes.
void V210LinePairToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t width) {
  ConvertV210Row(src, y, u, v, width);
  ConvertV210Row(src + srcPitch, y + width, nullptr, nullptr, width);
}

void V210ToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t rows = std::min(srcHeight, planeHeight);
  // The fill has to come before the rows, which then overwrite it. With a 704-wide source and a
  // 720-wide plane, the last 16 luma and 8 chroma samples of each row stay as filled.
  if (planeWidth > srcWidth || planeHeight > rows) picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t r = 0; r < rows; ++r) {
    ConvertV210Row(src + static_cast<ptrdiff_t>(r) * srcPitch, y + static_cast<ptrdiff_t>(r) * planeWidth,
                   u + static_cast<ptrdiff_t>(r) * cw, v + static_cast<ptrdiff_t>(r) * cw, srcWidth);
  }
}

void V210ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t rows = std::min(srcHeight, planeHeight);
  if (planeWidth > srcWidth || planeHeight > rows) picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t i = 0; i < rows / 2; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(2 * i) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    ConvertV210Row(s, yr, u + static_cast<ptrdiff_t>(i) * cw, v + static_cast<ptrdiff_t>(i) * cw, srcWidth);
    ConvertV210Row(s + srcPitch, yr + planeWidth, nullptr, nullptr, srcWidth);
  }
}

// Only the width is resampled. Rows are taken one for one, or every second one when the source is
// exactly twice as tall; surplus source rows are ignored and missing ones blanked.
void V210ToPlanar422ScaledPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth,
                                int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  // Equal widths bypass the work rows, so the limits matter only when scaling.
  if (srcWidth != planeWidth && (!FitsWorkRows(srcWidth) || planeWidth > picture::kMaxScaledWidth)) {
    picture::FillPlanes422(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
    return;
  }
  const int32_t rows = std::min(srcHeight, planeHeight);
  // With 960 source rows and 480 plane rows the step is two pitches, so rows 0, 2, 4 and so on up
  // to 958 are used.
  const ptrdiff_t step = static_cast<ptrdiff_t>(srcHeight == 2 * planeHeight ? 2 : 1) * srcPitch;
  const int32_t cw = planeWidth / 2;
  alignas(16) uint8_t workY[picture::kMaxV210SourceWidth];
  alignas(16) uint8_t workU[picture::kMaxV210SourceWidth / 2];
  alignas(16) uint8_t workV[picture::kMaxV210SourceWidth / 2];
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + r * step;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * cw;
    if (srcWidth == planeWidth) {
      gCodecKernels.V210LineToPlanar422(s, yr, ur, vr, srcWidth);
    } else {
      gCodecKernels.V210LineToPlanar422(s, workY, workU, workV, srcWidth);
      ScaleLinesIndexed(workY, workU, workV, yr, ur, vr, srcWidth, planeWidth);
    }
  }
  for (int32_t r = rows; r < planeHeight; ++r) {
    picture::BlankRow(y + static_cast<ptrdiff_t>(r) * planeWidth, u + static_cast<ptrdiff_t>(r) * cw,
                      v + static_cast<ptrdiff_t>(r) * cw, planeWidth);
  }
}

void V210ToPlanar420ScaledPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth,
                                int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  if (srcWidth != planeWidth && (!FitsWorkRows(srcWidth) || planeWidth > picture::kMaxScaledWidth)) {
    picture::FillPlanes420(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
    return;
  }
  const int32_t pairs = std::min(srcHeight, planeHeight) / 2;
  // Doubling the pitch makes pair i use source rows 4i and 4i + 2: with 960 rows into 480, pair 1
  // reads rows 4 and 6.
  const int32_t rowPitch = (srcHeight == 2 * planeHeight ? 2 : 1) * srcPitch;
  const int32_t cw = planeWidth / 2;
  // Two luma rows long, because the pair converter puts the second row srcWidth bytes after the
  // first.
  alignas(16) uint8_t workY[2 * picture::kMaxV210SourceWidth];
  alignas(16) uint8_t workU[picture::kMaxV210SourceWidth / 2];
  alignas(16) uint8_t workV[picture::kMaxV210SourceWidth / 2];
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(2 * i) * rowPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(i) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(i) * cw;
    if (srcWidth == planeWidth) {
      gCodecKernels.V210LinePairToPlanar420(s, yr, ur, vr, rowPitch, srcWidth);
    } else {
      gCodecKernels.V210LinePairToPlanar420(s, workY, workU, workV, rowPitch, srcWidth);
      // A pair has one chroma row, so the first luma row is scaled by itself and the second
      // together with the chroma. This call takes the destination and the plane width first, the
      // next one the source and its width.
      ResampleLineCubic(yr, workY, planeWidth, srcWidth);
      ScaleLinesIndexed(workY + srcWidth, workU, workV, yr + planeWidth, ur, vr, srcWidth, planeWidth);
    }
  }
  // Begins after the last whole pair, so a leftover odd row is blanked too: 5 rows on both sides
  // give 2 pairs and leave row 4.
  for (int32_t r = 2 * pairs; r < planeHeight; ++r) {
    // Chroma is blanked on even rows only, and only where its plane has the row: with planeHeight
    // 5, row 4 would need chroma row 2, but the plane ends at row 1.
    const bool chromaRow = (r & 1) == 0 && r / 2 < planeHeight / 2;
    picture::BlankRow(y + static_cast<ptrdiff_t>(r) * planeWidth, chromaRow ? u + static_cast<ptrdiff_t>(r / 2) * cw : nullptr,
                      v + static_cast<ptrdiff_t>(r / 2) * cw, planeWidth);
  }
}

// The plane size is ignored: the planes are read as packed rows of width luma and width / 2 chroma
// samples.
void Planar422ToV210Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t /*planeWidth*/,
                          int32_t /*planeHeight*/, int32_t width, int32_t height, int32_t dstPitch) {
  const int32_t cw = width / 2;
  for (int32_t r = 0; r < (height / 2) * 2; ++r) {
    PackV210Row(y + static_cast<ptrdiff_t>(r) * width, u + static_cast<ptrdiff_t>(r) * cw, v + static_cast<ptrdiff_t>(r) * cw,
                dst + static_cast<ptrdiff_t>(r) * dstPitch, width);
  }
}

void Planar420ToV210Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t /*planeWidth*/,
                          int32_t /*planeHeight*/, int32_t width, int32_t height, int32_t dstPitch) {
  const int32_t cw = width / 2;
  // Luma rows 2i and 2i + 1 both take chroma row i, repeated rather than interpolated. Rounding
  // the height down to even keeps r / 2 below height / 2, the number of chroma rows.
  for (int32_t r = 0; r < (height / 2) * 2; ++r) {
    PackV210Row(y + static_cast<ptrdiff_t>(r) * width, u + static_cast<ptrdiff_t>(r / 2) * cw,
                v + static_cast<ptrdiff_t>(r / 2) * cw, dst + static_cast<ptrdiff_t>(r) * dstPitch, width);
  }
}
