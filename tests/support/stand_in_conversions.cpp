/*
 * Splits packed UYVY lines (U, Y, V, Y: four bytes for two pixels) into separate Y, U and V
 * planes. Both converters stop at the smaller of source and plane size and leave the rest of the
 * planes untouched. RegisterStandInConversions puts them in a kernel table and hands it to
 * CodecRegisterPlainKernels.
 */
#include "tests/support/stand_in_conversions.h"

#include <algorithm>
#include <cstdint>

#include "codec/frame/codec_kernels.h"

namespace qmtest {

namespace {

// Capture form: source, Y, U, V, plane width and height, source width and height, source pitch.
void Uyvy420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t w, int32_t h, int32_t sw, int32_t sh,
             int32_t pitch) {
  const int32_t cw = std::min(w, sw) / 2, rows = std::min(h, sh);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<int64_t>(r) * pitch;
    for (int32_t c = 0; c < cw; ++c) {
      y[static_cast<int64_t>(r) * w + 2 * c] = s[4 * c + 1];
      y[static_cast<int64_t>(r) * w + 2 * c + 1] = s[4 * c + 3];
    }
    // Chroma waits for the second line of a pair, when both are at hand; the + 1 rounds halves up,
    // so 100 and 103 give 102.
    if (r % 2 == 1) {
      const uint8_t* p = s - pitch;
      for (int32_t c = 0; c < cw; ++c) {
        u[static_cast<int64_t>(r / 2) * (w / 2) + c] = static_cast<uint8_t>((p[4 * c] + s[4 * c] + 1) / 2);
        v[static_cast<int64_t>(r / 2) * (w / 2) + c] = static_cast<uint8_t>((p[4 * c + 2] + s[4 * c + 2] + 1) / 2);
      }
    }
  }
}

void Uyvy422(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t w, int32_t h, int32_t sw, int32_t sh,
             int32_t pitch) {
  // Counts pixel pairs: w 720 and sw 704 give 352, while plane rows still advance by w.
  const int32_t cw = std::min(w, sw) / 2, rows = std::min(h, sh);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = src + static_cast<int64_t>(r) * pitch;
    for (int32_t c = 0; c < cw; ++c) {
      u[static_cast<int64_t>(r) * (w / 2) + c] = s[4 * c];
      y[static_cast<int64_t>(r) * w + 2 * c] = s[4 * c + 1];
      v[static_cast<int64_t>(r) * (w / 2) + c] = s[4 * c + 2];
      y[static_cast<int64_t>(r) * w + 2 * c + 1] = s[4 * c + 3];
    }
  }
}

}  // namespace

void RegisterStandInConversions() {
  // Static, so the table outlives this call.
  static CODEC_KERNELS table;
  table.ConvertUyvyToYuv420 = Uyvy420;
  table.ConvertUyvyToYuv420Lines720 = Uyvy420;
  table.ConvertUyvyToYuv422 = Uyvy422;
  CodecRegisterPlainKernels(table);
}

}  // namespace qmtest
