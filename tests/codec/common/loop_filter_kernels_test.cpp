// Loop-filter edge kernels: the strong and normal filters, their limits by strength, and both
// orientations.
#include "codec/common/loop_filter_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace loop_filter_kernels_test {

namespace {

using Line = std::array<uint8_t, 12>;  // p5 .. p0 | q0 .. q5

Line Step(int p, int q) {
  Line line;
  for (int i = 0; i < 12; ++i) line[i] = static_cast<uint8_t>(i < 6 ? p : q);
  return line;
}

// Filters eight identical lines across a vertical (A) or horizontal (B) edge and returns line 3; the
// lines outside the eight and the samples beyond p5 and q5 must stay untouched.
Line Filter(bool vertical, const Line& in, int strength, int noStrong, int outer) {
  constexpr int kStride = 16, kSize = 16;
  std::vector<uint8_t> plane(kStride * kSize, 0x99);
  for (int line = 0; line < 10; ++line)
    for (int i = 0; i < 12; ++i) {
      const int along = i + 2, across = line + 2;
      plane[vertical ? across * kStride + along : along * kStride + across] = in[i];
    }
  const auto before = plane;
  uint8_t* q0 = vertical ? plane.data() + 2 * kStride + 8 : plane.data() + 8 * kStride + 2;
  (vertical ? gCodecKernels.LoopFilterEdgeA : gCodecKernels.LoopFilterEdgeB)(q0, kStride, strength, noStrong,
                                                                             0, outer);
  Line out;
  for (int i = 0; i < 12; ++i) out[i] = plane[vertical ? 5 * kStride + i + 2 : (i + 2) * kStride + 5];
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kStride; ++c) {
      const int across = vertical ? r : c, along = vertical ? c : r;
      const bool filtered = across >= 2 && across < 10 && along >= 2 + 3 && along < 2 + 9;
      if (!filtered) {
        EXPECT_EQ(plane[r * kStride + c], before[r * kStride + c]) << r << "," << c;
      }
    }
  return out;
}

Line Make(std::initializer_list<int> pToQ) {
  // p3 p2 p1 p0 | q0 q1 q2 q3, with p5, p4 equal to p3 and q4, q5 equal to q3.
  std::array<int, 8> v{};
  std::copy(pToQ.begin(), pToQ.end(), v.begin());
  Line line;
  line[0] = line[1] = static_cast<uint8_t>(v[0]);
  for (int i = 0; i < 8; ++i) line[i + 2] = static_cast<uint8_t>(v[i]);
  line[10] = line[11] = static_cast<uint8_t>(v[7]);
  return line;
}

TEST(LoopFilterKernelsTest, KnownLines) {
  const struct {
    const char* name;
    Line in;
    int strength, noStrong, outer;
    Line out;
  } cases[] = {
      {"strong, outer", Step(100, 110), 8, 0, 1, Make({100, 101, 103, 104, 106, 107, 109, 110})},
      {"strong", Step(100, 110), 8, 0, 0, Make({100, 100, 103, 104, 106, 107, 110, 110})},
      {"no strong", Step(100, 110), 8, 1, 1, Make({100, 100, 100, 104, 106, 110, 110, 110})},
      {"step past 3s", Step(100, 140), 8, 0, 1, Make({100, 100, 100, 107, 133, 140, 140, 140})},
      {"step of 1", Step(100, 101), 8, 0, 1, Step(100, 101)},
      {"strength 13", Step(100, 110), 13, 0, 1, Make({100, 100, 100, 104, 106, 110, 110, 110})},
      {"strength 3", Step(100, 110), 3, 0, 1, Make({100, 100, 100, 104, 106, 110, 110, 110})},
      {"strength 11", Step(100, 110), 11, 0, 1, Make({100, 101, 103, 104, 106, 107, 109, 110})},
      {"strength 0", Step(100, 110), 0, 0, 1, Make({100, 100, 100, 104, 106, 110, 110, 110})},
      {"q1 off by beta + 1", Make({100, 100, 100, 100, 110, 117, 110, 110}), 8, 0, 1,
       Make({100, 100, 100, 100, 110, 117, 110, 110})},
      {"p1 off by beta + 1 at strength 0", Make({100, 100, 101, 100, 110, 110, 110, 110}), 0, 0, 1,
       Make({100, 100, 101, 100, 110, 110, 110, 110})},
  };
  for (bool vertical : {true, false})
    for (const auto& c : cases)
      EXPECT_EQ(Filter(vertical, c.in, c.strength, c.noStrong, c.outer), c.out) << c.name;
}

TEST(LoopFilterKernelsTest, NormalFilterCorrectsP1AndQ1OnlyOnFlatRuns) {
  // Strength 10 (beta 9, tc 2), noStrong: the runs reach 6 on both sides and p1, q1 move by up to tc.
  const Line in = Make({100, 100, 96, 100, 110, 114, 110, 110});
  // delta = (96 - 114 + 4 + 40) >> 3 = 3, m = (6 + 4 + 6) >> 1 = 8: p0 103, q0 107.
  // p1: (100 + 100 - 192) >> 1 = 4, limited to 2: 98. q1: (110 + 110 - 228) >> 1 = -4, limited to -2: 112.
  EXPECT_EQ(Filter(true, in, 10, 1, 0), Make({100, 100, 98, 103, 107, 112, 110, 110}));
  // A short run before the edge (p2 far from p0) keeps p1.
  const Line shortRun = Make({100, 130, 96, 100, 110, 114, 110, 110});
  // k stops at 2: m = (6 + 4 + 2) >> 1 = 6, delta 3.
  EXPECT_EQ(Filter(true, shortRun, 10, 1, 0), Make({100, 130, 96, 103, 107, 112, 110, 110}));
}

TEST(LoopFilterKernelsTest, ClipsP0AndQ0) {
  // Strength 15 (beta 14, runs scanned to 4, no strong filter): delta = (8 - 0 + 4 + 0) >> 3 = 1,
  // so p0 becomes 1 and q0 clip(0 - 1) = 0.
  const Line in = Make({0, 0, 8, 0, 0, 0, 0, 0});
  EXPECT_EQ(Filter(false, in, 15, 0, 1), Make({0, 0, 8, 1, 0, 0, 0, 0}));
}

}  // namespace

}  // namespace loop_filter_kernels_test
