// Edge smoothing: the running filter that feeds its filtered value back, and the samples it may touch.
#include "codec/common/edge_smooth_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace edge_smooth_kernels_test {

namespace {

constexpr int kStride = 16;
constexpr int kEdge = 8;  // column (or row) of the first sample after the edge

// A 16x16 plane whose lines hold `line` across the edge: line[i] is the sample at offset i - 8.
std::vector<uint8_t> Plane(const std::array<uint8_t, 16>& line, bool vertical) {
  std::vector<uint8_t> plane(kStride * kStride);
  for (int r = 0; r < kStride; ++r)
    for (int c = 0; c < kStride; ++c) plane[r * kStride + c] = vertical ? line[c] : line[r];
  return plane;
}

std::array<uint8_t, 16> Step(int before, int after) {
  std::array<uint8_t, 16> line;
  for (int i = 0; i < 16; ++i) line[i] = static_cast<uint8_t>(i < kEdge ? before : after);
  return line;
}

TEST(EdgeSmoothKernelsTest, StepAcrossTheEdge) {
  const auto step = Step(0, 255);
  const struct {
    const char* name;
    const KernelSlot<SmoothVerticalEdgeFn>* slot;
    bool vertical;
    int first, count, lines;
    std::vector<uint8_t> span;
  } cases[] = {
      {"SmoothVerticalEdge",
       &gCodecKernels.SmoothVerticalEdge,
       true,
       -4,
       8,
       8,
       {0, 0, 0, 64, 207, 243, 252, 254}},
      {"SmoothVerticalEdgeShort",
       &gCodecKernels.SmoothVerticalEdgeShort,
       true,
       -3,
       6,
       4,
       {0, 0, 64, 207, 243, 252}},
      {"SmoothHorizontalEdge",
       &gCodecKernels.SmoothHorizontalEdge,
       false,
       -3,
       6,
       4,
       {0, 0, 64, 207, 243, 252}},
  };
  for (const auto& c : cases) {
    auto plane = Plane(step, c.vertical);
    const int origin = c.vertical ? 2 * kStride + kEdge : kEdge * kStride + 2;
    (*c.slot)(plane.data() + origin, kStride);
    for (int r = 0; r < kStride; ++r)
      for (int col = 0; col < kStride; ++col) {
        // Along the line and across it, relative to the origin.
        const int along = c.vertical ? col - kEdge : r - kEdge;
        const int line = c.vertical ? r - 2 : col - 2;
        const uint8_t before = step[along + kEdge];
        const bool replaced = line >= 0 && line < c.lines && along >= c.first && along < c.first + c.count;
        const uint8_t expected = replaced ? c.span[along - c.first] : before;
        EXPECT_EQ(plane[r * kStride + col], expected) << c.name << " at " << r << "," << col;
      }
  }
}

TEST(EdgeSmoothKernelsTest, ConstantLinesStayAndTheRightTapIsTheOldSample) {
  for (const auto* slot : {&gCodecKernels.SmoothVerticalEdge, &gCodecKernels.SmoothVerticalEdgeShort}) {
    auto plane = Plane(Step(90, 90), true);
    const auto before = plane;
    (*slot)(plane.data() + 2 * kStride + kEdge, kStride);
    EXPECT_EQ(plane, before);
  }
  // Alternating 0 / 100: with the filtered value fed back and the right tap taken before the call.
  std::array<uint8_t, 16> line;
  for (int i = 0; i < 16; ++i) line[i] = static_cast<uint8_t>(i % 2 ? 100 : 0);
  auto plane = Plane(line, true);
  gCodecKernels.SmoothVerticalEdge(plane.data() + kEdge, kStride);
  int y = line[kEdge - 5];
  for (int k = -4; k < 4; ++k) {
    y = (y + 2 * line[kEdge + k] + line[kEdge + k + 1] + 1) >> 2;
    EXPECT_EQ(plane[kEdge + k], y) << k;
  }
}

}  // namespace

}  // namespace edge_smooth_kernels_test
