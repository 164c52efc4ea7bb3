// RGB inputs (RGB24, RGB32, XRGB, R8G8B8, RGB565) to planar 4:2:0 and 4:2:2 by the BT.601 forward
// matrix. RGB24, RGB32 and RGB565 rows are stored bottom-up; XRGB and R8G8B8 top-down.
#include <cstring>

#include "picture/conversion_helpers.h"
#include "picture/picture_kernels.h"
#include "picture/rgb_rows.h"

using picture::Clip;
using picture::FillPlanes420;
using picture::LumaOf;
using picture::MeanChromaChroma;
using picture::MeanColourChroma;
using picture::Rgb;

namespace picture {

// Converts packed RGB rows to planar luma and chroma, one luma sample per pixel and shared chroma
// per pixel pair or 2x2 block. Most 4:2:0 entries pass RowPair420Plain and a Layout to BottomUp420
// or TopDown420, which pick the source and plane rows of each call; RGB565, the half-width RGB24
// entry and the 4:2:2 entries run their own loops. The plane width is the luma stride and half of
// it the chroma stride. Samples the source does not reach are filled before the conversion or, for
// XRGB, padded after it.
void RowPair420Plain(const Layout& L, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int32_t width, bool meanColour) {
  for (int32_t k = 0; k < width / 2; ++k) {
    const Rgb a00 = L.At(s0, 2 * k), a01 = L.At(s0, 2 * k + 1);
    const Rgb a10 = L.At(s1, 2 * k), a11 = L.At(s1, 2 * k + 1);
    y0[2 * k] = LumaOf(a00.r, a00.g, a00.b);
    y0[2 * k + 1] = LumaOf(a01.r, a01.g, a01.b);
    y1[2 * k] = LumaOf(a10.r, a10.g, a10.b);
    y1[2 * k + 1] = LumaOf(a11.r, a11.g, a11.b);
    // The flag picks where the averaging happens: on the four colours before the matrix, or on the
    // chroma values after it. The two can round differently, so a row-pair variant has to honour
    // the flag to match this one.
    if (meanColour) {
      MeanColourChroma(a00, a01, a10, a11, u + k, v + k);
    } else {
      MeanChromaChroma(a00, a01, a10, a11, u + k, v + k);
    }
  }
}

}  // namespace picture

using picture::kBgr;
using picture::kBgrx;
using picture::kRgb;
using picture::kXrgb;
using picture::RowPair420Plain;

void RGB24ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  // Must run before the conversion, which then overwrites only the part the source covers. Nothing
  // here clamps to the plane size, so the source may not be wider or taller than the planes.
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  // Placement counts from srcHeight, not planeHeight, so a shorter source lands in the first rows
  // of the planes and the filled rows stay below it. With srcHeight 4, memory rows 0 and 1 go to
  // luma rows 3 and 2 and chroma row 1.
  picture::BottomUp420(&RowPair420Plain, kBgr, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch);
}

void RGB32ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  picture::BottomUp420(&RowPair420Plain, kBgrx, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch);
}

void R8G8B8ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                            int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  // The final false selects mean chroma here, while the RGB24, RGB32 and XRGB conversions to 4:2:0
  // through the same row-pair function use the mean colour.
  picture::TopDown420(&RowPair420Plain, kRgb, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch, false);
}

// Each source row yields its own chroma row, so luma and chroma share one row index and no rows
// are paired; an odd source height therefore converts completely.
void RGB24ToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  for (int32_t r = 0; r < srcHeight; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
    // Flips the picture within the source height: with srcHeight 4, memory row 0 is written to
    // plane row 3 and memory row 3 to plane row 0.
    const int32_t row = srcHeight - 1 - r;
    uint8_t* yr = y + static_cast<ptrdiff_t>(row) * planeWidth;
    for (int32_t k = 0; k < srcWidth / 2; ++k) {
      const Rgb a = kBgr.At(s, 2 * k), b = kBgr.At(s, 2 * k + 1);
      yr[2 * k] = LumaOf(a.r, a.g, a.b);
      yr[2 * k + 1] = LumaOf(b.r, b.g, b.b);
      // The two colours are averaged first and the matrix is applied once to the mean, the 4:2:2
      // counterpart of the mean-colour mode.
      const int32_t mr = picture::Mean2(a.r, b.r), mg = picture::Mean2(a.g, b.g), mb = picture::Mean2(a.b, b.b);
      u[static_cast<ptrdiff_t>(row) * cw + k] = picture::UOf(mr, mg, mb);
      v[static_cast<ptrdiff_t>(row) * cw + k] = picture::VOf(mr, mg, mb);
    }
  }
}

// Top-down, so source row r is plane row r. There is no fill beforehand: each row is completed to
// the right after its pixels are converted, and only srcHeight rows are written, which is why the
// plane height is not used.
void XRGBToPlanar422Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t /*planeHeight*/,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  const int32_t cw = planeWidth / 2;
  for (int32_t r = 0; r < srcHeight; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * cw;
    const int32_t pairs = srcWidth / 2;
    for (int32_t k = 0; k < pairs; ++k) {
      const Rgb a = kXrgb.At(s, 2 * k), b = kXrgb.At(s, 2 * k + 1);
      yr[2 * k] = LumaOf(a.r, a.g, a.b);
      yr[2 * k + 1] = LumaOf(b.r, b.g, b.b);
      const int32_t mr = picture::Mean2(a.r, b.r), mg = picture::Mean2(a.g, b.g), mb = picture::Mean2(a.b, b.b);
      ur[k] = picture::UOf(mr, mg, mb);
      vr[k] = picture::VOf(mr, mg, mb);
    }
    // The rest of the row up to the plane width: luma 0, chroma 128.
    if (planeWidth > 2 * pairs) std::memset(yr + 2 * pairs, 0, static_cast<size_t>(planeWidth - 2 * pairs));
    // The comparison also keeps the subtraction positive, since a negative count cast to size_t
    // would become a huge memset. With srcWidth 5 and planeWidth 8 there are 2 pairs: luma 4 to 7
    // become 0 and chroma 2 and 3 become 128.
    if (cw > pairs) {
      std::memset(ur + pairs, 128, static_cast<size_t>(cw - pairs));
      std::memset(vr + pairs, 128, static_cast<size_t>(cw - pairs));
    }
  }
}

void XRGBToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight,
                          int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  picture::TopDown420(&RowPair420Plain, kXrgb, src, y, u, v, planeWidth, srcWidth, srcHeight, srcPitch, true);
  // Padding starts at the first column after the last whole pixel pair, so it leaves the converted
  // samples alone. It takes the same sizes as the conversion and derives the same pair counts from
  // them.
  picture::PadXrgb420(y, u, v, planeWidth, planeHeight, srcWidth, srcHeight);
}

// Works from whole pairs in both directions, exactly what the row-pair conversion wrote. An odd
// last source column therefore counts as padding and gets luma 0, and both luma rows of a pair are
// completed along with their single chroma row.
void picture::PadXrgb420(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth,
                         int32_t srcHeight) {
  const int32_t cw = planeWidth / 2;
  const int32_t pairs = srcWidth / 2;
  const int32_t rowPairs = srcHeight / 2;
  for (int32_t i = 0; i < rowPairs; ++i) {
    if (planeWidth > 2 * pairs) {
      for (int32_t e = 0; e < 2; ++e) {
        std::memset(y + static_cast<ptrdiff_t>(2 * i + e) * planeWidth + 2 * pairs, 0,
                    static_cast<size_t>(planeWidth - 2 * pairs));
      }
    }
    if (cw > pairs) {
      std::memset(u + static_cast<ptrdiff_t>(i) * cw + pairs, 128, static_cast<size_t>(cw - pairs));
      std::memset(v + static_cast<ptrdiff_t>(i) * cw + pairs, 128, static_cast<size_t>(cw - pairs));
    }
  }
  // An odd plane height: one more luma row of 0 and a quarter plane width of chroma 128 after it (when
  // the chroma planes hold that row).
  if ((planeHeight & 1) != 0 && 2 * rowPairs < planeHeight) {
    std::memset(y + static_cast<ptrdiff_t>(2 * rowPairs) * planeWidth, 0, static_cast<size_t>(planeWidth));
    // With planeHeight 5 and srcHeight 4, rowPairs is 2 and the planes hold only chroma rows 0 and
    // 1, so just luma row 4 is cleared. With srcHeight 2, luma row 2 is cleared and chroma row 1
    // exists, so its first planeWidth / 4 samples are set.
    if (rowPairs < planeHeight / 2 && planeWidth / 4 > 0) {
      std::memset(u + static_cast<ptrdiff_t>(rowPairs) * cw, 128, static_cast<size_t>(planeWidth / 4));
      std::memset(v + static_cast<ptrdiff_t>(rowPairs) * cw, 128, static_cast<size_t>(planeWidth / 4));
    }
  }
}

void RGB565ToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                            int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  // Two pixels are one little-endian 32-bit word, the first pixel in its low half; components widen
  // without bit replication.
  auto pixels = [](const uint8_t* row, int32_t k, Rgb* a, Rgb* b) {
    uint32_t w;
    // Copying avoids reading through a cast pointer, so a row needs no 4-byte alignment.
    std::memcpy(&w, row + 4 * k, 4);
    // Shifting leaves the low bits zero, so full white 0xFFFF becomes 248, 252, 248 rather than
    // 255 in each component.
    auto widen = [](uint32_t p) { return Rgb{static_cast<int32_t>(((p >> 11) & 31u) << 3),
                                             static_cast<int32_t>(((p >> 5) & 63u) << 2),
                                             static_cast<int32_t>((p & 31u) << 3)}; };
    *a = widen(w & 0xFFFFu);
    *b = widen(w >> 16);
  };
  for (int32_t i = 0; i < srcHeight / 2; ++i) {
    // The last row in memory is the top of the picture.
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(srcHeight - 1 - 2 * i) * srcPitch;
    // Both indices step down by two per pair: with srcHeight 4 the pairs are memory rows 3 and 2,
    // then 1 and 0. The smallest index is 0 for an even height and 1 for an odd one, so it never
    // goes negative.
    const uint8_t* s1 = src + static_cast<ptrdiff_t>(srcHeight - 2 - 2 * i) * srcPitch;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    uint8_t* y1 = y0 + planeWidth;
    for (int32_t k = 0; k < srcWidth / 2; ++k) {
      Rgb a00, a01, a10, a11;
      pixels(s0, k, &a00, &a01);
      pixels(s1, k, &a10, &a11);
      y0[2 * k] = LumaOf(a00.r, a00.g, a00.b);
      y0[2 * k + 1] = LumaOf(a01.r, a01.g, a01.b);
      y1[2 * k] = LumaOf(a10.r, a10.g, a10.b);
      y1[2 * k + 1] = LumaOf(a11.r, a11.g, a11.b);
      // Uses mean chroma, unlike the other two bottom-up formats, which use the mean colour.
      picture::MeanChromaChroma(a00, a01, a10, a11, u + static_cast<ptrdiff_t>(i) * cw + k,
                                v + static_cast<ptrdiff_t>(i) * cw + k);
    }
  }
}

// Halves the width while converting: four source pixels give two luma samples and one chroma
// sample. Pixels 0 and 2 of each group are smoothed with weights 1, 2, 1 over their neighbours
// before the matrix. Height is not halved.
void RGB24HalfToPlanar420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth,
                               int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch) {
  if (planeWidth != srcWidth || planeHeight != srcHeight) FillPlanes420(y, u, v, planeWidth, planeHeight);
  const int32_t cw = planeWidth / 2;
  const int32_t groups = srcWidth / 4;
  // Rounded down to even so that each chroma row is visited by both of its luma rows. Both write
  // it, so the values that remain are those of the second row, not a mean of the two.
  const int32_t rows = (srcHeight / 2) * 2;
  for (int32_t r = 0; r < rows; ++r) {
    // Read from the last row in memory upwards, so the upright picture is written top-down.
    const uint8_t* s = src + static_cast<ptrdiff_t>(srcHeight - 1 - r) * srcPitch;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r / 2) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r / 2) * cw;
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t x = 4 * g;
      const Rgb before = kBgr.At(s, x == 0 ? 0 : x - 1);  // the row's first pixel is its own left neighbour
      const Rgb p0 = kBgr.At(s, x), p1 = kBgr.At(s, x + 1), p2 = kBgr.At(s, x + 2), p3 = kBgr.At(s, x + 3);
      // The weights add up to 4, so the shift by 2 keeps the result within 0 to 255. At the left
      // edge with reds 100 and 120 this gives (100 + 200 + 120) >> 2 = 105.
      const Rgb f0{(before.r + 2 * p0.r + p1.r) >> 2, (before.g + 2 * p0.g + p1.g) >> 2, (before.b + 2 * p0.b + p1.b) >> 2};
      const Rgb f2{(p1.r + 2 * p2.r + p3.r) >> 2, (p1.g + 2 * p2.g + p3.g) >> 2, (p1.b + 2 * p2.b + p3.b) >> 2};
      yr[2 * g] = Clip(picture::LumaTerm(f0.r, f0.g, f0.b) + 16);
      yr[2 * g + 1] = Clip(picture::LumaTerm(f2.r, f2.g, f2.b) + 16);
      // The 257 is twice the chroma offset 128 plus 1 for rounding, so one shift averages, rounds
      // and offsets. Terms 10 and 13 give (23 + 257) >> 1 = 140.
      ur[g] = Clip((picture::UTerm(f0.r, f0.g, f0.b) + picture::UTerm(f2.r, f2.g, f2.b) + 257) >> 1);
      vr[g] = Clip((picture::VTerm(f0.r, f0.g, f0.b) + picture::VTerm(f2.r, f2.g, f2.b) + 257) >> 1);
    }
  }
}
