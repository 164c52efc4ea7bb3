/*
 * Checks how pictures are rebuilt from block records and levels: residuals added to the
 * prediction, mirrored border rows, and the dering and edge filters with their strength, refresh
 * and field rules. Most tests build a Frame, set its records, run the whole reconstruction or a
 * single filter function, and compare samples or the calls that spy kernels logged. The spies sit
 * in the global kernel table, so the fixture saves the slots before each test and restores them
 * after it. The last test codes real texture through a codec instance and bounds the error of the
 * rebuilt picture.
 */
#include "codec/common/reconstruct.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/common/coeff_coding.h"
#include "codec/common/half_res_mb.h"
#include "codec/common/quant.h"
#include "codec/common/reference_planes.h"
#include "codec/common/transform.h"

namespace {

// Spy kernels in the dering and loop-filter slots: they record where and how strongly they were called
// and leave the samples alone.
struct Call {
  // Identifies the block: tests compare it with addresses inside a Frame, so a logged call has
  // meaning only while that Frame lives.
  const uint8_t* p;
  int32_t pitch;
  int32_t strength;
};
// Kernels are plain functions with no room for a test object, so the spies log into globals. SetUp
// empties them, and a test empties the ones it counts again between its cases.
std::vector<Call> gDering, gEdgeA, gEdgeB;

// Logs dst, since the first argument is the bordered 10 x 10 input and says nothing about the
// block's place in the picture.
void SpyDering(const uint8_t*, uint8_t* dst, int32_t pitch, int32_t strength) { gDering.push_back({dst, pitch, strength}); }
int32_t SpyEdgeA(uint8_t* p, int32_t pitch, int32_t strength, int32_t, int32_t, int32_t) {
  gEdgeA.push_back({p, pitch, strength});
  return 0;
}
int32_t SpyEdgeB(uint8_t* p, int32_t pitch, int32_t strength, int32_t, int32_t, int32_t) {
  gEdgeB.push_back({p, pitch, strength});
  return 0;
}

// A picture with its planes inside guard rows, records and levels, and the quantiser tables.
struct Frame {
  // Reconstruction writes three mirrored rows above and below each plane. The guard rows take them
  // and let a test see writes beyond them.
  static constexpr int kGuardRows = 40;
  CODEC_CONTEXT ctx{};
  int w, h, cw, ch;
  std::vector<uint8_t> buf[3];
  uint8_t* plane[3];
  std::vector<BLOCK_RECORD> records;
  std::vector<int16_t> levels;
  std::vector<uint8_t> refreshMap;
  int16_t weights[3][64] = {};
  int16_t classes[64] = {};

  // ctx points into this object's own vectors and arrays, so a Frame must not be copied, nor its
  // vectors resized.
  Frame(int width, int height, int32_t frameType, int colorSpace = 0) : w(width), h(height) {
    ChromaPlaneSize(w, h, colorSpace, &cw, &ch);
    ctx.width = w;
    ctx.height = h;
    ctx.ColorSpace = colorSpace;
    ctx.frameType = frameType;
    ctx.analysisEnable = 1;
    for (int p = 0; p < 3; ++p) {
      const int pitch = p == 0 ? w : cw, rows = p == 0 ? h : ch;
      buf[p].assign(static_cast<size_t>(pitch) * (rows + 2 * kGuardRows), 128);
      plane[p] = buf[p].data() + kGuardRows * pitch;
    }
    // One record and 64 levels per block, Y first, then U, then V. A 32 x 32 picture in colour
    // space 0 has 16 + 4 + 4 = 24 blocks, with U starting at 16 and V at 20.
    const int n = w * h / 64 + 2 * cw * ch / 64;
    records.assign(n, BLOCK_RECORD{});
    levels.assign(static_cast<size_t>(64) * n, 0);
    for (int i = 0; i < n; ++i) {
      records[i].Plane = static_cast<uint8_t>(i < w * h / 64 ? 0 : i < w * h / 64 + cw * ch / 64 ? 1 : 2);
      // Blocks start as frame blocks. LastPos is the count that dequantisation gets, so 1 rebuilds
      // the DC only.
      records[i].FrameTransform = 1;
      records[i].LastPos = 1;
    }
    ctx.blockRecords = records.data();
    ctx.blockRecordsY = records.data();
    ctx.blockRecordsU = records.data() + w * h / 64;
    ctx.blockRecordsV = records.data() + w * h / 64 + cw * ch / 64;
    ctx.blockLevels = levels.data();
    ctx.quantWeights0 = weights[0];
    ctx.quantWeights1 = weights[1];
    ctx.quantWeights2 = weights[2];
    weights[0][0] = weights[1][0] = weights[2][0] = 8;
    ctx.positionClasses = classes;
    refreshMap.assign(static_cast<size_t>(w / 16) * (h / 16), 3);
    ctx.mbRefreshMap = refreshMap.data();
  }
  int Count() const { return static_cast<int>(records.size()); }
  void All(uint8_t hasTexture, uint8_t coded, uint8_t quantCode) {
    for (auto& r : records) {
      r.HasTexture = hasTexture;
      r.Coded = coded;
      r.QuantCode = quantCode;
    }
  }
  void Reconstruct() { ReconstructPlanesForType(&ctx, plane[0], plane[1], plane[2], 1); }
  // Top-left sample of block (x, y) of plane p.
  const uint8_t* BlockAt(int p, int x, int y) const {
    const int pitch = p == 0 ? w : cw;
    return plane[p] + 8 * y * pitch + 8 * x;
  }
};

class Reconstruct : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildQuantTables();
    // The coding test initialises a codec instance, which installs this processor's kernels into the
    // table once; install them first, so that the slots put back below are the installed ones and the
    // table is never left half plain, half installed for the tests after these.
    testing::internal::CaptureStdout();
    CodecInitKernels(nullptr);
    testing::internal::GetCapturedStdout();
    dering_ = gCodecKernels.DeringBlock8x8.Get();
    edgeA_ = gCodecKernels.LoopFilterEdgeA.Get();
    edgeB_ = gCodecKernels.LoopFilterEdgeB.Get();
    gDering.clear();
    gEdgeA.clear();
    gEdgeB.clear();
  }
  // gtest also calls this after a failed ASSERT, so no spy stays in the global table for later
  // tests.
  void TearDown() override {
    gCodecKernels.DeringBlock8x8.Set(dering_);
    gCodecKernels.LoopFilterEdgeA.Set(edgeA_);
    gCodecKernels.LoopFilterEdgeB.Set(edgeB_);
  }
  void Spy() {
    gCodecKernels.DeringBlock8x8.Set(SpyDering);
    gCodecKernels.LoopFilterEdgeA.Set(SpyEdgeA);
    gCodecKernels.LoopFilterEdgeB.Set(SpyEdgeB);
  }
  // How often each block of each plane was deringed.
  static std::map<const uint8_t*, int> DeringCounts() {
    std::map<const uint8_t*, int> counts;
    for (const Call& c : gDering) ++counts[c.p];
    return counts;
  }

 private:
  DeringBlock8x8Proc dering_;
  LoopFilterEdgeAProc edgeA_;
  LoopFilterEdgeBProc edgeB_;
};

TEST_F(Reconstruct, EveryBlockIsPostFilteredOnceInTheNormalOrder) {
  Spy();
  for (int32_t type : {kFrameTypeI, kFrameTypeP, kFrameTypeR}) {
    for (int cs : {0, 1}) {
      gDering.clear();
      gEdgeA.clear();
      gEdgeB.clear();
      Frame f(48, 32, type, cs);
      f.All(1, 1, 12);
      f.Reconstruct();
      const auto counts = DeringCounts();
      int expectedBlocks = 0;
      for (int p = 0; p < 3; ++p) {
        const int bw = (p == 0 ? f.w : f.cw) / 8, nr = (p == 0 ? f.h : f.ch) / 8;
        for (int y = 0; y < nr; ++y) {
          for (int x = 0; x < bw; ++x) {
            auto it = counts.find(f.BlockAt(p, x, y));
            EXPECT_TRUE(it != counts.end() && it->second == 1)
                << "type " << type << " cs " << cs << " plane " << p << " block " << x << "," << y;
            ++expectedBlocks;
          }
        }
        // Left edges of every column but the first, top edges of every row but the first.
        int left = 0, top = 0;
        // An edge call belongs to the plane whose buffer holds its address. Luma of 48 x 32 has 6
        // x 4 blocks: 5 x 4 = 20 left edges and 6 x 3 = 18 top edges.
        for (const Call& c : gEdgeA) left += c.p >= f.buf[p].data() && c.p < f.buf[p].data() + f.buf[p].size();
        for (const Call& c : gEdgeB) top += c.p >= f.buf[p].data() && c.p < f.buf[p].data() + f.buf[p].size();
        EXPECT_EQ(left, (bw - 1) * nr) << p;
        EXPECT_EQ(top, bw * (nr - 1)) << p;
      }
      EXPECT_EQ(static_cast<int>(gDering.size()), expectedBlocks);
      for (const Call& c : gDering) EXPECT_EQ(c.strength, DeringThreshold(12));
    }
  }
}

TEST_F(Reconstruct, RefreshFramesFilterTwoRowsBehindAndSkipTheEdgeColumns) {
  Spy();
  // 4 x 5 macroblocks: luma 8 x 10 blocks; 4:2:0 chroma 4 x 5 blocks (an odd number of block rows).
  Frame f(64, 80, kFrameTypeR, 0);
  f.ctx.intraRefresh = 1;
  f.All(1, 1, 12);
  f.Reconstruct();
  const auto counts = DeringCounts();
  for (int p = 0; p < 3; ++p) {
    const int bw = p == 0 ? 8 : 4, nr = p == 0 ? 10 : 5;
    for (int y = 0; y < nr; ++y) {
      for (int x = 0; x < bw; ++x) {
        // A macroblock is two luma blocks wide but one 4:2:0 chroma block wide, so the skipped
        // columns 0 and 3 are luma blocks 0, 1, 6 and 7 and chroma blocks 0 and 3.
        const int mx = p == 0 ? x >> 1 : x;
        bool expected = mx != 0 && mx != 3;
        if (p != 0 && y >= nr - 3) expected = false;  // the last three rows of an odd count
        auto it = counts.find(f.BlockAt(p, x, y));
        const int n = it == counts.end() ? 0 : it->second;
        EXPECT_EQ(n, expected ? 1 : 0) << "plane " << p << " block " << x << "," << y;
      }
    }
  }
  // An I frame never uses the refresh rules.
  gDering.clear();
  Frame i(64, 80, kFrameTypeI, 0);
  i.ctx.intraRefresh = 1;
  i.All(1, 1, 12);
  i.Reconstruct();
  // Luma has 8 x 10 = 80 blocks and each chroma plane 4 x 5 = 20, all deringed, edge columns
  // included.
  EXPECT_EQ(static_cast<int>(gDering.size()), 80 + 2 * 20);
}

TEST_F(Reconstruct, RefreshMapDecidesWhichBlocksAreFiltered) {
  Spy();
  // 5 x 3 macroblocks; the map is column by column (index mx x 3 + my).
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> notRefreshed;  // macroblocks whose entry is 0 (others hold 3)
    int mx, my;
    bool filtered;
  };
  // A refreshed macroblock is filtered when the left one and, below the top row, the upper one are
  // refreshed too; the lower one does not matter. One that is not refreshed needs to have no
  // refreshed macroblock around it: the last case but one clears all eight neighbours, while the
  // last leaves (1, 2) refreshed, and that diagonal neighbour is enough to stop the filter.
  const Case cases[] = {
      {"all refreshed", {}, 2, 1, true},
      {"first column never", {}, 0, 1, false},
      {"last column never", {}, 4, 1, false},
      {"not refreshed next to refreshed ones", {{2, 1}}, 2, 1, false},
      {"refreshed with the left one not", {{1, 1}}, 2, 1, false},
      {"refreshed with the upper one not", {{2, 0}}, 2, 1, false},
      {"refreshed, only the lower one not", {{2, 2}}, 2, 1, true},
      {"refreshed in the top row ignores above", {{1, 1}}, 2, 0, true},
      {"not refreshed, no refreshed neighbour", {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}, 2, 1, true},
      {"not refreshed, refreshed below-left", {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}, 2, 1, false},
  };
  for (const Case& c : cases) {
    gDering.clear();
    Frame f(80, 48, kFrameTypeP, 0);
    for (auto [mx, my] : c.notRefreshed) f.refreshMap[mx * 3 + my] = 0;
    const int x = 2 * c.mx, y = 2 * c.my;
    BLOCK_RECORD& r = f.records[y * 10 + x];
    r.HasTexture = 1;
    r.QuantCode = 12;
    PostFilterBlockRefresh(&f.ctx, &r, const_cast<uint8_t*>(f.BlockAt(0, x, y)), 10, 6, x, y);
    EXPECT_EQ(gDering.size(), c.filtered ? 1u : 0u) << c.name;
  }
}

TEST_F(Reconstruct, UncodedBlockKeepsItsPredictionAndIsMarked) {
  Frame f(32, 32, kFrameTypeP, 0);
  // The guard rows hold 77 too, so mirroring changes nothing, and any other value would come from
  // a residual.
  for (auto& b : f.buf) std::memset(b.data(), 77, b.size());
  f.All(0, 0, 0);
  BLOCK_RECORD& r = f.records[5];  // luma block (1, 1)
  r.HasTexture = 1;
  r.Coded = 0;
  r.QuantCode = 9;
  r.Intra = 1;
  r.FrameTransform = 0;
  // The left neighbour is a coded field block (whose levels add nothing): it keeps its kind.
  f.records[4].HasTexture = f.records[4].Coded = 1;
  f.records[4].FrameTransform = 0;
  // This level belongs to a block with Coded = 0 and must not reach the samples.
  f.levels[64 * 5] = 50;
  f.Reconstruct();
  for (const auto& b : f.buf)
    for (uint8_t v : b) ASSERT_EQ(v, 77);
  // The texture flag, strength and intra flag of an uncoded block are cleared, so the post-filter
  // sees it as a quiet block.
  EXPECT_EQ(r.HasTexture, 0);
  EXPECT_EQ(r.QuantCode, 0);
  EXPECT_EQ(r.Intra, 0);
  EXPECT_EQ(r.FrameTransform, 0);  // left 0 AND upper 1
  EXPECT_EQ(f.records[1].FrameTransform, 1);
  // Chroma blocks are always frame blocks.
  EXPECT_EQ(f.records[16].FrameTransform, 1);
}

// 7 doubles to 14; 8 doubles to 16 and is capped at 15. Code 2 also tests the edge rule: a
// strength up to 3 gets dering only, but doubled to 4 the block has its top edge filtered as well.
TEST_F(Reconstruct, HalfResolutionStrengthIsDoubledAndCapped) {
  Spy();
  for (auto [code, strength] : {std::pair{7, 14}, std::pair{8, 15}, std::pair{2, 4}}) {
    gDering.clear();
    gEdgeB.clear();
    Frame f(32, 32, kFrameTypeP, 0);
    BLOCK_RECORD& r = f.records[4 * 2 + 1];  // luma block (1, 2)
    r.Merged16 = 1;
    r.QuantCode = static_cast<uint8_t>(code);
    PostFilterBlock(&r, const_cast<uint8_t*>(f.BlockAt(0, 1, 2)), 4, 4, 1, 2);
    ASSERT_EQ(gDering.size(), 1u);
    EXPECT_EQ(gDering[0].strength, DeringThreshold(strength)) << code;
    ASSERT_EQ(gEdgeB.size(), 1u);
    EXPECT_EQ(gEdgeB[0].strength, strength) << code;
  }
  EXPECT_EQ(DeringThreshold(14), 32);
  EXPECT_EQ(DeringThreshold(15), 64);
  EXPECT_EQ(DeringThreshold(16), 64);
}

TEST_F(Reconstruct, EdgeRulesOfOneBlock) {
  Spy();
  struct Case {
    const char* name;
    int x, y;
    uint8_t code, frameTransform, hasTexture;
    int dering, left, top;
    int pitchFactor;  // of the calls: 1 frame, 2 field
    int rowOffset;    // rows the block's sample pointer moves
  };
  // The rows of a macroblock's upper and lower field blocks interleave, so the odd-row block
  // starts one row below the even one, not eight: block row 3 begins at sample row 24 as a frame
  // block and at 24 - 7 = 17 as a field block. Its rows are two apart, hence the double pitch. In
  // the top macroblock row the previous row of the same field lies outside the plane, so there is
  // no top edge.
  const Case cases[] = {
      {"column 0: no left edge", 0, 1, 12, 1, 1, 1, 0, 1, 1, 0},
      {"frame block in row 0: no top edge", 1, 0, 12, 1, 1, 1, 1, 0, 1, 0},
      {"even-row field block in row 0: no top edge (nothing above the plane is read)", 1, 0, 12, 0, 1, 1, 1, 0, 2, 0},
      {"even-row field block below row 0 has a top edge", 1, 2, 12, 0, 1, 1, 1, 1, 2, 0},
      {"odd-row field block moves up 7 rows", 1, 3, 12, 0, 1, 1, 1, 1, 2, -7},
      {"odd-row field block of the top macroblock row: no top edge", 1, 1, 12, 0, 1, 1, 1, 0, 2, -7},
      {"strength 3: dering only", 1, 1, 3, 1, 1, 1, 0, 0, 1, 0},
      {"strength 0 with quiet neighbours: nothing", 1, 1, 0, 1, 1, 0, 0, 0, 1, 0},
      {"inactive block: edges only from textured neighbours", 1, 1, 12, 1, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    gDering.clear();
    gEdgeA.clear();
    gEdgeB.clear();
    // The neighbours keep their initial records, with no texture and strength 0, so the block
    // under test alone decides what is filtered.
    Frame f(32, 32, kFrameTypeP, 0);
    BLOCK_RECORD& r = f.records[c.y * 4 + c.x];
    r.QuantCode = c.code;
    r.FrameTransform = c.frameTransform;
    r.HasTexture = c.hasTexture;
    uint8_t* p = const_cast<uint8_t*>(f.BlockAt(0, c.x, c.y));
    PostFilterBlock(&r, p, 4, 4, c.x, c.y);
    EXPECT_EQ(static_cast<int>(gDering.size()), c.dering) << c.name;
    EXPECT_EQ(static_cast<int>(gEdgeA.size()), c.left) << c.name;
    EXPECT_EQ(static_cast<int>(gEdgeB.size()), c.top) << c.name;
    for (const auto* calls : {&gDering, &gEdgeA, &gEdgeB}) {
      for (const Call& call : *calls) {
        EXPECT_EQ(call.pitch, 32 * c.pitchFactor) << c.name;
        EXPECT_EQ(call.p, p + c.rowOffset * 32) << c.name;
      }
    }
  }
  // Strength 1 deringes with threshold 4.
  gDering.clear();
  Frame f(32, 32, kFrameTypeP, 0);
  f.records[5].QuantCode = 1;
  f.records[5].HasTexture = 1;
  PostFilterBlock(&f.records[5], const_cast<uint8_t*>(f.BlockAt(0, 1, 1)), 4, 4, 1, 1);
  ASSERT_EQ(gDering.size(), 1u);
  EXPECT_EQ(gDering[0].strength, 4);
}

TEST_F(Reconstruct, PreFiltersSmoothAcrossTheEdge) {
  std::vector<uint8_t> s(12 * 12, 0);
  uint8_t* p = s.data() + 2 * 12 + 2;
  for (int r = 0; r < 8; ++r)
    for (int c = -2; c < 10; ++c) p[r * 12 + c] = 160;
  // Above the edge lies 0, below it 160. The last row above becomes (160 + 7) >> 4 = 10 and the
  // first row below (2240 + 160 + 7) >> 4 = 150, so the step across the edge shrinks from 160 to
  // 140.
  PreFilterTopEdge(p, 12);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(p[c - 12], (160 + 0 + 0 + 7) >> 4);
    EXPECT_EQ(p[c], (0 + 14 * 160 + 160 + 7) >> 4);
  }
  std::vector<uint8_t> t(12 * 12, 160);
  uint8_t* q = t.data() + 2 * 12 + 2;
  for (int r = 0; r < 8; ++r) q[r * 12 - 1] = q[r * 12 - 2] = 0;
  PreFilterLeftEdge(q, 12);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(q[r * 12 - 1], 10);
    EXPECT_EQ(q[r * 12], 150);
  }
}

TEST_F(Reconstruct, DeringBordersRepeatAtThePictureEdges) {
  // A dering kernel that records its bordered input.
  static std::vector<uint8_t> seen;
  gCodecKernels.DeringBlock8x8.Set(
      [](const uint8_t* b, uint8_t*, int32_t, int32_t) { seen.assign(b, b + 100); });
  std::vector<uint8_t> s(10 * 10);
  for (int i = 0; i < 100; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t* p = s.data() + 11;
  // Block (0, 0) in a plane of 1 x 1 blocks touches all four edges, so none of the samples around
  // it may be used.
  DeringWithBorders(p, 10, 5, 0, 0, 1, 1);
  for (int r = 1; r < 9; ++r) {
    EXPECT_EQ(seen[10 * r], seen[10 * r + 1]);
    EXPECT_EQ(seen[10 * r + 9], seen[10 * r + 8]);
  }
  // The border rows repeat their neighbour row with its side borders, so a corner takes the
  // nearest block sample: seen[0] = seen[10] = seen[11] = 11.
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(seen[c], seen[10 + c]);
    EXPECT_EQ(seen[90 + c], seen[80 + c]);
  }
  // Inside the picture the neighbours' samples stay.
  DeringWithBorders(p, 10, 5, 1, 1, 3, 3);
  EXPECT_EQ(seen, s);
}

TEST_F(Reconstruct, IntraBlocksAreStoredInFrameOrFieldPlaces) {
  for (uint8_t frameTransform : {1, 0}) {
    Frame f(32, 32, kFrameTypeI, 0);
    f.All(1, 1, 0);  // code 0 everywhere: no post-filter
    for (int i = 0; i < f.Count(); ++i) {
      f.records[i].FrameTransform = i < 16 ? frameTransform : 1;
      // Each block has its own DC level, so a block stored in another's place fails the
      // comparison.
      f.levels[64 * i] = static_cast<int16_t>(4 + 3 * i);
    }
    f.Reconstruct();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f.records[i].Intra, 1);
    for (int p = 0; p < 3; ++p) {
      const int bw = p == 0 ? 4 : 2;
      const int first = p == 0 ? 0 : p == 1 ? 16 : 20;
      const int pitch = p == 0 ? 32 : 16;
      for (int y = 0; y < bw; ++y) {
        for (int x = 0; x < bw; ++x) {
          const int i = first + y * bw + x;
          alignas(16) int16_t a[64];
          uint8_t expected[64];
          // The expected samples come from the same dequantiser and transform, so what is tested
          // is where they are stored.
          DequantIntraBlock(&f.ctx, 1, &f.levels[64 * i], a, 0, p, 1);
          IdctClipStore8x8(0, a, expected, 8);
          const bool field = p == 0 && frameTransform == 0;
          for (int r = 0; r < 8; ++r) {
            // A field block takes every second row of its macroblock: block row 1 fills rows 1, 3,
            // ... 15 and block row 2 rows 16, 18, ... 30. As a frame block, block row 1 fills rows
            // 8 to 15.
            const int row = field ? 16 * (y / 2) + (y & 1) + 2 * r : 8 * y + r;
            for (int c = 0; c < 8; ++c)
              ASSERT_EQ(f.plane[p][row * pitch + 8 * x + c], expected[r * 8 + c])
                  << "ft " << int(frameTransform) << " plane " << p << " block " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(Reconstruct, InterResidualIsAddedAndHalfResolutionMacroblocksAreUpsampled) {
  Frame f(32, 32, kFrameTypeP, 0);
  for (auto& b : f.buf)
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(60 + i % 50);
  std::vector<uint8_t> prediction = f.buf[0];
  f.All(0, 0, 0);
  // Macroblock 0 at half resolution, its top-left block coded; block (3, 3) a plain inter block.
  for (int i : {0, 1, 4, 5}) f.records[i].Merged16 = 1;
  f.records[0].HasTexture = f.records[0].Coded = 1;
  // The first three scan positions are raster 0, 1 and 8, the entries set below. Entry 8 holds the
  // bits 0x8001, which is -1 in the encoder's form.
  f.records[0].LastPos = 3;
  f.levels[0] = 5;
  f.levels[1] = 2;
  f.levels[8] = static_cast<int16_t>(0x8001 - 65536);
  f.records[15].HasTexture = f.records[15].Coded = 1;
  f.levels[64 * 15] = -7;
  f.Reconstruct();

  // Expected: the same steps on a copy of the prediction.
  std::vector<uint8_t> e = prediction;
  uint8_t* y = e.data() + Frame::kGuardRows * 32;
  // Mirroring comes first, from the bare prediction. Block (3, 3) changes rows 24 to 31, and rows
  // 28 to 30 are mirrored below the plane, so the other order would give different guard rows.
  // They matter because the whole buffer is compared.
  for (int k = 1; k <= 3; ++k) {
    std::memcpy(y - k * 32, y + k * 32, 32);
    std::memcpy(y + (31 + k) * 32, y + (31 - k) * 32, 32);
  }
  alignas(16) int16_t a[64], b[64];
  DequantIntraBlock(&f.ctx, 3, &f.levels[0], a, 0, 0, 0);
  gCodecKernels.Idct8x8Unweighted(a, b);
  // The single 8 x 8 residual is spread over the whole 16 x 16 macroblock, while the plain block
  // further down adds only to its own 8 x 8 samples.
  UpsampleHalfResInter(y, b, 32, 1);
  DequantIntraBlock(&f.ctx, 1, &f.levels[64 * 15], a, 0, 0, 0);
  gCodecKernels.Idct8x8Unweighted(a, b);
  gCodecKernels.AddResidualClip8x8(b, y + 24 * 32 + 24, 32);
  EXPECT_EQ(f.buf[0], e);
}

TEST_F(Reconstruct, ThreeRowsAreMirroredAroundEachPlaneFirst) {
  Frame f(32, 16, kFrameTypeP, 1);
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < f.buf[p].size(); ++i) f.buf[p][i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> before[3] = {f.buf[0], f.buf[1], f.buf[2]};
  // No block is coded, so the mirrored rows are the only samples that may change.
  f.All(0, 0, 0);
  f.Reconstruct();
  for (int p = 0; p < 3; ++p) {
    const int pitch = p == 0 ? 32 : 16, rows = p == 0 ? 16 : 16;
    const uint8_t* old = before[p].data() + Frame::kGuardRows * pitch;
    const uint8_t* now = f.plane[p];
    for (int k = 1; k <= 3; ++k) {
      // The edge row itself is not repeated: row -1 copies row 1, and row 16 copies row 14.
      EXPECT_EQ(0, std::memcmp(now - k * pitch, old + k * pitch, pitch)) << p << " " << k;
      EXPECT_EQ(0, std::memcmp(now + (rows - 1 + k) * pitch, old + (rows - 1 - k) * pitch, pitch)) << p << " " << k;
    }
    EXPECT_EQ(0, std::memcmp(now - 4 * pitch, old - 4 * pitch, pitch)) << p;
    EXPECT_EQ(0, std::memcmp(now, old, static_cast<size_t>(pitch) * rows)) << p;
  }
}

}  // namespace

#include "codec/encoder/texture_coding.h"
#include "tests/support/codec_test_instance.h"

namespace {

// Source picture of a smooth pattern with some detail.
uint8_t Source(int p, int x, int y) {
  // For 64 x 48, luma stays between 40 and 40 + 126 + 47 + 6 = 219, so the clamp is not reached
  // and the prediction can lie 9 lower without meeting zero.
  const int v = p == 0 ? 40 + 2 * x + y + ((x / 4 + y / 4) % 2) * 6 : 100 + x - y / 2;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Codes a frame of the source pattern through texture coding and reconstructs it: I frames from the
// samples, P frames from the residual against a prediction (the source darkened by 9) in the planes.
void CodeAndReconstruct(int cs, int32_t frameType) {
  {
    CodecTestInstance inst(64, 48, cs);
    ASSERT_NE(inst.get(), nullptr);
    CODEC_CONTEXT* ctx = inst.get();
    ctx->frameType = frameType;
    const bool intra = frameType == kFrameTypeI;
    ctx->Q = 6;
    ctx->frameBudgetBytes = 1000000;
    ctx->activityAverage = 400;
    int cw = 0, ch = 0;
    ChromaPlaneSize(64, 48, cs, &cw, &ch);
    // The frame core's part: records, the intra blocks' samples and their transforms.
    int index = 0;
    // index runs on over Y, U and V, because the records, textureScratch and transformedBlocks
    // share one block numbering. It ends as the block count: 48 + 12 + 12 = 72 in colour space 0.
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? 64 : cw, ph = p == 0 ? 48 : ch;
      for (int by = 0; by < ph / 8; ++by) {
        for (int bx = 0; bx < pw / 8; ++bx, ++index) {
          BLOCK_RECORD& r = ctx->blockRecords[index];
          std::memset(&r, 0, sizeof(r));
          r.Plane = static_cast<uint8_t>(p);
          r.HasTexture = r.FrameTransform = 1;
          r.Intra = intra ? 1 : 0;
          r.Activity = 400;
          int16_t* s = ctx->textureScratch + 64 * index;
          uint8_t* plane = p == 0 ? ctx->reconY : p == 1 ? ctx->reconU : ctx->reconV;
          for (int k = 0; k < 64; ++k) {
            const int x = 8 * bx + k % 8, y = 8 * by + k / 8;
            const int prediction = Source(p, x, y) > 9 ? Source(p, x, y) - 9 : 0;
            plane[y * pw + x] = static_cast<uint8_t>(prediction);
            s[k] = static_cast<int16_t>(intra ? Source(p, x, y) : Source(p, x, y) - prediction);
          }
          gCodecKernels.Fdct8x8(s, ctx->transformedBlocks + 64 * index);
        }
      }
    }
    // Coding has to come before reconstruction, which works from the levels and records that it
    // leaves in ctx.
    const int32_t bytes = CodeFrameTexture(ctx, index, 0, ctx->outputBuffer, 0);
    ASSERT_GT(bytes, 4);
    ASSERT_LT(bytes, 700000);
    EXPECT_EQ(ReconstructPlanesForType(ctx, ctx->reconY, ctx->reconU, ctx->reconV, 1), 0);
    uint8_t* planes[3] = {ctx->reconY, ctx->reconU, ctx->reconV};
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? 64 : cw, ph = p == 0 ? 48 : ch;
      int64_t error = 0;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) error += std::abs(planes[p][y * pw + x] - Source(p, x, y));
      // This is the mean absolute error per sample. Without its residual a P frame would score 9.
      EXPECT_LT(static_cast<double>(error) / (pw * ph), 1.5) << "cs " << cs << " type " << frameType << " plane " << p;
    }
  }
}

// A failed ASSERT in the helper returns from the helper only, so the remaining combinations still
// run.
TEST_F(Reconstruct, CodedFramesReconstructCloseToTheirSource) {
  for (int cs : {0, 1}) {
    for (int32_t type : {kFrameTypeI, kFrameTypeP}) {
      SCOPED_TRACE(type);
      CodeAndReconstruct(cs, type);
    }
  }
}

}  // namespace
