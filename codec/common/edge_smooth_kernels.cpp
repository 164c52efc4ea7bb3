// Plain edge smoothing. Each line is filtered in place from its first to its last replaced sample:
// y = (y + 2 x[k] + x[k + 1] + 1) >> 2, where y starts as the unchanged sample before the span and the
// right tap is always the sample as it was before the call. Feeding the filtered value back is part of
// the format: 0 x5 | 255 x5 becomes 0, 0, 0, 64, 207, 243, 252, 254, not a plain [1 2 1] result.
#include "codec/common/edge_smooth_kernels.h"

#include <cstdint>

namespace {

// One line: `first` is the offset of the first replaced sample from the first sample after the edge,
// `count` the replaced samples, `step` the distance between neighbouring samples of the line.
void SmoothLine(uint8_t* edge, int first, int count, ptrdiff_t step) {
  int y = edge[(first - 1) * step];
  int right = edge[first * step];
  for (int k = first; k < first + count; ++k) {
    const int current = right;
    right = edge[(k + 1) * step];  // read before this sample is written, so it is the old value
    y = (y + 2 * current + right + 1) >> 2;
    edge[k * step] = static_cast<uint8_t>(y);
  }
}

}  // namespace

void SmoothVerticalEdgePlain(uint8_t* p, int stride) {
  for (int r = 0; r < 8; ++r) SmoothLine(p + static_cast<ptrdiff_t>(r) * stride, -4, 8, 1);
}

void SmoothVerticalEdgeShortPlain(uint8_t* p, int stride) {
  for (int r = 0; r < 4; ++r) SmoothLine(p + static_cast<ptrdiff_t>(r) * stride, -3, 6, 1);
}

void SmoothHorizontalEdgePlain(uint8_t* p, int stride) {
  for (int c = 0; c < 4; ++c) SmoothLine(p + c, -3, 6, stride);
}
