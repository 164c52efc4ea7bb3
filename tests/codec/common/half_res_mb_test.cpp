#include "codec/common/half_res_mb.h"

#include <gtest/gtest.h>

#include <vector>

namespace half_res_mb_test {

namespace {

// A 20 x 20 area around a 16x16 macroblock: two rows above, one column left.
constexpr int kPitch = 20;
struct Area {
  std::vector<uint8_t> s = std::vector<uint8_t>(kPitch * 20, 0);
  uint8_t* Mb() { return s.data() + 2 * kPitch + 1; }
  uint8_t& At(int r, int c) { return Mb()[r * kPitch + c]; }
  void FillMb(uint8_t v) {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) At(r, c) = v;
  }
  void FillAround(uint8_t v) {
    for (int r = -2; r < 16; ++r) At(r, -1) = v;
    for (int c = -1; c < 16; ++c) At(-1, c) = At(-2, c) = v;
  }
};

TEST(HalfResMacroblock, FlatPredictionWithEqualNeighboursStays) {
  const int16_t zero[64] = {};
  for (int frame : {1, 0}) {
    Area a;
    a.FillMb(100);
    a.FillAround(100);
    UpsampleHalfResInter(a.Mb(), zero, kPitch, frame);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) EXPECT_EQ(a.At(r, c), 100) << frame << " " << r << " " << c;
  }
}

TEST(HalfResMacroblock, DarkNeighboursBlendIntoTheFirstSamples) {
  const int16_t zero[64] = {};
  Area a;
  a.FillMb(100);
  UpsampleHalfResInter(a.Mb(), zero, kPitch, 1);
  EXPECT_EQ(a.At(0, 0), 94);  // (3000 + 0 + 0 + 16) >> 5
  EXPECT_EQ(a.At(0, 1), 97);  // (3000 + 94 + 0 + 16) >> 5
  // Each sample mixes in its finished left and upper neighbours.
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int left = c == 0 ? 0 : a.At(r, c - 1);
      const int up = r == 0 ? 0 : a.At(r - 1, c);
      EXPECT_EQ(a.At(r, c), (3000 + left + up + 16) >> 5) << r << " " << c;
    }
  }
}

TEST(HalfResMacroblock, EachValueCoversTwoByTwoSamplesFrameAndField) {
  // A flat block with neighbours of the same value reproduces itself exactly.
  for (int frame : {1, 0}) {
    int16_t flat[64];
    for (int16_t& v : flat) v = 60;
    Area a;
    a.FillAround(60);
    a.FillMb(200);  // not read by the intra form
    UpsampleHalfResIntra(a.Mb(), flat, kPitch, frame);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) EXPECT_EQ(a.At(r, c), 60) << frame << " " << r << " " << c;
  }
  // Row mapping: a frame macroblock takes row r / 2 of B; a field macroblock rows 0..3 for its even
  // rows (two rows each) and rows 4..7 for its odd rows.
  for (int frame : {1, 0}) {
    for (int row = 0; row < 8; ++row) {
      int16_t one[64] = {};
      for (int c = 0; c < 8; ++c) one[row * 8 + c] = 64;
      Area a;
      UpsampleHalfResIntra(a.Mb(), one, kPitch, frame);
      for (int r = 0; r < 16; ++r) {
        const int source = frame != 0 ? r >> 1 : (r >> 2) + 4 * (r & 1);
        // Samples fed by the marked row are at least (30 x 64) >> 5 = 60; the others stay small.
        EXPECT_EQ(a.At(r, 8) >= 60, source == row) << frame << " B row " << row << " sample row " << r;
      }
    }
  }
}

TEST(HalfResMacroblock, FieldRowsTakeTheirUpperNeighbourTwoRowsUp) {
  const int16_t zero[64] = {};
  Area a;
  a.FillMb(100);
  for (int c = -1; c < 16; ++c) {
    a.At(-2, c) = 0;    // above the top field
    a.At(-1, c) = 160;  // above the bottom field
  }
  for (int r = 0; r < 16; ++r) a.At(r, -1) = 100;
  UpsampleHalfResInter(a.Mb(), zero, kPitch, 0);
  EXPECT_EQ(a.At(0, 0), (3000 + 100 + 0 + 16) >> 5);
  EXPECT_EQ(a.At(1, 0), (3000 + 100 + 160 + 16) >> 5);
  EXPECT_EQ(a.At(2, 0), (3000 + 100 + a.At(0, 0) + 16) >> 5);
  // The frame form takes row -1 for the first row.
  Area f;
  f.FillMb(100);
  for (int c = -1; c < 16; ++c) {
    f.At(-2, c) = 0;
    f.At(-1, c) = 160;
  }
  for (int r = 0; r < 16; ++r) f.At(r, -1) = 100;
  UpsampleHalfResInter(f.Mb(), zero, kPitch, 1);
  EXPECT_EQ(f.At(0, 0), (3000 + 100 + 160 + 16) >> 5);
}

TEST(HalfResMacroblock, IntraIgnoresTheMacroblockAndInterAddsToIt) {
  int16_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = 50;
  Area i1, i2;
  i1.FillAround(50);
  i2.FillAround(50);
  i1.FillMb(0);
  i2.FillMb(255);
  UpsampleHalfResIntra(i1.Mb(), b, kPitch, 1);
  UpsampleHalfResIntra(i2.Mb(), b, kPitch, 1);
  EXPECT_EQ(i1.s, i2.s);
  Area p;
  p.FillAround(150);
  p.FillMb(100);
  UpsampleHalfResInter(p.Mb(), b, kPitch, 1);
  EXPECT_EQ(p.At(0, 0), 150);  // (30 x 150 + 150 + 150 + 16) >> 5
}

TEST(HalfResMacroblock, ResultsAreClippedEvenFarOutsideTheTable) {
  for (int16_t v : {int16_t{-30000}, int16_t{-300}, int16_t{400}, int16_t{30000}}) {
    int16_t b[64];
    for (int i = 0; i < 64; ++i) b[i] = v;
    Area a;
    a.FillAround(128);
    UpsampleHalfResIntra(a.Mb(), b, kPitch, 1);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) EXPECT_EQ(a.At(r, c), v < 0 ? 0 : 255) << v;
  }
}

}  // namespace

}  // namespace half_res_mb_test
