/*
 * Tests the fetch of a 16x16 block at a half-sample vector, and the search for two vectors, one
 * into each reference picture, whose averaged blocks match the current macroblock. Vectors count
 * half samples from 4096, so 4098 is one sample right or down. The search reads its starting pair
 * through the pointers and leaves the chosen pair there.
 */
#include "codec/encoder/average_search.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/motion_search_scene.h"

namespace {

TEST(InterpolateCandidate16x16, RefusesPositionsOutsideTheMargin) {
  SearchScene s(64, 64);
  FillPlaneTexture(s.m.planes[0][0], 64, 1);
  alignas(16) uint8_t block[256];
  std::memset(block, 0xAB, sizeof(block));
  EXPECT_EQ(InterpolateCandidate16x16(64, 64, s.Ref(), block, 0, 0, 4096 - 50, 4096), 1);  // x0 -25
  EXPECT_EQ(block[0], 0xAB);
  // Accepted although the block starts right of the 64-sample picture: 48 + 33 / 2 = 64.5.
  EXPECT_EQ(InterpolateCandidate16x16(64, 64, s.Ref(), block, 48, 48, 4096 + 33, 4096), 0);  // x0 64.5
  EXPECT_EQ(InterpolateCandidate16x16(64, 64, s.Ref(), block, 16, 16, 4096, 4096), 0);
  EXPECT_EQ(block[16 + 1], s.Ref()[17 * 64 + 17]);
}

struct PairFixture {
  SearchScene s{64, 64};
  alignas(16) uint8_t current[256];
  alignas(16) uint8_t buffers[512];
  PairFixture() {
    FillPlaneTexture(s.m.planes[0][0], 64, 6);
    // A different seed from the first picture, so that exchanged references would not reproduce
    // the average.
    FillPlaneTexture(s.m.planes[2][0], 64, 9);
  }
  // The macroblock at (x, y) made of the average of both pictures at the given vectors.
  void Average(int32_t x, int32_t y, int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    alignas(16) uint8_t a[256], b[256];
    ASSERT_EQ(InterpolateCandidate16x16(64, 64, s.Ref(), a, x, y, ax, ay), 0);
    ASSERT_EQ(InterpolateCandidate16x16(64, 64, s.Older(), b, x, y, bx, by), 0);
    // Halves round up: 10 and 13 give 12. The cost of 0 expected for an exact pair relies on the
    // search averaging the same way.
    for (int i = 0; i < 256; ++i) current[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
  }
  int32_t Search(int32_t x, int32_t y, int32_t* ax, int32_t* ay, int32_t* bx, int32_t* by, int32_t g) {
    // Records lie on an 8x8 grid, so the macroblock at (16, 16) uses record (2, 2).
    const MACROBLOCK_INFO* record = &s.m.At(x / 8, y / 8);
    return SearchAveragePair(s.Ref(), s.Older(), 64, 64, record, current, buffers, x, y, ax, ay, bx, by, g);
  }
};

TEST(SearchAveragePair, RefinesBothVectorsToTheExactPair) {
  PairFixture f;
  f.Average(16, 16, 4099, 4094, 4093, 4098);
  int32_t ax = 4096, ay = 4096, bx = 4096, by = 4096;
  EXPECT_EQ(f.Search(16, 16, &ax, &ay, &bx, &by, 8), 0);
  EXPECT_EQ(ax, 4099);
  EXPECT_EQ(ay, 4094);
  EXPECT_EQ(bx, 4093);
  EXPECT_EQ(by, 4098);
}

TEST(SearchAveragePair, FirstMacroblockKeepsAGoodStartingPair) {
  PairFixture f;
  f.Average(0, 0, 4098, 4096, 4096, 4098);
  int32_t ax = 4098, ay = 4096, bx = 4096, by = 4098;
  EXPECT_EQ(f.Search(0, 0, &ax, &ay, &bx, &by, 40), 0);
  EXPECT_EQ(ax, 4098);
  EXPECT_EQ(by, 4098);
}

// On flat pictures each admissible pair matches equally well, so the odd starting pair survives
// only if a candidate must be strictly cheaper to replace it.
TEST(SearchAveragePair, EqualCostDoesNotReplaceTheBest) {
  PairFixture f;
  std::memset(f.s.m.planes[0][0].block.data(), 90, f.s.m.planes[0][0].block.size());
  std::memset(f.s.m.planes[2][0].block.data(), 90, f.s.m.planes[2][0].block.size());
  std::memset(f.current, 90, sizeof(f.current));
  int32_t ax = 4104, ay = 4096, bx = 4096, by = 4090;
  EXPECT_EQ(f.Search(16, 16, &ax, &ay, &bx, &by, 0), 0);
  EXPECT_EQ(ax, 4104);
  EXPECT_EQ(ay, 4096);
  EXPECT_EQ(bx, 4096);
  EXPECT_EQ(by, 4090);
}

TEST(SearchAveragePair, UnusableStartFallsBackToAdmissiblePairs) {
  PairFixture f;
  f.Average(16, 16, 4096, 4096, 4096, 4096);
  // 400 half samples put the first block at x = 216, far outside the picture, so the starting pair
  // cannot be fetched.
  int32_t ax = 4096 + 400, ay = 4096, bx = 4096, by = 4096;
  EXPECT_EQ(f.Search(16, 16, &ax, &ay, &bx, &by, 8), 0);
  EXPECT_EQ(ax, 4096);
  EXPECT_EQ(ay, 4096);
  // Nothing admissible at all.
  ax = bx = 4096 + 400;
  ay = by = 4096 + 400;
  const int32_t far = 4096 + 400;
  // The zero pair is admissible and taken from step 2.
  EXPECT_LT(f.Search(16, 16, &ax, &ay, &bx, &by, 8), kNoCandidateCost);
  EXPECT_NE(ax, far);
}

}  // namespace
