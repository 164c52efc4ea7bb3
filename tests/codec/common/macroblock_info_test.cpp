#include "codec/common/macroblock_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"

namespace {

// A bare context over a record array and a block map of a picture of any size (the propagation does
// not need the coded sizes to be multiples of 16).
struct InfoContext {
  CODEC_CONTEXT ctx{};
  std::vector<MACROBLOCK_INFO> info;
  std::vector<uint8_t> map;
  int32_t W, H;
  InfoContext(int32_t width, int32_t height, int32_t multipleCpu = 0) : W(width >> 3), H(height >> 3) {
    ctx.width = width;
    ctx.height = height;
    ctx.MultipleCPU = multipleCpu;
    info.assign(static_cast<size_t>(W * H), MACROBLOCK_INFO{});
    map.assign(static_cast<size_t>(W * H), 0);
    ctx.macroblockInfo = info.data();
    ctx.blockMap = map.data();
  }
  MACROBLOCK_INFO& At(int32_t x, int32_t y) { return info[static_cast<size_t>(y * W + x)]; }
};

bool SameBytes(const std::vector<MACROBLOCK_INFO>& a, const std::vector<MACROBLOCK_INFO>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MACROBLOCK_INFO)) == 0;
}

// A random field: random per-record vectors and flags, and groups of random levels on aligned
// top-left records.
void RandomField(InfoContext& c, uint32_t seed) {
  std::mt19937 rng(seed);
  for (MACROBLOCK_INFO& r : c.info) {
    r = MACROBLOCK_INFO{};
    r.vecX = static_cast<int16_t>(4000 + rng() % 200);
    r.vecY = static_cast<int16_t>(4000 + rng() % 200);
    r.vec2X = static_cast<int16_t>(4000 + rng() % 200);
    r.vec2Y = static_cast<int16_t>(4000 + rng() % 200);
    r.twoVectors = static_cast<uint8_t>(rng() % 4 == 0);
    r.refSelect = static_cast<uint8_t>(rng() % 5 == 0);
    r.vec16X = static_cast<int16_t>(4000 + rng() % 200);
    r.vec16Y = static_cast<int16_t>(4000 + rng() % 200);
    r.vec32X = static_cast<int16_t>(4000 + rng() % 200);
    r.vec32Y = static_cast<int16_t>(4000 + rng() % 200);
    r.vec64X = static_cast<int16_t>(4000 + rng() % 200);
    r.vec64Y = static_cast<int16_t>(4000 + rng() % 200);
  }
  for (int32_t y = 0; y < c.H; y += 2) {
    for (int32_t x = 0; x < c.W; x += 2) {
      int32_t level = static_cast<int32_t>(rng() % 4);
      while (level > 0 && ((x % (1 << level)) != 0 || (y % (1 << level)) != 0)) --level;
      c.At(x, y).blockLevel = static_cast<uint8_t>(level);
    }
  }
}

// Records the counts given to the FillBytes slot.
std::vector<int32_t> gFillCounts;
void RecordingFill(uint8_t* dst, int32_t value, int32_t count) {
  gFillCounts.push_back(count);
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(value);
}

}  // namespace

TEST(MacroblockInfo, RecordFitsTheContextArray) { EXPECT_LE(sizeof(MACROBLOCK_INFO), 64u); }

TEST(ResetMacroblockInfo, ClearsFrameFlagsOnlyForEverySplit) {
  for (int32_t cpu : {0, 1, 2, 4}) {
    InfoContext c(48, 40, cpu);  // 30 records: the quarter splits do not divide evenly
    RandomField(c, 7);
    for (MACROBLOCK_INFO& r : c.info) r.codeFlagA = r.codeFlagB = 1;
    const std::vector<MACROBLOCK_INFO> before = c.info;
    ResetMacroblockInfo(&c.ctx);
    for (size_t i = 0; i < c.info.size(); ++i) {
      const MACROBLOCK_INFO& r = c.info[i];
      EXPECT_EQ(r.twoVectors, 0);
      EXPECT_EQ(r.refSelect, 0);
      EXPECT_EQ(r.codeFlagA, 0);
      EXPECT_EQ(r.codeFlagB, 0);
      EXPECT_EQ(r.vecX, before[i].vecX);  // vectors survive for the next frame's search
      EXPECT_EQ(r.vec2Y, before[i].vec2Y);
      EXPECT_EQ(r.blockLevel, before[i].blockLevel);
    }
  }
}

TEST(PropagateLevelVectors, GroupsFillTheirRecordsAndOnlyTopLeftKeepsALevel) {
  InfoContext c(64, 64);
  RandomField(c, 1);
  for (MACROBLOCK_INFO& r : c.info) r.blockLevel = 0;
  c.At(0, 0).blockLevel = 2;   // 32x32 at (0, 0)
  c.At(2, 2).blockLevel = 1;   // a 16x16 inside it is overwritten by the group
  c.At(4, 0).blockLevel = 1;   // 16x16 at (4, 0)
  c.At(4, 0).twoVectors = 1;   // keeps its own second vector
  c.At(6, 6).twoVectors = 0;   // a level-0 one-vector record gets vec2 = vec
  const MACROBLOCK_INFO top = c.At(0, 0);
  const MACROBLOCK_INFO mb = c.At(4, 0);
  PropagateLevelVectors(&c.ctx, 0);

  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const MACROBLOCK_INFO& r = c.At(x, y);
      EXPECT_EQ(r.vecX, top.vec32X);
      EXPECT_EQ(r.vecY, top.vec32Y);
      EXPECT_EQ(r.twoVectors, top.twoVectors);
      EXPECT_EQ(r.refSelect, top.refSelect);
      EXPECT_EQ(r.blockLevel, (x == 0 && y == 0) ? 2 : 0);
    }
  }
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 4; x < 6; ++x) {
      EXPECT_EQ(c.At(x, y).vecX, mb.vec16X);
      EXPECT_EQ(c.At(x, y).vec2X, mb.vec2X);  // two vectors: vec2 stays the record's own
      EXPECT_EQ(c.At(x, y).twoVectors, 1);
    }
  }
  EXPECT_EQ(c.At(6, 6).vec2X, c.At(6, 6).vecX);
  EXPECT_EQ(c.At(6, 6).vec2Y, c.At(6, 6).vecY);
}

TEST(PropagateLevelVectors, NarrowPictureGroupAtColumnEightCopiesNothingToItsRight) {
  InfoContext c(72, 64);  // 9 block columns
  RandomField(c, 2);
  for (MACROBLOCK_INFO& r : c.info) r.blockLevel = 0;
  c.At(8, 0).blockLevel = 3;
  c.At(8, 0).twoVectors = 0;
  c.At(8, 0).vec64X = 5000;  // outside the random range of the other records
  const MACROBLOCK_INFO group = c.At(8, 0);
  const MACROBLOCK_INFO firstOfRow1 = c.At(0, 1);
  PropagateLevelVectors(&c.ctx, 0);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(c.At(8, y).vecX, group.vec64X) << y;
    EXPECT_EQ(c.At(8, y).vec2Y, group.vec64Y) << y;
  }
  // The records after column 8 in memory are the next rows' first records: untouched by the group.
  EXPECT_EQ(c.At(0, 1).vecX, firstOfRow1.vecX);
}

TEST(PropagateLevelVectors, GroupInTheLastRowsOfAShortPictureStopsAtTheBottom) {
  InfoContext c(64, 80);  // 10 block rows: a 32x32 group at row 8 has only rows 8 and 9
  RandomField(c, 3);
  for (MACROBLOCK_INFO& r : c.info) r.blockLevel = 0;
  c.At(4, 8).blockLevel = 2;
  const MACROBLOCK_INFO group = c.At(4, 8);
  PropagateLevelVectors(&c.ctx, 0);
  for (int32_t y = 8; y < 10; ++y)
    for (int32_t x = 4; x < 8; ++x) EXPECT_EQ(c.At(x, y).vecY, group.vec32Y);
}

TEST(PropagateLevelVectors, EverySplitGivesTheSameResultAndASecondRunChangesNothing) {
  for (int32_t height : {64, 120, 200, 255, 256, 520}) {
    InfoContext reference(72, height, 0);
    RandomField(reference, static_cast<uint32_t>(height));
    const std::vector<MACROBLOCK_INFO> input = reference.info;
    PropagateLevelVectors(&reference.ctx, 0);
    for (int32_t cpu : {0, 1, 2, 3, 4, 8}) {
      for (int32_t split : {0, 1}) {
        InfoContext c(72, height, cpu);
        c.info = input;
        c.ctx.macroblockInfo = c.info.data();
        PropagateLevelVectors(&c.ctx, split);
        EXPECT_TRUE(SameBytes(c.info, reference.info)) << height << " " << cpu << " " << split;
        PropagateLevelVectors(&c.ctx, split);
        EXPECT_TRUE(SameBytes(c.info, reference.info)) << "second run " << height << " " << cpu;
      }
    }
  }
}

TEST(PropagateLevelVectors, RangesFollowHeightAndProcessorCount) {
  struct Case {
    int32_t height, cpu, split;
    std::vector<int32_t> rows;  // block rows of each range, top first
  };
  const Case cases[] = {
      {255, 4, 1, {8, 23}},         // below 256: two ranges at 8
      {256, 4, 1, {8, 8, 8, 8}},    // four ranges at 8, 16, 24
      {256, 2, 1, {16, 16}},        // fewer than four processors: two ranges
      {256, 4, 0, {32}},            // no split
      {120, 4, 1, {15}},            // below 128: one range
      {256, 0, 1, {32}},            // MultipleCPU 0
  };
  const FillBytesProc saved = gCodecKernels.FillBytes.Get();
  gCodecKernels.FillBytes.Set(RecordingFill);
  for (const Case& k : cases) {
    InfoContext c(64, k.height, k.cpu);
    gFillCounts.clear();
    PropagateLevelVectors(&c.ctx, k.split);
    std::vector<int32_t> expected;
    for (int32_t rows : k.rows) expected.push_back(rows * c.W);
    EXPECT_EQ(gFillCounts, expected) << k.height << " " << k.cpu;
  }
  gCodecKernels.FillBytes.Set(saved);
}
