/*
 * Checks how quantised 8 x 8 blocks become context-and-bit decisions for the arithmetic coder, and
 * how block DCs are predicted and coded. Small cases list the decisions by hand, then random
 * blocks are compared with a plain reference coder written here. The plane tests build on that:
 * they check block order, left-out blocks, LastPos and the refusal on a full buffer, and compare
 * direct coding with coding a symbol array afterwards. The DC tests go from the prediction,
 * through the contexts of one value, to a stream that is decoded back.
 */
#include "codec/common/coeff_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/common/quant.h"
#include "codec/common/sections.h"

namespace {

using Decision = std::pair<int, int>;  // context, bit

// A symbol is one 16-bit word with the context in bits 0 to 9 and the coded bit in bit 15. Bits 10
// to 14 are dropped here, so comparing decisions does not notice them.
std::vector<Decision> Decisions(const uint16_t* begin, const uint16_t* end) {
  std::vector<Decision> out;
  for (const uint16_t* s = begin; s != end; ++s) out.emplace_back(*s & 1023, (*s >> 15) & 1);
  return out;
}

class CoeffCoding : public ::testing::Test {
 protected:
  void SetUp() override { BuildQuantTables(); }
};

// One block's AC decisions. Levels are given by scan position; AC levels in sign-magnitude form.
struct BlockCase {
  const char* name;
  int base, N;
  // Class 0 leaves a position out altogether, class 1 means that a non-zero level has magnitude 1
  // and only its sign is coded, and other values code the full magnitude.
  std::map<int, int> classes;  // scan position -> class (positions not listed: -1)
  std::map<int, int> levels;   // scan position -> signed level
  std::vector<Decision> expected;
  int lastPos;
};

// Contexts in the expected lists: base + 128 + last for end-of-block, 2 x position plus a flag for
// the zero run, 8 x position + 256 for the magnitude length, 1000 upwards for magnitude bits and
// 1023 for the sign. Level 3 at position 4 with N = 5 gives 129, the run contexts 3, 5 and 7, then
// 288, 1000 and 289 for the magnitude, and 1023.
TEST_F(CoeffCoding, BlockDecisions) {
  const BlockCase cases[] = {
      {"all zero: one end-of-block", 0, 10, {}, {}, {{129, 1}}, 1},
      {"only level at N-1: no run end, no final end-of-block", 0, 5, {}, {{4, 3}},
       {{129, 0}, {3, 0}, {5, 0}, {7, 0}, {288, 0}, {1000, 1}, {289, 1}, {1023, 0}}, 5},
      {"level 1 at a full position, then trailing zeros", 0, 10, {}, {{2, -1}},
       {{129, 0}, {3, 0}, {5, 1}, {272, 1}, {1023, 1}, {131, 1}}, 3},
      {"level 5: magnitude bits below the implied leading one", 0, 2, {}, {{1, -5}},
       {{129, 0}, {264, 0}, {1000, 1}, {265, 0}, {1001, 0}, {266, 1}, {1023, 1}}, 2},
      {"class 0 skipped, class 1 has no magnitude", 7, 4, {{1, 0}, {2, 1}}, {{1, 9}, {2, 1}},
       {{136, 0}, {3, 1}, {1023, 0}, {138, 1}}, 3},
      {"from 37 positions on, two run contexts are marked", 0, 40, {}, {{4, 1}, {39, 1}},
       {{129, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 1}, {288, 1}, {1023, 0},
        {133, 0}, {11, 0}, {13, 0}, {14, 0}, {16, 0}, {18, 0}, {20, 0}, {22, 0}, {24, 0}, {26, 0},
        {28, 0}, {30, 0}, {32, 0}, {34, 0}, {36, 0}, {38, 0}, {40, 0}, {42, 0}, {44, 0}, {46, 0},
        {48, 0}, {50, 0}, {52, 0}, {54, 0}, {56, 0}, {58, 0}, {60, 0}, {62, 0}, {64, 0}, {66, 0},
        {68, 0}, {70, 0}, {72, 0}, {74, 0}, {76, 0}, {568, 1}, {1023, 0}},
       40},
      {"contexts wrap at 1024", 1000, 3, {}, {}, {{(1000 + 129) & 1023, 1}}, 1},
      {"a single position codes nothing", 0, 1, {}, {{1, 4}}, {}, 1},
  };
  for (const BlockCase& c : cases) {
    int16_t classes[64];
    for (int i = 0; i < 64; ++i) classes[i] = c.classes.count(i) ? static_cast<int16_t>(c.classes.at(i)) : -1;
    int16_t levels[64] = {};
    levels[0] = 99;  // the DC is not coded here
    for (auto [pos, v] : c.levels) {
      const int m = v < 0 ? -v : v;
      // Stored AC levels are 16-bit sign and magnitude, not two's complement: -5 becomes 0x8005,
      // and subtracting 65536 gives -32763, the int16_t with the same bits. The position goes
      // through gZigZagScan because the array is indexed by storage place, not by scan position.
      levels[gZigZagScan[pos]] = static_cast<int16_t>(v < 0 ? (0x8000 | m) - 65536 : m);
    }
    uint16_t buffer[kBlockSymbolsWorstCase];
    uint16_t* out = buffer;
    EXPECT_EQ(SymboliseBlockCoefficients(c.base, c.N, levels, &out, classes), c.lastPos) << c.name;
    EXPECT_EQ(Decisions(buffer, out), c.expected) << c.name;
  }
}

// With the level at 32767 a position costs 32 decisions: end-of-block, run end, 14 pairs of length
// zero and magnitude bit, the length's closing one, and the sign. Position 63 has no run end, so
// the 63 AC positions give 63 x 32 - 1 = 2015. The lower limit of 1900 makes sure the block really
// comes near the bound being tested.
TEST_F(CoeffCoding, WorstCaseBlockStaysWithinItsBound) {
  int16_t classes[64];
  int16_t levels[64];
  for (int i = 0; i < 64; ++i) {
    classes[i] = -1;
    levels[i] = static_cast<int16_t>(0xFFFF - 65536);  // magnitude 32767, negative
  }
  std::vector<uint16_t> buffer(kBlockSymbolsWorstCase);
  uint16_t* out = buffer.data();
  EXPECT_EQ(SymboliseBlockCoefficients(0, 64, levels, &out, classes), 64);
  EXPECT_LE(out - buffer.data(), kBlockSymbolsWorstCase);
  EXPECT_GT(out - buffer.data(), 1900);
}

// The decisions written out position by position, in scan order, as the format defines them: the
// coder visits only the non-zero positions, so random blocks (sparse and dense, every class, negative
// zero, every N) must give the same decisions.
int ReferenceDecisions(int base, int N, const int16_t* levels, const int16_t* classes, std::vector<Decision>* out) {
  if (N <= 1) return 1;
  if (N > 64) N = 64;
  // The first n steps of a run use the odd context of their position and later steps the even one;
  // n is 3 below 37 positions and 2 from there on.
  const int n = N < 37 ? 3 : 2;
  auto put = [&](int context, int bit) { out->emplace_back(context & 1023, bit); };
  int last = 1, run = 0;
  for (int i = 1; i < N; ++i) {
    const int cls = classes[i];
    // A skipped position leaves run and last unchanged. With position 1 skipped and a level at 2,
    // the run end therefore uses context 2 x 1 + 1 = 3 and not one derived from position 2.
    if (cls == 0) continue;
    const unsigned level = static_cast<uint16_t>(levels[gZigZagScan[i]]);
    const unsigned v = level & 0x7FFF;
    if (v == 0) {
      ++run;
      if (i == N - 1) put(base + 128 + last, 1);
      continue;
    }
    put(base + 128 + last, 0);
    for (int k = 0; k < run; ++k) put(2 * (last + k) + (k < n ? 1 : 0), 0);
    // At N - 1 the run has nowhere further to go, so its closing 1 is implied and left out.
    if (i != N - 1) put(2 * (last + run) + (run < n ? 1 : 0), 1);
    if (cls != 1) {
      // K is the index of the highest set bit of v. Each step codes a 0 for the length and then
      // one low bit, lowest first; the closing 1 stands for the leading bit. For v = 5, K is 2 and
      // the bits are 0, 1, 0, 0, 1.
      int K = 0;
      while ((v >> (K + 1)) != 0) ++K;
      for (int k = 0; k < K; ++k) {
        put(8 * i + 256 + k, 0);
        put(1000 + k, static_cast<int>((v >> k) & 1u));
      }
      put(8 * i + 256 + K, 1);
    }
    put(1023, (level & 0x8000u) != 0 ? 1 : 0);
    last = i + 1;
    run = 0;
  }
  return last;
}

TEST_F(CoeffCoding, RandomBlocksMatchThePositionByPositionDecisions) {
  uint32_t state = 12345;
  auto next = [&](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int trial = 0; trial < 4000; ++trial) {
    int16_t classes[64], levels[64];
    const uint32_t classMix = next(4);  // all full, some implied, some skipped, every kind
    const uint32_t density = 1 + next(64);
    for (int i = 0; i < 64; ++i) {
      classes[i] = static_cast<int16_t>(classMix == 0 ? -1 : classMix == 1 ? (next(3) == 0 ? 1 : 2)
                                                        : classMix == 2 ? (next(4) == 0 ? 0 : -1)
                                                                        : static_cast<int>(next(3)));
      int16_t level = 0;
      if (next(64) < density) {
        const uint32_t m = next(8) == 0 ? next(32768) : 1 + next(6);
        level = static_cast<int16_t>(next(2) != 0 ? static_cast<int>(0x8000 | m) - 65536 : static_cast<int>(m));
      } else if (next(16) == 0) {
        level = static_cast<int16_t>(0x8000 - 65536);  // sign without magnitude: zero
      }
      levels[i] = level;
    }
    // Two trials in three draw N from 0 to 65, which takes in the two values that code nothing and
    // one that must count as 64.
    const int N = trial % 3 == 0 ? 64 : static_cast<int>(next(66));
    const int base = static_cast<int>(next(1024));
    std::vector<Decision> expected;
    const int lastPos = ReferenceDecisions(base, N, levels, classes, &expected);
    std::vector<uint16_t> buffer(kBlockSymbolsWorstCase);
    uint16_t* out = buffer.data();
    ASSERT_EQ(SymboliseBlockCoefficients(base, N, levels, &out, classes), lastPos) << "trial " << trial;
    ASSERT_EQ(Decisions(buffer.data(), out), expected) << "trial " << trial;
  }
}

// A small 4:2:0 picture of 32 x 16: luma 4 x 2 blocks (two macroblocks), chroma 2 x 1 blocks per plane.
struct SmallFrame {
  // ctx holds pointers into the other members, so an object must be used where it was built: a
  // copy's context would still point at the source's records and levels.
  CODEC_CONTEXT ctx{};
  std::vector<BLOCK_RECORD> records = std::vector<BLOCK_RECORD>(12);
  std::vector<int16_t> levels = std::vector<int16_t>(12 * 64, 0);
  int16_t classes[64] = {};
  SmallFrame(int32_t frameType) {
    ctx.width = 32;
    ctx.height = 16;
    ctx.ColorSpace = 0;
    ctx.frameType = frameType;
    ctx.blockRecords = records.data();
    ctx.blockRecordsY = records.data();
    ctx.blockRecordsU = records.data() + 8;
    ctx.blockRecordsV = records.data() + 10;
    ctx.blockLevels = levels.data();
    ctx.positionClasses = classes;
    classes[0] = 1;
    // With N = 2 only position 1 is coded, and each coded block gives three decisions:
    // end-of-block 0, length 1 in context 264, and the sign. The symbol counts in the plane tests
    // rest on this.
    classes[1] = -1;
    for (int i = 0; i < 12; ++i) {
      records[i].Plane = static_cast<uint8_t>(i < 8 ? 0 : i < 10 ? 1 : 2);
      records[i].Coded = 1;
      records[i].HasTexture = 1;
      levels[64 * i + 1] = 1;  // level 1 at scan position 1
    }
  }
};

// The luma walk takes two block rows together and goes down before it goes right: k = 0, 1, 2, 3
// visit blocks 0, 4, 1, 5. Chroma records follow luma in one array, so V starts at 8 + 2 = 10 in
// 4:2:0 and at 8 + 4 = 12 in 4:2:2, where U has two rows.
TEST_F(CoeffCoding, PlaneGridsAndBlockOrder) {
  SmallFrame f(kFrameTypeI);
  const PLANE_BLOCKS y = PlaneBlockGrid(&f.ctx, 0), u = PlaneBlockGrid(&f.ctx, 1), v = PlaneBlockGrid(&f.ctx, 2);
  EXPECT_EQ(y.first, 0);
  EXPECT_EQ(y.blocksPerRow, 4);
  EXPECT_EQ(y.blockRows, 2);
  EXPECT_EQ(u.first, 8);
  EXPECT_EQ(v.first, 10);
  EXPECT_EQ(u.blocksPerRow, 2);
  EXPECT_EQ(u.blockRows, 1);
  std::vector<int> order;
  for (int k = 0; k < 8; ++k) {
    int index, x, yy;
    PlaneBlockAt(y, 0, k, &index, &x, &yy);
    order.push_back(index);
    EXPECT_EQ(index, yy * 4 + x);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7}));
  f.ctx.ColorSpace = 1;
  const PLANE_BLOCKS u422 = PlaneBlockGrid(&f.ctx, 1);
  EXPECT_EQ(u422.blockRows, 2);
  EXPECT_EQ(PlaneBlockGrid(&f.ctx, 2).first, 8 + 4);
}

// The stepping walk over a plane's blocks (the plane coders' loops) visits the blocks PlaneBlockAt
// numbers, in its order, over both layouts and frame sizes of one, several and many macroblocks, and
// stops where the visitor says so.
TEST(CoeffCodingWalk, ForEachPlaneBlockFollowsPlaneBlockAt) {
  struct Size {
    int32_t width, height, colorSpace;
  };
  for (const Size size : {Size{16, 16, 0}, Size{32, 16, 0}, Size{16, 48, 1}, Size{176, 144, 0}, Size{720, 480, 1},
                          Size{1920, 1088, 0}}) {
    CODEC_CONTEXT ctx{};
    ctx.width = size.width;
    ctx.height = size.height;
    ctx.ColorSpace = size.colorSpace;
    for (int32_t plane = 0; plane < 3; ++plane) {
      const PLANE_BLOCKS grid = PlaneBlockGrid(&ctx, plane);
      std::vector<std::array<int32_t, 3>> expected, walked;
      for (int32_t k = 0; k < grid.blocksPerRow * grid.blockRows; ++k) {
        int32_t index, x, y;
        PlaneBlockAt(grid, plane, k, &index, &x, &y);
        expected.push_back({index, x, y});
      }
      ForEachPlaneBlock(grid, plane, [&](int32_t index, int32_t x, int32_t y) {
        walked.push_back({index, x, y});
        return true;
      });
      EXPECT_EQ(walked, expected) << size.width << "x" << size.height << " layout " << size.colorSpace << " plane "
                                  << plane;
      // A visitor that stops at the fifth block sees the first five.
      walked.clear();
      ForEachPlaneBlock(grid, plane, [&](int32_t index, int32_t x, int32_t y) {
        walked.push_back({index, x, y});
        return walked.size() < 5;
      });
      // The minimum matters for planes with fewer than five blocks, such as the single chroma
      // block of a 16 x 16 picture: resizing to 5 would append zero entries that the walk cannot
      // produce.
      expected.resize(std::min<size_t>(expected.size(), 5));
      EXPECT_EQ(walked, expected) << size.width << "x" << size.height << " plane " << plane << ", stopped";
    }
  }
}

TEST_F(CoeffCoding, PlaneSymbolsFollowBlockOrderAndSkipMergedAndUncodedBlocks) {
  SmallFrame f(kFrameTypeP);
  // The base of a P-frame block is its |DC level|: it names the block in the end-of-block context.
  for (int i = 0; i < 8; ++i) f.levels[64 * i] = static_cast<int16_t>(i % 2 == 0 ? 10 * i : -10 * i);
  f.records[3].Coded = 0;
  for (int i : {0, 1, 4, 5}) f.records[i].Merged16 = 1;  // the first macroblock at half resolution
  std::vector<uint8_t> buffer(kSymbolHeadBytes + 2 * 1000 * 1000);
  CODEC_STREAM s;
  CodecStreamInit(&s, buffer.data(), static_cast<int32_t>(buffer.size()));
  // A coded block gets at least 1, so a LastPos still 0 below shows that the block was passed
  // over.
  for (auto& r : f.records) r.LastPos = 0;
  ASSERT_EQ(SymbolisePlaneCoefficients(&f.ctx, 0, 2, &s), 0);
  const uint32_t count = SymbolBufferCount(&s);
  ASSERT_EQ(count, 4u * 3u);  // blocks 0, 2, 6, 7 (1, 4, 5 merged away, 3 not coded)
  auto* sym = reinterpret_cast<const uint16_t*>(buffer.data() + kSymbolHeadBytes);
  const std::vector<Decision> got = Decisions(sym, sym + count);
  const std::vector<Decision> expected = {{0 + 129, 0},  {264, 1}, {1023, 0}, {20 + 129, 0}, {264, 1}, {1023, 0},
                                          {60 + 129, 0}, {264, 1}, {1023, 0}, {70 + 129, 0}, {264, 1}, {1023, 0}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(f.records[0].LastPos, 2);
  EXPECT_EQ(f.records[2].LastPos, 2);
  EXPECT_EQ(f.records[1].LastPos, 0);
  EXPECT_EQ(f.records[3].LastPos, 0);

  // I frames take QuantCode / 2 as the base.
  SmallFrame i(kFrameTypeI);
  // 9 / 2 is 4 with the fraction dropped, so the first U block opens with context 4 + 129. The two
  // U blocks together give the six symbols.
  i.records[8].QuantCode = 9;
  CodecStreamInit(&s, buffer.data(), static_cast<int32_t>(buffer.size()));
  ASSERT_EQ(SymbolisePlaneCoefficients(&i.ctx, 1, 2, &s), 0);
  EXPECT_EQ(SymbolBufferCount(&s), 6u);
  EXPECT_EQ(Decisions(sym, sym + 1), (std::vector<Decision>{{4 + 129, 0}}));
}

// Space is checked per block against the worst case, not against what the block needs. The buffer
// holds kBlockSymbolsWorstCase + 2 symbols; block 0 uses three, which leaves one too few, so the
// next block is refused although it would need just three more. The message gives the symbol bytes
// without the head: 3 x 2 = 6.
TEST_F(CoeffCoding, SymbolBufferOverflowIsCaughtBeforeTheBlockThatMightNotFit) {
  SmallFrame f(kFrameTypeI);
  // Room for one worst-case block and a little more: the second block is refused before it is written.
  std::vector<uint8_t> buffer(kSymbolHeadBytes + 2 * (kBlockSymbolsWorstCase + 2));
  CODEC_STREAM s;
  CodecStreamInit(&s, buffer.data(), static_cast<int32_t>(buffer.size()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(SymbolisePlaneCoefficients(&f.ctx, 0, 2, &s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "stream overflow, size=6\n");
  EXPECT_EQ(SymbolBufferCount(&s), 3u);
  // A buffer too small for even one block.
  std::vector<uint8_t> tiny(kSymbolHeadBytes + 100);
  CodecStreamInit(&s, tiny.data(), static_cast<int32_t>(tiny.size()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(SymbolisePlaneCoefficients(&f.ctx, 2, 2, &s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "stream overflow, size=0\n");
  EXPECT_EQ(SymbolBufferCount(&s), 0u);
}

// The encoder codes each plane's decisions as it forms them (CodePlaneCoefficients): the same bytes,
// coded length and LastPos as the symbol array coded afterwards (SymbolisePlaneCoefficients, then
// EncodeSymbolStream), for I and P frames, both layouts, every plane, sparse and dense blocks, and
// with classes that skip positions or imply magnitude 1; and the same overflow, message and result.
TEST_F(CoeffCoding, PlanesCodedAtOnceGiveTheBytesOfTheSymbolArrayCodedAfterwards) {
  std::mt19937 rng(7);
  struct Case {
    int32_t width, height, colorSpace, frameType, N, density;
  };
  const Case cases[] = {{64, 48, 0, kFrameTypeI, 64, 30}, {64, 48, 0, kFrameTypeP, 64, 5},
                        {48, 32, 1, kFrameTypeP, 40, 60}, {48, 32, 1, kFrameTypeI, 12, 100},
                        {32, 16, 0, kFrameTypeP, 2, 50}};
  for (const Case& c : cases) {
    const int32_t lumaBlocks = c.width * c.height / 64;
    const int32_t chromaBlocks = lumaBlocks / (c.colorSpace == 1 ? 2 : 4);
    const int32_t blocks = lumaBlocks + 2 * chromaBlocks;
    std::vector<BLOCK_RECORD> records(blocks), recordsAfter(blocks);
    std::vector<int16_t> levels(64 * static_cast<size_t>(blocks));
    int16_t classes[64];
    for (int i = 0; i < 64; ++i) classes[i] = static_cast<int16_t>(std::array<int, 3>{0, 1, -1}[rng() % 3]);
    for (int32_t b = 0; b < blocks; ++b) {
      records[b].Coded = rng() % 4 != 0 ? 1 : 0;
      records[b].Merged16 = rng() % 8 == 0 ? 1 : 0;
      records[b].QuantCode = static_cast<uint8_t>(rng() % 16);
      for (int k = 0; k < 64; ++k) {
        if (static_cast<int>(rng() % 100) >= c.density) continue;
        const int magnitude = rng() % 10 == 0 ? 1 + static_cast<int>(rng() % 2000) : 1 + static_cast<int>(rng() % 3);
        levels[64 * b + k] = static_cast<int16_t>(magnitude | (rng() % 2 != 0 ? 0x8000 : 0));
      }
      // Replaces what the loop may have stored at index 0: AC levels are sign-magnitude, but the
      // DC is an ordinary signed number, and its absolute value is the P-frame base.
      levels[64 * b] = static_cast<int16_t>(static_cast<int>(rng() % 81) - 40);  // DC: a signed level
    }
    // Each coder gets its own records because both write LastPos into them; with a shared array, a
    // block missed by one coder would still show the other's value.
    recordsAfter = records;
    CODEC_CONTEXT ctx{};
    ctx.width = c.width;
    ctx.height = c.height;
    ctx.ColorSpace = c.colorSpace;
    ctx.frameType = c.frameType;
    ctx.blockLevels = levels.data();
    ctx.positionClasses = classes;
    for (int32_t plane = 0; plane < 3; ++plane) {
      std::vector<uint8_t> array(kPlaneSymbolBufferBytes), direct(kPlaneSymbolBufferBytes);
      CODEC_STREAM a, d;
      CodecStreamInit(&a, array.data(), static_cast<int32_t>(array.size()));
      CodecStreamInit(&d, direct.data(), static_cast<int32_t>(direct.size()));
      ctx.blockRecords = recordsAfter.data();
      ASSERT_EQ(SymbolisePlaneCoefficients(&ctx, plane, c.N, &a), 0);
      // Leaves the coded bytes at the start of the same buffer that held the symbols, which is why
      // array can be compared with direct below.
      const int32_t length = EncodeSymbolStream(&a);
      ctx.blockRecords = records.data();
      ASSERT_EQ(CodePlaneCoefficients(&ctx, plane, c.N, &d), 0);
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                               std::to_string(c.frameType) + " plane " + std::to_string(plane);
      ASSERT_EQ(d.bytePos, length) << what;
      EXPECT_EQ(d.overflow, a.overflow) << what;
      EXPECT_TRUE(std::equal(direct.begin(), direct.begin() + length, array.begin())) << what;
      for (int32_t b = 0; b < blocks; ++b) ASSERT_EQ(records[b].LastPos, recordsAfter[b].LastPos) << what << " block " << b;
    }
  }
  // Overflow: a stream with room for one worst-case block and a little more refuses the second block,
  // as the symbol buffer of that size does.
  SmallFrame f(kFrameTypeI);
  std::vector<uint8_t> buffer(kSymbolHeadBytes + 2 * (kBlockSymbolsWorstCase + 2));
  CODEC_STREAM s;
  CodecStreamInit(&s, buffer.data(), static_cast<int32_t>(buffer.size()));
  testing::internal::CaptureStdout();
  // The size counts two bytes per decision, as the symbol array does: block 0's three decisions
  // give 6.
  EXPECT_EQ(CodePlaneCoefficients(&f.ctx, 0, 2, &s), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "stream overflow, size=6\n");
}

// A grid of 6 x 4 records for the DC prediction of I frames.
struct DcGrid {
  BLOCK_RECORD r[24] = {};
  BLOCK_RECORD* At(int x, int y) { return &r[y * 6 + x]; }
  void Set(int x, int y, int dc, int texture = 1, int intra = 0) {
    At(x, y)->Dc = static_cast<int16_t>(dc);
    At(x, y)->HasTexture = static_cast<uint8_t>(texture);
    At(x, y)->Intra = static_cast<uint8_t>(intra);
  }
};

// The prediction is 4 x ((2 x (L + A)) / 16), divided toward zero, and on the first row or column
// the one neighbour stands in for both: L = 40 gives 160 / 16 = 10, so 40.
TEST_F(CoeffCoding, DcPredictionIntraFrames) {
  struct Case {
    const char* name;
    int x, y, left, above, expected;
  };
  const Case cases[] = {
      {"first block", 0, 0, 500, 500, 0},
      {"first row takes A = L", 2, 0, 40, 999, 40},
      {"first column takes L = A", 0, 2, 999, -40, -40},
      {"inside", 3, 2, 10, 20, 12},                        // s = 60 -> 4 x 3
      {"negative sums round toward zero", 3, 2, -10, -20, -12},  // s = -60 -> -(4 x 3), not -16
      {"small negative sum is 0", 3, 2, -3, -4, 0},
  };
  for (const Case& c : cases) {
    DcGrid g;
    if (c.x > 0) g.Set(c.x - 1, c.y, c.left);
    if (c.y > 0) g.Set(c.x, c.y - 1, c.above);
    EXPECT_EQ(PredictBlockDc(g.At(c.x, c.y), c.x, c.y, 6, kFrameTypeI), c.expected) << c.name;
  }
}

// A distance of 0 means that no block is placed on that side. Both values still count equally when
// the distances differ by 2, but at a difference of 3 the nearer one weighs three to one. Left 16
// at distance 1 and above 64 at distance 4 give (64 + 48) / 16 = 7, so 28.
TEST_F(CoeffCoding, DcPredictionInterFrames) {
  // Block (5, 5) of a 6 x 6 grid; the nearest textured block of the same kind on each side predicts.
  struct Case {
    const char* name;
    int leftDistance, left, aboveDistance, above, expected;
  };
  const Case cases[] = {
      {"both adjacent: 2 (A + L)", 1, 32, 1, 64, 4 * ((2 * 96) / 16)},
      {"distances 3 and 1 still even", 3, 16, 1, 64, 4 * ((2 * 80) / 16)},
      {"above farther by 3: A + 3L", 1, 16, 4, 64, 4 * ((64 + 48) / 16)},
      {"left farther by 3: 3A + L", 4, 16, 1, 64, 4 * ((192 + 16) / 16)},
      {"nothing above: the left value on both sides", 1, 32, 0, 0, 4 * ((4 * 32) / 16)},
      {"nothing left: the upper value on both sides", 0, 0, 5, 20, 4 * ((4 * 20) / 16)},
      {"neither side finds a block", 0, 0, 0, 0, 0},
      {"negative sums round toward zero", 1, -20, 1, -21, -4 * (82 / 16)},
  };
  for (const Case& c : cases) {
    BLOCK_RECORD r[36] = {};
    auto at = [&](int x, int y) -> BLOCK_RECORD& { return r[y * 6 + x]; };
    if (c.leftDistance > 0) {
      at(5 - c.leftDistance, 5).Dc = static_cast<int16_t>(c.left);
      at(5 - c.leftDistance, 5).HasTexture = 1;
    }
    if (c.aboveDistance > 0) {
      at(5, 5 - c.aboveDistance).Dc = static_cast<int16_t>(c.above);
      at(5, 5 - c.aboveDistance).HasTexture = 1;
    }
    EXPECT_EQ(PredictBlockDc(&at(5, 5), 5, 5, 6, kFrameTypeP), c.expected) << c.name;
    EXPECT_EQ(PredictBlockDc(&at(5, 5), 5, 5, 6, kFrameTypeR), c.expected) << c.name;
  }
  // The search passes blocks without texture and blocks of the other kind.
  BLOCK_RECORD r[36] = {};
  auto set = [&](int x, int y, int dc, int texture, int intra) {
    r[y * 6 + x].Dc = static_cast<int16_t>(dc);
    r[y * 6 + x].HasTexture = static_cast<uint8_t>(texture);
    r[y * 6 + x].Intra = static_cast<uint8_t>(intra);
  };
  set(4, 5, 400, 0, 1);
  set(3, 5, 400, 1, 0);
  set(2, 5, 32, 1, 1);
  set(5, 4, 400, 1, 0);
  set(5, 3, 32, 1, 1);
  // The block itself is intra, so only textured intra blocks count. To the left that leaves (2,
  // 5), above it (5, 3). Distances 3 and 2 weigh evenly, giving 2 x 64 / 16 = 8 and a prediction
  // of 32; picking up one of the 400s by mistake would raise it.
  r[35].Intra = 1;
  EXPECT_EQ(PredictBlockDc(&r[35], 5, 5, 6, kFrameTypeP), 4 * ((2 * 64) / 16));
}

// Counts of zeros and ones per context after coding from fresh contexts.
std::map<int, std::pair<int, int>> Used(const ARITH_CODER& c) {
  // A context word packs two counts, zeros in the high byte and ones in the low byte, and a word
  // of 0 means the context was not used. The order of the decisions is lost in this form.
  std::map<int, std::pair<int, int>> out;
  for (int i = 0; i < 1024; ++i)
    if (c.contexts[i] != 0) out[i] = {c.contexts[i] >> 8, c.contexts[i] & 255};
  return out;
}

// Context 1023 tells whether the DC is coded alone (1) or as a difference (0). A selector, 4 x
// intra plus mode (1 alone, 2 for a negative prediction, else 0), places the length contexts at 16
// x selector and the sign at 1022 - selector. The magnitude is sent plus one: 10 becomes 11,
// binary 1011, so three zeros and a one in 16 to 19, low bits 1, 1, 0 in 512 to 514, and sign 0 in
// 1021.
TEST_F(CoeffCoding, DcValueDecisions) {
  struct Case {
    const char* name;
    int dc, prediction, intra;
    std::map<int, std::pair<int, int>> expected;  // context -> (zeros, ones)
  };
  const Case cases[] = {
      {"zero, inter", 0, 0, 0, {{1023, {1, 0}}, {0, {0, 1}}}},
      {"zero, intra", 0, 0, 1, {{1023, {1, 0}}, {64, {0, 1}}}},
      {"far prediction: coded without it", 10, -40, 0,
       {{1023, {0, 1}}, {16, {1, 0}}, {17, {1, 0}}, {18, {1, 0}}, {19, {0, 1}}, {512, {0, 1}}, {513, {0, 1}},
        {514, {1, 0}}, {1021, {1, 0}}}},
      {"negative prediction: mode 2", -5, -4, 0, {{1023, {1, 0}}, {32, {1, 0}}, {33, {0, 1}}, {512, {1, 0}}, {1020, {0, 1}}}},
      {"intra difference", 7, 4, 1, {{1023, {1, 0}}, {64, {1, 0}}, {65, {1, 0}}, {66, {0, 1}}, {512, {1, 0}}, {513, {1, 0}}, {1018, {1, 0}}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(64);
    CODEC_STREAM s;
    CodecStreamInit(&s, bytes.data(), 64);
    ARITH_CODER coder;
    ArithEncoderInit(&coder, &s);
    EncodeDcValue(c.dc, c.prediction, &coder, c.intra);
    EXPECT_EQ(Used(coder), c.expected) << c.name;
  }
}

TEST_F(CoeffCoding, DcStreamStoresDcsAndSpreadsHalfResolutionDcs) {
  SmallFrame f(kFrameTypeI);
  for (int i = 0; i < 12; ++i) {
    f.levels[64 * i] = static_cast<int16_t>(100 + i);
    // Marks a Dc that the writer has not touched; block 9, neither coded nor merged, must still
    // hold -1 afterwards.
    f.records[i].Dc = -1;
  }
  // These four blocks form one macroblock at half resolution. Block 2 alone is coded, and its DC
  // of 102 must reach the other three although they are marked uncoded.
  for (int i : {2, 3, 6, 7}) f.records[i].Merged16 = 1;
  for (int i : {3, 6, 7}) f.records[i].Coded = 0;
  f.records[9].Coded = 0;
  std::vector<uint8_t> bytes(4096);
  CODEC_STREAM s;
  CodecStreamInit(&s, bytes.data(), 4096);
  WriteDcStream(&f.ctx, f.records.data(), &s);
  EXPECT_GE(s.bytePos, 4);
  EXPECT_EQ(s.overflow, 0);
  for (int i : {0, 1, 4, 5, 8, 10, 11}) EXPECT_EQ(f.records[i].Dc, 100 + i) << i;
  for (int i : {2, 3, 6, 7}) EXPECT_EQ(f.records[i].Dc, 102) << i;
  EXPECT_EQ(f.records[9].Dc, -1);

  // The same DCs decode back in block order with the predictions the encoder used.
  CODEC_STREAM r;
  CodecStreamInitReader(&r, bytes.data(), s.bytePos);
  ARITH_CODER d;
  ArithDecoderInit(&d, &r);
  // Reverses the coding of one DC with a prediction supplied by the caller. The contexts adapt
  // with each bit, so the calls below must keep the stream's order; a swapped call would spoil the
  // values after it.
  auto readDc = [&](int prediction, int intra) {
    const int mode1 = DecodeBit(&d, 1023);
    const int mode = mode1 != 0 ? 1 : (prediction < 0 ? 2 : 0);
    const int sel = 4 * intra + mode;
    int n = 0;
    while (DecodeBit(&d, 16 * sel + n) == 0) ++n;
    // n gives the leading one, then n lower bits follow, lowest first, and taking off the added
    // one gives the magnitude. A difference of 3 travels as 4, binary 100, so n is 2 and both low
    // bits are 0.
    int m1 = 1 << n;
    for (int k = 0; k < n; ++k) m1 |= DecodeBit(&d, 512 + k) << k;
    int v = m1 - 1;
    // Zero has no sign bit; reading one here would take a decision that belongs to the next block.
    if (v != 0 && DecodeBit(&d, 1022 - sel) != 0) v = -v;
    return mode1 != 0 ? v : v + prediction;
  };
  // Luma order 0, 4, 1, 5, 2 (3, 6, 7 not coded); intra 0 throughout.
  EXPECT_EQ(readDc(0, 0), 100);
  EXPECT_EQ(readDc(4 * ((2 * 200) / 16), 0), 104);        // first column: L = A = 100
  EXPECT_EQ(readDc(4 * ((2 * 200) / 16), 0), 101);        // first row: A = L = 100
  // Block 5 has 104 to its left and 101 above: 2 x 205 / 16 = 25, so the prediction is 100.
  EXPECT_EQ(readDc(4 * ((2 * (101 + 104)) / 16), 0), 105);
  EXPECT_EQ(readDc(4 * ((2 * 202) / 16), 0), 102);
}

}  // namespace
