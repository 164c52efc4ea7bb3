// Plain versions of the output conversions: planar 4:2:0 and 4:2:2 pictures into packed UYVY and YUY2,
// into RGB by the inverse matrix, the UYVY thumbnail of the web picture, and the padded 4:2:0 copy.
#include <cstring>
#include <utility>

#include "picture/output_rows.h"
#include "picture/picture_kernels.h"

using namespace picture;

namespace {

// The row is widened before the multiplication, so the byte offset of a far row in a large picture
// does not overflow 32 bits.
inline ptrdiff_t Off(int32_t row, int32_t pitch) { return static_cast<ptrdiff_t>(row) * pitch; }

// Packed output of height rows; chromaShift 1 for 4:2:0 (rows 2i and 2i+1 share chroma row i).
void Packed(const PackedLayout& L, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
            int32_t width, int32_t height, int32_t dstPitch, int chromaShift) {
  for (int32_t r = 0; r < height; ++r) {
    // With chromaShift 1, luma row 5 reads chroma row 2; with 0 (4:2:2) it reads chroma row 5.
    const int32_t c = r >> chromaShift;
    // Chroma rows lie planeWidth / 2 bytes apart. PackRow writes whole pixel pairs, so an odd
    // width loses its last pixel: width 7 gives 3 pairs, 12 bytes.
    PackRow(L, y + Off(r, planeWidth), u + Off(c, planeWidth / 2), v + Off(c, planeWidth / 2), dst + Off(r, dstPitch), width);
  }
}

// RGB output of height rows; lumaPitch is the luma row pitch (chroma half of it); bottomRows > 0 writes
// source row r to destination row bottomRows - 1 - r.
void RgbRows(const RgbOut& L, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t lumaPitch, int32_t width,
         int32_t height, int32_t dstPitch, int chromaShift, int32_t bottomRows) {
  for (int32_t r = 0; r < height; ++r) {
    const int32_t c = r >> chromaShift;
    // With bottomRows 480, source row 0 goes to destination row 479. The height must not exceed
    // bottomRows, or the row number turns negative and the write lands before dst; a smaller
    // height leaves the first bottomRows - height destination rows untouched.
    const int32_t out = bottomRows > 0 ? bottomRows - 1 - r : r;
    RgbRow(L, &InverseMatrix, y + Off(r, lumaPitch), u + Off(c, lumaPitch / 2), v + Off(c, lumaPitch / 2),
           dst + Off(out, dstPitch), width);
  }
}

}  // namespace

void YUV422ToUYVYPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t,
                       int32_t width, int32_t height, int32_t dstPitch) {
  Packed(kUyvyOut, y, u, v, dst, planeWidth, width, height, dstPitch, 0);
}
void YUV420ToUYVYPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t,
                       int32_t width, int32_t height, int32_t dstPitch) {
  Packed(kUyvyOut, y, u, v, dst, planeWidth, width, height, dstPitch, 1);
}
void YUV422ToYUY2Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t,
                       int32_t width, int32_t height, int32_t dstPitch) {
  Packed(kYuy2Out, y, u, v, dst, planeWidth, width, height, dstPitch, 0);
}
void YUV420ToYUY2Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t,
                       int32_t width, int32_t height, int32_t dstPitch) {
  Packed(kYuy2Out, y, u, v, dst, planeWidth, width, height, dstPitch, 1);
}

void YUV420InterleavedToYUY2Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                                  int32_t, int32_t width, int32_t height, int32_t dstPitch) {
  // Works on whole row pairs, so the last row of an odd height is not written. Both rows of a pair
  // read chroma row i, and e picks which of its alternating entries apply: for pixel pair 4 in row
  // e = 1, the chroma is the rounded mean of entries 5 and 3.
  for (int32_t i = 0; i < height / 2; ++i) {
    for (int32_t e = 0; e < 2; ++e) {
      InterleavedRow(y + Off(2 * i + e, planeWidth), u + Off(i, planeWidth / 2), v + Off(i, planeWidth / 2),
                     dst + Off(2 * i + e, dstPitch), width, e);
    }
  }
}

void YUV422ToXRGB32Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t, int32_t, int32_t width,
                         int32_t height, int32_t dstPitch) {
  // The width doubles as the luma pitch here and the plane sizes are ignored, so source rows must
  // follow each other without padding, chroma rows width / 2 apart.
  RgbRows(kXrgbOut, y, u, v, dst, width, width, height, dstPitch, 0, 0);
}
void YUV420ToXRGB32Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t,
                         int32_t width, int32_t height, int32_t dstPitch) {
  RgbRows(kXrgbOut, y, u, v, dst, planeWidth, width, height, dstPitch, 1, 0);
}
void YUV422ToRGB24BottomUpPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                                int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch) {
  // The flip is about planeHeight, not height, so the picture's first row lands on the last row of
  // a planeHeight-row destination.
  RgbRows(kBgrOut, y, u, v, dst, planeWidth, width, height, dstPitch, 0, planeHeight);
}
void YUV420ToRGB24BottomUpPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                                int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch) {
  RgbRows(kBgrOut, y, u, v, dst, planeWidth, width, height, dstPitch, 1, planeHeight);
}
void YUV420ToRGB24TopDownPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth,
                               int32_t, int32_t width, int32_t height, int32_t dstPitch) {
  RgbRows(kRgbOut, y, u, v, dst, planeWidth, width, height, dstPitch, 1, 0);
}

// Nearest-sample scaling of a packed UYVY picture (2 bytes a pixel, rows without padding) into a
// bottom-up RGB picture.
void UYVYToRGB24ScaledPlain(const uint8_t* src, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                               int32_t srcHeight, int32_t dstPitch) {
  if (dstWidth <= 0 || dstHeight <= 0) return;
  for (int32_t i = 0; i < dstHeight; ++i) {
    // The first field only: the source row rounded down to an even row.
    const int32_t row = static_cast<int32_t>(static_cast<int64_t>(i) * srcHeight / dstHeight) & ~1;
    const uint8_t* s = src + Off(row, 2 * srcWidth);
    uint8_t* d = dst + Off(dstHeight - 1 - i, dstPitch);
    for (int32_t j = 0; j < dstWidth; ++j) {
      // A byte offset into the row, not a pixel index. For srcWidth 720 and dstWidth 160, j = 7
      // gives 63: the 4-byte group starts at 60 and the luma is byte 63, the group's second pixel.
      // The 64-bit product keeps wide rows from overflowing.
      const int32_t x = static_cast<int32_t>(static_cast<int64_t>(j) * 2 * srcWidth / dstWidth);
      const uint8_t* group = s + (x & ~3);
      // The red pointer comes first but points at byte 2, so pixels are stored as B, G, R.
      InverseMatrix(s[(x & ~1) + 1], group[0], group[2], d + 3 * j + 2, d + 3 * j + 1, d + 3 * j);
    }
  }
}

// Destination rows are packed at dstWidth (luma) and dstWidth / 2 (chroma). Each copy takes the
// full source width, so dstWidth must be at least width, or rows run into the next one.
void Planar420CopyPaddedPlain(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u,
                              uint8_t* v, int32_t width, int32_t height, int32_t, int32_t dstHeight, int32_t dstWidth) {
  const int32_t cw = width / 2, dcw = dstWidth / 2;
  // Rows past the source's last row (odd heights) or the destination's are not copied.
  const int32_t rows = std::min(height, dstHeight);
  // The source count rounds up so an odd height keeps its last chroma row: height 5 into dstHeight
  // 8 copies 3 chroma rows and leaves 1 to pad.
  const int32_t chromaRows = std::min((height + 1) / 2, dstHeight / 2);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* d = y + Off(r, dstWidth);
    std::memcpy(d, srcY + Off(r, width), static_cast<size_t>(width));
    if (dstWidth > width) std::memset(d + width, 0, static_cast<size_t>(dstWidth - width));
  }
  for (int32_t j = 0; j < chromaRows; ++j) {
    for (auto [s, d] : {std::pair{srcU, u}, std::pair{srcV, v}}) {
      uint8_t* row = d + Off(j, dcw);
      std::memcpy(row, s + Off(j, cw), static_cast<size_t>(cw));
      // 128 is the zero point of chroma, so the padding carries no colour; with luma 0 it shows as
      // black.
      if (dcw > cw) std::memset(row + cw, 128, static_cast<size_t>(dcw - cw));
    }
  }
  // Destination rows are contiguous, so one fill covers all the remaining ones: 5 rows copied into
  // 8 of width 16 leaves 48 bytes.
  if (dstHeight > rows) std::memset(y + Off(rows, dstWidth), 0, static_cast<size_t>(dstHeight - rows) * dstWidth);
  if (dstHeight / 2 > chromaRows) {
    const size_t n = static_cast<size_t>(dstHeight / 2 - chromaRows) * dcw;
    std::memset(u + Off(chromaRows, dcw), 128, n);
    std::memset(v + Off(chromaRows, dcw), 128, n);
  }
}
