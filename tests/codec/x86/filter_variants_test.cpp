// Known answers of the loop filter, the deringing and the edge smoothing, in every version this
// processor can run (plain and each variant), for both edge orientations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/kernel_check.h"

namespace {

constexpr int32_t kStride = 32;

// Runs one version of a loop-filter slot on eight equal lines p5..p0 | q0..q5 and returns
// p3..p0 | q0..q3 of every line (all eight must agree).
std::vector<int> FilterLine(int slot, LoopFilterEdgeAProc f, const std::array<int, 12>& line, int qp, int noStrong,
                            int outer) {
  std::vector<uint8_t> plane(kStride * 24, 0);
  uint8_t* q0 = plane.data() + 10 * kStride + 10;
  const bool vertical = slot == kKernelSlotLoopFilterEdgeA;
  auto at = [&](int i, int t) -> uint8_t& {  // line i, position t (0 = p5 ... 11 = q5)
    return vertical ? q0[i * kStride + (t - 6)] : q0[i + (t - 6) * kStride];
  };
  for (int i = 0; i < 8; ++i) {
    for (int t = 0; t < 12; ++t) at(i, t) = static_cast<uint8_t>(line[static_cast<size_t>(t)]);
  }
  f(q0, kStride, qp, noStrong, 0, outer);
  std::vector<int> first;
  for (int i = 0; i < 8; ++i) {
    std::vector<int> got;
    for (int t = 2; t < 10; ++t) got.push_back(at(i, t));
    if (i == 0) first = got;
    EXPECT_EQ(got, first) << "line " << i;
  }
  return first;
}

template <typename F>
void ForEachLoopFilter(F f) {
  for (int slot : {kKernelSlotLoopFilterEdgeA, kKernelSlotLoopFilterEdgeB}) {
    for (const KernelVersion& v : KernelVersionsOf(slot)) {
      f(slot, std::string(CodecKernelSlotName(slot)) + " " + v.level, KernelVersionAs<LoopFilterEdgeAProc>(v));
    }
  }
}

constexpr std::array<int, 12> kStep10 = {100, 100, 100, 100, 100, 100, 110, 110, 110, 110, 110, 110};

TEST(FilterVariants, LoopFilterStrongAndNormalForms) {
  ForEachLoopFilter([](int slot, const std::string& n, LoopFilterEdgeAProc f) {
    EXPECT_EQ(FilterLine(slot, f, kStep10, 8, 0, 1), (std::vector<int>{100, 101, 103, 104, 106, 107, 109, 110})) << n;
    EXPECT_EQ(FilterLine(slot, f, kStep10, 8, 0, 0), (std::vector<int>{100, 100, 103, 104, 106, 107, 110, 110})) << n;
    EXPECT_EQ(FilterLine(slot, f, kStep10, 8, 1, 1), (std::vector<int>{100, 100, 100, 104, 106, 110, 110, 110})) << n;
    // qp 13: only p0 and q0.
    EXPECT_EQ(FilterLine(slot, f, kStep10, 13, 0, 1), (std::vector<int>{100, 100, 100, 104, 106, 110, 110, 110})) << n;
  });
}

TEST(FilterVariants, LoopFilterLargeStepsAndRoughLines) {
  ForEachLoopFilter([](int slot, const std::string& n, LoopFilterEdgeAProc f) {
    // A step of 40 (3 qp or more) takes the normal filter.
    const std::array<int, 12> step40 = {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140};
    const std::vector<int> got = FilterLine(slot, f, step40, 8, 0, 1);
    EXPECT_EQ(got[3], 107) << n;
    EXPECT_EQ(got[4], 133) << n;
    // |q0 - q1| = T + 1 (T = 6 at qp 8): the line stays.
    const std::array<int, 12> rough = {100, 100, 100, 100, 100, 100, 110, 117, 117, 117, 117, 117};
    EXPECT_EQ(FilterLine(slot, f, rough, 8, 0, 1), (std::vector<int>{100, 100, 100, 100, 110, 117, 117, 117})) << n;
  });
}

TEST(FilterVariants, DeringChangesNothingAtStrengthZeroOrAboveTheRange) {
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotDeringBlock8x8)) {
    alignas(16) std::array<uint8_t, 112> work{};
    for (int i = 0; i < 100; ++i) work[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + (i * 7) % 11);
    for (int strength : {0, 11, 200}) {  // max - min is 10
      std::array<uint8_t, 64> dst;
      for (int r = 0; r < 8; ++r) std::memcpy(dst.data() + 8 * r, work.data() + 10 * (r + 1) + 1, 8);
      const std::array<uint8_t, 64> before = dst;
      KernelVersionAs<DeringBlock8x8Proc>(v)(work.data(), dst.data(), 8, strength);
      EXPECT_EQ(dst, before) << v.level << " strength " << strength;
    }
  }
}

TEST(FilterVariants, SmoothHorizontalEdgeFeedsEachResultForward) {
  for (const KernelVersion& v : KernelVersionsOf(kKernelSlotSmoothHorizontalEdge)) {
    std::vector<uint8_t> plane(16 * 12, 0);
    uint8_t* origin = plane.data() + 6 * 16 + 4;
    for (int r = 0; r < 4; ++r) std::memset(origin + r * 16, 255, 4);
    KernelVersionAs<SmoothHorizontalEdgeProc>(v)(origin, 16);
    const int want[6] = {0, 0, 64, 207, 243, 252};
    for (int r = -3; r <= 2; ++r) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(origin[r * 16 + c], want[r + 3]) << v.level << " row " << r;
    }
  }
}

}  // namespace
