// Conversions that scale horizontally while they convert: the scaled UYVY entries (with their 720-pixel
// paths), the three-plane entries and the resize entries.
#include <algorithm>

#include "picture/conversion_helpers.h"
#include "picture/picture_kernels.h"
#include "picture/scaled_rows.h"

namespace picture {

// Scales pictures horizontally line by line while converting or copying them to planar 4:2:2 or
// 4:2:0; vertically, rows are only picked, repeated or skipped, never blended. Packed UYVY rows
// are first unpacked into work rows on the stack and then scaled into the planes, while
// three-plane sources are scaled straight from their rows. ScaleUyvyRows422 and ScaleUyvyPairs420
// hold the general UYVY loops and take the unpacker and the scaler choice as arguments; a false
// result tells the entry to fill the planes instead. Sources 720 pixels wide mostly take separate
// loops built on gCodecKernels.
bool UyvyScaleFits(int32_t srcWidth, int32_t planeWidth) {
  return srcWidth > 0 && srcWidth <= kMaxPackedSourceWidth && planeWidth > 0 && planeWidth <= kMaxScaledWidth;
}

// Returns false only when the widths do not fit the work rows, before anything is written. A
// height that is neither equal to the plane height nor twice it returns true with the planes
// untouched, so true does not mean that a picture was written.
bool ScaleUyvyRows422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                      int32_t planeWidth, int32_t planeHeight, int32_t srcPitch, UnpackRow unpack, LineScalerChoice choose) {
  if (!UyvyScaleFits(srcWidth, planeWidth)) return false;
  int32_t sourceStep;
  if (srcHeight == planeHeight) {
    sourceStep = 1;
  } else if (srcHeight == 2 * planeHeight) {
    // Twice the height is reduced by dropping every second row: plane rows 0, 1, 2 come from
    // source rows 0, 2, 4.
    sourceStep = 2;
  } else {
    return true;  // other heights: nothing is converted
  }
  // Chosen once from the luma widths and used for chroma too, since halving both lengths keeps
  // their ratio.
  const LineScaler scale = choose(srcWidth, planeWidth);
  const int32_t cw = planeWidth / 2;
  alignas(16) uint8_t workY[kMaxPackedSourceWidth + 32];
  alignas(16) uint8_t workU[kMaxPackedSourceWidth / 2 + 16];
  alignas(16) uint8_t workV[kMaxPackedSourceWidth / 2 + 16];
  for (int32_t r = 0; r < planeHeight; ++r) {
    unpack(src + static_cast<ptrdiff_t>(r) * sourceStep * srcPitch, workY, workU, workV, srcWidth);
    scale(y + static_cast<ptrdiff_t>(r) * planeWidth, workY, planeWidth, srcWidth);
    // Luma goes first because the line scalers keep the table of their last length pair and reuse
    // it for a call of exactly half both lengths. With even widths, the chroma calls and the next
    // luma row then need no new lookup.
    scale(u + static_cast<ptrdiff_t>(r) * cw, workU, cw, srcWidth / 2);
    scale(v + static_cast<ptrdiff_t>(r) * cw, workV, cw, srcWidth / 2);
  }
  return true;
}

// Builds two luma rows and one chroma row per step. Without anyHeights, heights other than equal
// or doubled are refused with false; with it, they are mapped proportionally. A source height of
// zero or less is refused as well, because the clamps below need a last row to fall back on.
bool ScaleUyvyPairs420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                       int32_t planeWidth, int32_t planeHeight, int32_t srcPitch, UnpackRowPair unpack,
                       LineScalerChoice choose, bool anyHeights) {
  if (!UyvyScaleFits(srcWidth, planeWidth) || srcHeight <= 0) return false;
  const bool equal = srcHeight == planeHeight, doubled = srcHeight == 2 * planeHeight;
  if (!equal && !doubled && !anyHeights) return false;
  const LineScaler scale = choose(srcWidth, planeWidth);
  const int32_t cw = planeWidth / 2;
  alignas(16) uint8_t workY0[kMaxPackedSourceWidth + 32];
  alignas(16) uint8_t workY1[kMaxPackedSourceWidth + 32];
  alignas(16) uint8_t workU[kMaxPackedSourceWidth / 2 + 16];
  alignas(16) uint8_t workV[kMaxPackedSourceWidth / 2 + 16];
  // Rounded up so that an odd plane height gets its last luma row. For planeHeight 5 the third
  // step writes luma row 4 only, as the checks below skip luma row 5 and chroma row 2.
  for (int32_t i = 0; i < (planeHeight + 1) / 2; ++i) {
    int32_t first, second;
    if (equal) {
      first = 2 * i, second = 2 * i + 1;
    } else if (doubled) {
      // Doubled heights keep every second source row, so plane rows 2 and 3 (i = 1) come from
      // source rows 4 and 6 and their chroma from the same two rows.
      first = 4 * i, second = 4 * i + 2;
    } else {
      // Only the first row of the pair is mapped; the second is simply the next source row. With
      // srcHeight 300, planeHeight 200 and i = 5 the rows are 10 * 300 / 200 = 15 and 16. The
      // product is taken in 64 bits so that it cannot overflow.
      first = static_cast<int32_t>(static_cast<int64_t>(2 * i) * srcHeight / planeHeight);
      second = first + 1;
    }
    // Rows past the source's end repeat its last row.
    first = std::min(first, srcHeight - 1);
    second = std::min(second, srcHeight - 1);
    unpack(src + static_cast<ptrdiff_t>(first) * srcPitch, src + static_cast<ptrdiff_t>(second) * srcPitch, workY0, workY1,
           workU, workV, srcWidth);
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    scale(yr, workY0, planeWidth, srcWidth);
    if (2 * i + 1 < planeHeight) scale(yr + planeWidth, workY1, planeWidth, srcWidth);
    if (i < planeHeight / 2) {
      scale(u + static_cast<ptrdiff_t>(i) * cw, workU, cw, srcWidth / 2);
      scale(v + static_cast<ptrdiff_t>(i) * cw, workV, cw, srcWidth / 2);
    }
  }
  return true;
}

}  // namespace picture

namespace {

using picture::BlankRow;

// Gives the plain line conversion the signature that ScaleUyvyRows422 expects of its unpacker.
void UnpackRowPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  UYVYLineToPlanar422Plain(src, y, u, v, width);
}

// Each 4-byte group holds U, Y, V, Y for two pixels, so luma sits at the odd bytes. Luma of both
// rows is kept, while chroma is averaged between the rows to get the one row that 4:2:0 stores.
void UnpackRowPairPlain(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                        int32_t width) {
  for (int32_t k = 0; k < width / 2; ++k) {
    y0[2 * k] = s0[4 * k + 1];
    y0[2 * k + 1] = s0[4 * k + 3];
    y1[2 * k] = s1[4 * k + 1];
    y1[2 * k + 1] = s1[4 * k + 3];
    u[k] = static_cast<uint8_t>(picture::Mean2(s0[4 * k], s1[4 * k]));
    v[k] = static_cast<uint8_t>(picture::Mean2(s0[4 * k + 2], s1[4 * k + 2]));
  }
}

// Ignores both widths, so the plain entries use the general cubic at each ratio and never a
// fixed-ratio kernel.
picture::LineScaler CubicAlways(int32_t, int32_t) { return &ResampleLineCubic; }

// The 720-pixel paths take min(source height, plane height) rows, the source advancing two rows per
// output row when it is twice as tall as the planes.
bool Is720Path(int32_t srcWidth, int32_t planeWidth) { return srcWidth == 720 && planeWidth > 320; }
// The result is in bytes. Only an exact doubling skips rows: 480 rows into 240 step by two
// pitches, while 480 into 300 step by one and so take just the first 300 rows.
int32_t SourceRowStep(int32_t srcHeight, int32_t planeHeight, int32_t srcPitch) {
  return (srcHeight == 2 * planeHeight ? 2 : 1) * srcPitch;
}

// Accepts heights the general 4:2:2 loop leaves unconverted: surplus source rows are cut off and
// missing ones become blank rows. The work rows are sized for exactly 720 pixels, so callers must
// have checked the source width.
void Uyvy720ToPlanar422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcHeight, int32_t planeWidth,
                              int32_t planeHeight, int32_t srcPitch) {
  const int32_t rows = std::min(srcHeight, planeHeight);
  const int32_t step = SourceRowStep(srcHeight, planeHeight, srcPitch);
  const int32_t cw = planeWidth / 2;
  alignas(16) uint8_t workY[720], workU[360], workV[360];
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * step;
    uint8_t* yr = y + static_cast<ptrdiff_t>(r) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * cw;
    // At equal width the kernel writes straight into the planes, with no work rows and no
    // resampling.
    if (planeWidth == 720) {
      gCodecKernels.UYVYLineToPlanar422(s, yr, ur, vr, 720);
    } else {
      gCodecKernels.UYVYLineToPlanar422(s, workY, workU, workV, 720);
      ScaleLinesIndexed(workY, workU, workV, yr, ur, vr, 720, planeWidth);
    }
  }
  // With srcHeight 240 and planeHeight 288, rows 240 to 287 are blanked here.
  for (int32_t r = rows; r < planeHeight; ++r) {
    BlankRow(y + static_cast<ptrdiff_t>(r) * planeWidth, u + static_cast<ptrdiff_t>(r) * cw, v + static_cast<ptrdiff_t>(r) * cw,
             planeWidth);
  }
}

void Uyvy720ToPlanar420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcHeight, int32_t planeWidth,
                              int32_t planeHeight, int32_t srcPitch) {
  const int32_t pairs = std::min(srcHeight, planeHeight) / 2;
  const int32_t step = SourceRowStep(srcHeight, planeHeight, srcPitch);
  const int32_t cw = planeWidth / 2;
  // Holds both luma rows of a pair, the second starting at offset 720, since the kernel places it
  // one line width after the first.
  alignas(16) uint8_t workY[1440], workU[360], workV[360];
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(2 * i) * step;
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * i) * planeWidth;
    uint8_t* ur = u + static_cast<ptrdiff_t>(i) * cw;
    uint8_t* vr = v + static_cast<ptrdiff_t>(i) * cw;
    if (planeWidth == 720) {
      // The step is passed as the distance between the two source rows, so a doubled source gives
      // rows 4 and 6 for i = 1, the same selection as ScaleUyvyPairs420 makes.
      gCodecKernels.UYVYLinePairToPlanar420(s, yr, ur, vr, step, 720);
    } else {
      gCodecKernels.UYVYLinePairToPlanar420(s, workY, workU, workV, step, 720);
      // ScaleLinesIndexed takes one luma row together with the chroma rows, so the first luma row
      // of the pair is scaled separately and the second goes with the chroma.
      ResampleLineCubic(yr, workY, planeWidth, 720);
      ScaleLinesIndexed(workY + 720, workU, workV, yr + planeWidth, ur, vr, 720, planeWidth);
    }
  }
  // Starts after the last converted pair, which also covers the odd row left over when the smaller
  // height is odd.
  for (int32_t r = 2 * pairs; r < planeHeight; ++r) {
    // A chroma row belongs to two luma rows, so only the even one carries it. The second test
    // drops the last row of an odd height: for planeHeight 5, row 4 would need chroma row 2, but
    // the planes hold only 0 and 1.
    const bool chromaRow = (r & 1) == 0 && r / 2 < planeHeight / 2;
    BlankRow(y + static_cast<ptrdiff_t>(r) * planeWidth, chromaRow ? u + static_cast<ptrdiff_t>(r / 2) * cw : nullptr,
             v + static_cast<ptrdiff_t>(r / 2) * cw, planeWidth);
  }
}

}  // namespace

void UYVYToPlanar422ScaledPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                                int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  // The width limit is tested here because the 720 loops do not check it. A wider plane falls
  // through to the general helper, which refuses it, and the planes are filled.
  if (Is720Path(srcWidth, planeWidth) && planeWidth <= picture::kMaxScaledWidth) {
    Uyvy720ToPlanar422Scaled(src, y, u, v, srcHeight, planeWidth, planeHeight, srcPitch);
    return;
  }
  if (!picture::ScaleUyvyRows422(src, y, u, v, srcWidth, srcHeight, planeWidth, planeHeight, srcPitch, &UnpackRowPlain,
                                 &CubicAlways)) {
    picture::FillPlanes422(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
  }
}

void UYVYToPlanar420ScaledPlain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight,
                                int32_t planeWidth, int32_t planeHeight, int32_t srcPitch) {
  if (Is720Path(srcWidth, planeWidth) && planeWidth <= picture::kMaxScaledWidth) {
    Uyvy720ToPlanar420Scaled(src, y, u, v, srcHeight, planeWidth, planeHeight, srcPitch);
    return;
  }
  // The final true allows any height ratio, so a refusal here comes from the widths or from a
  // source height of zero or less.
  if (!picture::ScaleUyvyPairs420(src, y, u, v, srcWidth, srcHeight, planeWidth, planeHeight, srcPitch,
                                  &UnpackRowPairPlain, &CubicAlways, true)) {
    picture::FillPlanes420(y, u, v, planeWidth, planeHeight);  // too wide for the work rows
  }
}

void Planar422ToPlanar422ScaledPlain(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u,
                                     uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight,
                                     int32_t srcPitch) {
  if (planeWidth > picture::kMaxScaledWidth || srcHeight <= 0) {
    picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
    return;
  }
  // Doubling the pitch and halving the height turns a 2:1 reduction into the equal-height case.
  // The chroma rows follow, because their pitch is derived from srcPitch: a pitch of 720 becomes
  // 1440, and the chroma step grows from 360 to 720.
  if (srcHeight == 2 * planeHeight) srcPitch *= 2, srcHeight /= 2;
  const int32_t cw = planeWidth / 2;
  for (int32_t n = 0; n < planeHeight; ++n) {
    // Rounds down to a source row; n stays below planeHeight, so the result stays below srcHeight.
    // For n = 100, 480 source rows and 360 plane rows it is row 133.
    const int32_t s = srcHeight == planeHeight ? n : static_cast<int32_t>(static_cast<int64_t>(n) * srcHeight / planeHeight);
    ResampleLineCubic(y + static_cast<ptrdiff_t>(n) * planeWidth, srcY + static_cast<ptrdiff_t>(s) * srcPitch, planeWidth, srcWidth);
    ResampleLineCubic(u + static_cast<ptrdiff_t>(n) * cw, srcU + static_cast<ptrdiff_t>(s) * (srcPitch / 2), cw, srcWidth / 2);
    ResampleLineCubic(v + static_cast<ptrdiff_t>(n) * cw, srcV + static_cast<ptrdiff_t>(s) * (srcPitch / 2), cw, srcWidth / 2);
  }
}

void Planar420ToPlanar420ScaledPlain(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u,
                                     uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight,
                                     int32_t srcPitch) {
  // A source of one row has no chroma row (1 / 2 is 0), which would leave the chroma clamp below
  // at -1.
  if (planeWidth > picture::kMaxScaledWidth || srcHeight <= 1) {
    picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
    return;
  }
  if (srcHeight == 2 * planeHeight) srcPitch *= 2, srcHeight /= 2;
  // Rows are stretched only when the planes are more than 16 rows taller; otherwise they map one
  // to one, and a taller source loses its lower rows. For 480 source rows, 496 plane rows still
  // copy one to one and 498 are stretched.
  const bool spread = srcHeight + 16 < planeHeight;
  const int32_t cw = planeWidth / 2;
  const int32_t chromaRows = srcHeight / 2;
  for (int32_t j = 0; j < planeHeight / 2; ++j) {
    int32_t r0 = 2 * j, r1 = 2 * j + 1, c = j;
    if (spread) {
      r0 = static_cast<int32_t>(static_cast<int64_t>(2 * j) * srcHeight / planeHeight);
      r1 = static_cast<int32_t>(static_cast<int64_t>(2 * j + 1) * srcHeight / planeHeight);
      // Maps j with the full heights, as the halves of both cancel out. For 240 rows into 480 and
      // j = 100, both luma rows come from row 100 and chroma from row 50.
      c = static_cast<int32_t>(static_cast<int64_t>(j) * srcHeight / planeHeight);
    }
    // Planes up to 16 rows taller than the source repeat its last rows instead of reading past it.
    r0 = std::min(r0, srcHeight - 1), r1 = std::min(r1, srcHeight - 1), c = std::min(c, chromaRows - 1);
    uint8_t* yr = y + static_cast<ptrdiff_t>(2 * j) * planeWidth;
    ResampleLineCubic(yr, srcY + static_cast<ptrdiff_t>(r0) * srcPitch, planeWidth, srcWidth);
    ResampleLineCubic(yr + planeWidth, srcY + static_cast<ptrdiff_t>(r1) * srcPitch, planeWidth, srcWidth);
    ResampleLineCubic(u + static_cast<ptrdiff_t>(j) * cw, srcU + static_cast<ptrdiff_t>(c) * (srcPitch / 2), cw, srcWidth / 2);
    ResampleLineCubic(v + static_cast<ptrdiff_t>(j) * cw, srcV + static_cast<ptrdiff_t>(c) * (srcPitch / 2), cw, srcWidth / 2);
  }
}

// There is no pitch argument: source rows must be stored without gaps, srcWidth bytes apart for
// luma and srcWidth / 2 for chroma.
void Planar422ResizePlain(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v,
                          int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight) {
  if (planeWidth > picture::kMaxScaledWidth || srcHeight <= 0 || planeHeight <= 0) {
    picture::FillPlanes422(y, u, v, planeWidth, planeHeight);
    return;
  }
  const int32_t cw = planeWidth / 2, scw = srcWidth / 2;
  for (int32_t i = 0; i < planeHeight; ++i) {
    const int32_t s = static_cast<int32_t>(static_cast<int64_t>(srcHeight) * i / planeHeight);
    ResampleLineCubic(y + static_cast<ptrdiff_t>(i) * planeWidth, srcY + static_cast<ptrdiff_t>(s) * srcWidth, planeWidth, srcWidth);
    ResampleLineCubic(u + static_cast<ptrdiff_t>(i) * cw, srcU + static_cast<ptrdiff_t>(s) * scw, cw, scw);
    ResampleLineCubic(v + static_cast<ptrdiff_t>(i) * cw, srcV + static_cast<ptrdiff_t>(s) * scw, cw, scw);
  }
}

void Planar420ResizePlain(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v,
                          int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight) {
  if (planeWidth > picture::kMaxScaledWidth || srcHeight <= 1 || planeHeight <= 0) {
    picture::FillPlanes420(y, u, v, planeWidth, planeHeight);
    return;
  }
  const int32_t cw = planeWidth / 2, scw = srcWidth / 2;
  for (int32_t i = 0; i < planeHeight; i += 2) {
    const int32_t s = std::min(static_cast<int32_t>(static_cast<int64_t>(srcHeight) * i / planeHeight), srcHeight - 1);
    // The second row is the source neighbour of the first instead of being mapped itself. For 480
    // rows into 240 and i = 10 this takes rows 20 and 21, the two that share chroma row 10. At the
    // bottom edge the last row is repeated.
    const int32_t s1 = std::min(s + 1, srcHeight - 1);
    uint8_t* yr = y + static_cast<ptrdiff_t>(i) * planeWidth;
    ResampleLineCubic(yr, srcY + static_cast<ptrdiff_t>(s) * srcWidth, planeWidth, srcWidth);
    if (i + 1 < planeHeight) ResampleLineCubic(yr + planeWidth, srcY + static_cast<ptrdiff_t>(s1) * srcWidth, planeWidth, srcWidth);
    if (i / 2 < planeHeight / 2) {
      // The clamp matters for odd source heights: with 7 source rows and 1000 plane rows, i / 2 =
      // 499 gives 3493 / 1000 = 3, but the chroma rows are only 0 to 2.
      const int32_t c = std::min(static_cast<int32_t>(static_cast<int64_t>(srcHeight) * (i / 2) / planeHeight), srcHeight / 2 - 1);
      ResampleLineCubic(u + static_cast<ptrdiff_t>(i / 2) * cw, srcU + static_cast<ptrdiff_t>(c) * scw, cw, scw);
      ResampleLineCubic(v + static_cast<ptrdiff_t>(i / 2) * cw, srcV + static_cast<ptrdiff_t>(c) * scw, cw, scw);
    }
  }
}
