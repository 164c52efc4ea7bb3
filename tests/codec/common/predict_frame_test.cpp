#include "codec/common/predict_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/edge_smooth_kernels.h"
#include "codec/common/reference_bounds.h"
#include "tests/support/motion_test_context.h"

namespace {

int Whole(int v) { return (v >> 1) + (v & 1) - 2048; }
int Up(int a, int b) { return (a + b + 1) >> 1; }

// A luma sample as the 8x8 and 8x4 kernels make it: p is the integer sample at the lower right of the
// half-pel position, s the row step.
int LumaSample(const uint8_t* p, ptrdiff_t s, int hx, int hy) {
  if (!hx && !hy) return p[0];
  if (hx && !hy) return Up(p[-1], p[0]);
  if (!hx && hy) return Up(p[-s], p[0]);
  return Up(Up(p[-s - 1], p[-s]), Up(p[-1], p[0]));
}

// A chroma sample as the 4x4 kernels make it: halves rounded away from 128.
int ChromaSample(const uint8_t* p, ptrdiff_t s, int hx, int hy) {
  if (!hx && !hy) return p[0];
  if (hx != hy) {
    const int sum = p[0] + (hx ? p[-1] : p[-s]);
    return sum >= 256 ? (sum + 1) >> 1 : sum >> 1;
  }
  const int sum = p[0] + p[-1] + p[-s] + p[-s - 1];
  return sum >= 512 ? (sum + 2) >> 2 : (sum + 1) >> 2;
}

// Sample (r, c) of a block whose top-left lies at column x, row y, predicted from plane with vector
// (vx, vy); rowStep is the distance in rows between the block's rows (2 for a field).
int Luma(const uint8_t* plane, int w, int x, int y, int vx, int vy, int r, int c, int rowStep = 1) {
  const uint8_t* p = plane + static_cast<ptrdiff_t>(y + Whole(vy) + rowStep * r) * w + x + c + Whole(vx);
  return LumaSample(p, static_cast<ptrdiff_t>(rowStep) * w, vx & 1, vy & 1);
}
int Chroma(const uint8_t* plane, int cw, int x, int y, int cx, int cy, int r, int c) {
  const uint8_t* p = plane + static_cast<ptrdiff_t>(y + Whole(cy) + r) * cw + x + c + Whole(cx);
  return ChromaSample(p, cw, cx & 1, cy & 1);
}

struct ModeCase {
  const char* name;
  int16_t vecX, vecY, vec2X, vec2Y;
  uint8_t twoVectors, refSelect;
  int32_t analysis;
};

// Expected prediction of block (bx, by) of a picture whose records all equal `k` (no seam differs).
void ExpectBlock(MotionTestContext& t, const ModeCase& k, int bx, int by, int* luma, int* u, int* v) {
  CODEC_CONTEXT* c = t.ctx.get();
  const int w = c->width, cw = w / 2;
  const bool layout422 = c->ColorSpace == 1;
  const bool field = k.analysis == 1 && k.twoVectors && !k.refSelect;
  const bool average = k.twoVectors && k.refSelect;
  const uint8_t* srcY = k.refSelect ? c->olderRefY : c->refY;
  const uint8_t* srcU = k.refSelect ? c->olderRefU : c->refU;
  const uint8_t* srcV = k.refSelect ? c->olderRefV : c->refV;
  for (int r = 0; r < 8; ++r) {
    for (int col = 0; col < 8; ++col) {
      int s;
      if (field)
        s = r % 2 == 0 ? Luma(c->refY, w, 8 * bx, 8 * by, k.vecX, k.vecY, r / 2, col, 2)
                       : Luma(c->refY, w, 8 * bx, 8 * by, k.vec2X, k.vec2Y, r / 2, col, 2);
      else if (average)
        s = Up(Luma(c->refY, w, 8 * bx, 8 * by, k.vecX, k.vecY, r, col),
               Luma(c->olderRefY, w, 8 * bx, 8 * by, k.vec2X, k.vec2Y, r, col));
      else
        s = Luma(srcY, w, 8 * bx, 8 * by, k.vecX, k.vecY, r, col);
      luma[8 * r + col] = s;
    }
  }
  const int halves = layout422 ? 2 : 1;
  for (int h = 0; h < halves; ++h) {
    const int dstRow = (layout422 ? 8 * by : 4 * by) + 4 * h;
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 4; ++col) {
        int su, sv;
        if (average) {
          const int srcRow = layout422 && h == 0 ? 4 * by : dstRow;  // the 4:2:2 upper half reads from 4 by
          const int cx = ChromaComponent(k.vecX), cy = ChromaComponent(k.vecY);
          const int cx2 = ChromaComponent(k.vec2X), cy2 = ChromaComponent(k.vec2Y);
          su = Up(Chroma(c->refU, cw, 4 * bx, srcRow, cx, cy, r, col),
                  Chroma(c->olderRefU, cw, 4 * bx, srcRow, cx2, cy2, r, col));
          sv = Up(Chroma(c->refV, cw, 4 * bx, srcRow, cx, cy, r, col),
                  Chroma(c->olderRefV, cw, 4 * bx, srcRow, cx2, cy2, r, col));
        } else if (field) {
          const int cx = ((2 * k.vec2X) >> 2) + 2048;  // x from the bottom field alone
          const int cy = ((k.vecY + k.vec2Y) >> 2) + 2048;
          su = Chroma(c->refU, cw, 4 * bx, dstRow, cx, cy, r, col);
          sv = Chroma(c->refV, cw, 4 * bx, dstRow, cx, cy, r, col);
        } else {
          const int cx = ChromaComponent(k.vecX), cy = ChromaComponent(k.vecY);
          su = Chroma(srcU, cw, 4 * bx, dstRow, cx, cy, r, col);
          sv = Chroma(srcV, cw, 4 * bx, dstRow, cx, cy, r, col);
        }
        u[4 * (4 * h + r) + col] = su;
        v[4 * (4 * h + r) + col] = sv;
      }
    }
  }
}

// Records the smoothing calls and forwards them to the plain kernels.
struct SmoothCall {
  int kind;  // 0 luma vertical, 1 chroma vertical, 2 chroma horizontal
  const uint8_t* p;
  bool operator==(const SmoothCall& o) const { return kind == o.kind && p == o.p; }
};
std::vector<SmoothCall> gSmoothCalls;
bool gSmoothForward = true;
void RecordVertical(uint8_t* p, int32_t s) {
  gSmoothCalls.push_back({0, p});
  if (gSmoothForward) SmoothVerticalEdgePlain(p, s);
}
void RecordVerticalShort(uint8_t* p, int32_t s) {
  gSmoothCalls.push_back({1, p});
  if (gSmoothForward) SmoothVerticalEdgeShortPlain(p, s);
}
void RecordHorizontal(uint8_t* p, int32_t s) {
  gSmoothCalls.push_back({2, p});
  if (gSmoothForward) SmoothHorizontalEdgePlain(p, s);
}

class SmoothingRecorder {
 public:
  // With forward false the seams are only recorded, not smoothed.
  explicit SmoothingRecorder(bool forward = true)
      : v_(gCodecKernels.SmoothVerticalEdge.Get()),
        vs_(gCodecKernels.SmoothVerticalEdgeShort.Get()),
        h_(gCodecKernels.SmoothHorizontalEdge.Get()) {
    gSmoothCalls.clear();
    gSmoothForward = forward;
    gCodecKernels.SmoothVerticalEdge.Set(RecordVertical);
    gCodecKernels.SmoothVerticalEdgeShort.Set(RecordVerticalShort);
    gCodecKernels.SmoothHorizontalEdge.Set(RecordHorizontal);
  }
  ~SmoothingRecorder() {
    gCodecKernels.SmoothVerticalEdge.Set(v_);
    gCodecKernels.SmoothVerticalEdgeShort.Set(vs_);
    gCodecKernels.SmoothHorizontalEdge.Set(h_);
  }

 private:
  SmoothVerticalEdgeProc v_;
  SmoothVerticalEdgeShortProc vs_;
  SmoothHorizontalEdgeProc h_;
};

void SetAll(MotionTestContext& t, const ModeCase& k) {
  for (MACROBLOCK_INFO& r : t.info) {
    r.vecX = k.vecX;
    r.vecY = k.vecY;
    r.vec2X = k.vec2X;
    r.vec2Y = k.vec2Y;
    r.twoVectors = k.twoVectors;
    r.refSelect = k.refSelect;
  }
}

const ModeCase kModes[] = {
    {"copy", 4096, 4096, 4096, 4096, 0, 0, 1},
    {"whole pixels", 4100, 4090, 4100, 4090, 0, 0, 1},
    {"horizontal half", 4097, 4096, 4097, 4096, 0, 0, 1},
    {"vertical half", 4096, 4099, 4096, 4099, 0, 0, 1},
    {"both halves", 4095, 4093, 4095, 4093, 0, 0, 1},
    {"older picture", 4098, 4095, 4098, 4095, 0, 1, 1},
    {"two vectors without field switch", 4101, 4092, 4000, 4000, 1, 0, 0},
    {"field", 4100, 4097, 4096, 4099, 1, 0, 1},
    {"field halves", 4097, 4095, 4099, 4097, 1, 0, 1},
    {"average", 4097, 4096, 4094, 4099, 1, 1, 1},
    {"average without field switch", 4093, 4101, 4098, 4098, 1, 1, 0},
};

}  // namespace

TEST(PredictFrame, ModesMatchTheirDefinitionInBothLayouts) {
  for (int32_t colorSpace : {0, 1}) {
    for (const ModeCase& k : kModes) {
      SCOPED_TRACE(std::string(k.name) + (colorSpace ? " 4:2:2" : " 4:2:0"));
      MotionTestContext t(32, 32, colorSpace);
      t.RandomReferences(11);
      t->analysisEnable = k.analysis;
      SetAll(t, k);
      SmoothingRecorder recorder(false);  // the seams are a test of their own
      EXPECT_EQ(PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);
      // Block (0, 1): the 4:2:2 average quirk shows only below the first block row.
      int luma[64], u[32], v[32];
      ExpectBlock(t, k, 0, 1, luma, u, v);
      const int w = 32, cw = 16;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(t->reconY[(8 + r) * w + c], luma[8 * r + c]) << r << "," << c;
      const int chromaRows = colorSpace ? 8 : 4;
      const int firstRow = colorSpace ? 8 : 4;
      for (int r = 0; r < chromaRows; ++r) {
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(t->reconU[(firstRow + r) * cw + c], u[4 * r + c]) << r << "," << c;
          ASSERT_EQ(t->reconV[(firstRow + r) * cw + c], v[4 * r + c]) << r << "," << c;
        }
      }
    }
  }
}

TEST(PredictFrame, ChromaVectorIsHalfTheLumaVector) {
  EXPECT_EQ(ChromaComponent(4097), 4096);  // half a luma pixel is no chroma motion
  EXPECT_EQ(ChromaComponent(4094), 4095);  // a luma pixel left is half a chroma pixel left
  EXPECT_EQ(ChromaComponent(4100), 4098);
  EXPECT_EQ(Whole(4095), 0);  // half flag set: the kernel averages pixels -1 and 0
}

TEST(PredictFrame, SeamsAreSmoothedByVectorDifference) {
  struct Case {
    int d;
    bool luma, chroma;
  };
  for (const Case& k : {Case{1, false, false}, Case{2, true, false}, Case{3, true, true}, Case{-3, true, true}}) {
    SCOPED_TRACE(k.d);
    MotionTestContext t(32, 16);
    t.RandomReferences(5);
    t.At(0, 1).vecX = static_cast<int16_t>(4096 + k.d);
    t.At(0, 1).vec2X = t.At(0, 1).vecX;
    SmoothingRecorder recorder;
    PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
    std::vector<SmoothCall> expected;
    if (k.chroma) {
      expected.push_back({1, t->reconU + 4 * 16 + 4});
      expected.push_back({1, t->reconV + 4 * 16 + 4});
    }
    if (k.luma) expected.push_back({0, t->reconY + 8 * 32 + 8});
    EXPECT_EQ(gSmoothCalls, expected);
  }
  // Top seams smooth only chroma, at a vertical difference above 2.
  for (int d : {2, 3}) {
    MotionTestContext t(32, 16);
    t.At(1, 0).vecY = static_cast<int16_t>(4096 + d);
    t.At(1, 0).vec2Y = t.At(1, 0).vecY;
    SmoothingRecorder recorder;
    PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
    std::vector<SmoothCall> expected;
    if (d == 3) {
      expected.push_back({2, t->reconU + 4 * 16 + 4});
      expected.push_back({2, t->reconV + 4 * 16 + 4});
    }
    EXPECT_EQ(gSmoothCalls, expected) << d;
  }
}

TEST(PredictFrame, Layout422SmoothsEachChromaHalf) {
  // 4:2:2, block (1, 1): chroma rows 8..15 of pitch 16, the halves starting at rows 8 and 12. Order:
  // upper half (left seams, top seams), lower half (left, top), then luma.
  MotionTestContext t(32, 32, 1);
  t.RandomReferences(12);
  t.At(0, 1).vecX = t.At(0, 1).vec2X = 4099;  // left difference 3
  t.At(1, 0).vecY = t.At(1, 0).vec2Y = 4093;  // upper difference 3
  // Keep the other seams quiet: the blocks right of and below the changed ones share their vectors.
  t.At(1, 1).vecX = t.At(1, 1).vec2X = 4096;
  SmoothingRecorder recorder;
  PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
  std::vector<SmoothCall> forBlock;
  for (const SmoothCall& call : gSmoothCalls) {
    const bool luma = call.kind == 0;
    const bool inU = call.p - t->reconU >= 0 && call.p - t->reconU < t.chromaSize;
    const uint8_t* plane = luma ? t->reconY : inU ? t->reconU : t->reconV;
    const ptrdiff_t offset = call.p - plane;
    const int pitch = luma ? 32 : 16;
    const int blockRow = static_cast<int>(offset / pitch) / 8;  // 8 rows per block in luma and 4:2:2 chroma
    const int blockColumn = static_cast<int>(offset % pitch) / (luma ? 8 : 4);
    if (blockRow == 1 && blockColumn == 1) forBlock.push_back(call);
  }
  const int cw = 16;
  const std::vector<SmoothCall> expected = {
      {1, t->reconU + 8 * cw + 4},  {1, t->reconV + 8 * cw + 4},  {2, t->reconU + 8 * cw + 4},
      {2, t->reconV + 8 * cw + 4},  {1, t->reconU + 12 * cw + 4}, {1, t->reconV + 12 * cw + 4},
      {2, t->reconU + 12 * cw + 4}, {2, t->reconV + 12 * cw + 4}, {0, t->reconY + 8 * 32 + 8},
  };
  EXPECT_EQ(forBlock, expected);
}

TEST(PredictFrame, NeverSmoothsAtColumnZeroOrRowZero) {
  for (int32_t colorSpace : {0, 1}) {
    MotionTestContext t(48, 48, colorSpace);
    t.RandomReferences(3);
    std::mt19937 rng(9);
    for (MACROBLOCK_INFO& r : t.info) {
      r.vecX = r.vec2X = static_cast<int16_t>(4000 + rng() % 200);
      r.vecY = r.vec2Y = static_cast<int16_t>(4000 + rng() % 200);
    }
    SmoothingRecorder recorder;
    PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
    EXPECT_FALSE(gSmoothCalls.empty());
    for (const SmoothCall& call : gSmoothCalls) {
      if (call.kind == 0) {
        EXPECT_NE((call.p - t->reconY) % 48, 0);
      } else {
        const uint8_t* plane = (call.p - t->reconU >= 0 && call.p - t->reconU < t.chromaSize) ? t->reconU : t->reconV;
        const ptrdiff_t offset = call.p - plane;
        if (call.kind == 1) {
          EXPECT_NE(offset % 24, 0);
        } else {
          EXPECT_NE(offset / 24, 0);
        }
      }
    }
  }
}

TEST(PredictFrame, RefreshPermissionsFollowTheColumnMajorMap) {
  // 64x32: 4 macroblock columns of 2 rows; entry of macroblock (mx, my) at mx x 2 + my.
  struct Case {
    int32_t extended;
    uint8_t own, other;
    uint8_t otherRefSelect;
    int32_t allowed;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1}, {0, 1, 0, 0, 0}, {0, 1, 3, 0, 1}, {0, 0, 3, 0, 0},
      {1, 3, 3, 0, 1}, {1, 0, 1, 0, 1}, {1, 3, 0, 0, 0}, {1, 0, 0, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.extended << " " << int(k.own) << " " << int(k.other));
    MotionTestContext t(64, 32);
    t->intraRefresh = 1;
    t->refreshExtended = k.extended;
    // Left: block (2, 2) in macroblock (1, 1) against block (1, 2) in macroblock (0, 1).
    t.refreshMap[1 * 2 + 1] = k.own;
    t.refreshMap[0 * 2 + 1] = k.other;
    t.At(1, 2).refSelect = k.otherRefSelect;
    EXPECT_EQ(LeftSmoothingAllowed(t.ctx.get(), 2, 2), k.allowed);
    // Top: block (0, 2) in macroblock (0, 1) against block (0, 1) in macroblock (0, 0).
    std::fill(t.refreshMap.begin(), t.refreshMap.end(), 0);
    t.At(1, 2).refSelect = 0;
    t.refreshMap[0 * 2 + 1] = k.own;
    t.refreshMap[0 * 2 + 0] = k.other;
    t.At(0, 1).refSelect = k.otherRefSelect;
    EXPECT_EQ(TopSmoothingAllowed(t.ctx.get(), 0, 2), k.allowed);
  }
  MotionTestContext t(64, 32);
  t->intraRefresh = 1;
  EXPECT_EQ(LeftSmoothingAllowed(t.ctx.get(), 0, 1), 0);
  EXPECT_EQ(TopSmoothingAllowed(t.ctx.get(), 1, 0), 0);
  t.refreshMap[0] = 1;  // inside one macroblock both blocks share the entry
  EXPECT_EQ(LeftSmoothingAllowed(t.ctx.get(), 1, 0), 1);

  // In a refresh frame a refused permission suppresses the seam whatever the vectors.
  t.refreshMap[1 * 2 + 0] = 1;  // macroblock (1, 0) refreshed, macroblock (0, 0) too: allowed
  t.refreshMap[0] = 0;          // now (0, 0) is not: left seam of block (2, 0) refused
  t.At(1, 0).vecX = t.At(1, 0).vec2X = 4200;
  SmoothingRecorder recorder;
  PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
  for (const SmoothCall& call : gSmoothCalls) EXPECT_NE(call.p, t->reconY + 16);
}

TEST(PredictFrame, IntraDcBlocksAreFilledWithTheLowByteOfTheirMeans) {
  for (int32_t colorSpace : {0, 1}) {
    MotionTestContext t(32, 32, colorSpace);
    t->intraRefresh = 1;
    t->refreshExtended = 1;
    std::fill(t.refreshMap.begin(), t.refreshMap.end(), 1);
    for (MACROBLOCK_INFO& r : t.info) {
      r.refSelect = 1;
      r.vecY = 300;
      r.vec2X = 0x1FF;
      r.vec2Y = 7;
    }
    EXPECT_EQ(PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);
    for (int64_t i = 0; i < t.lumaSize; ++i) ASSERT_EQ(t->reconY[i], 44) << i;
    for (int64_t i = 0; i < t.chromaSize; ++i) {
      ASSERT_EQ(t->reconU[i], 255) << i;
      ASSERT_EQ(t->reconV[i], 7) << i;
    }
    // A neighbour never smooths its seam toward an intra DC block.
    t.At(1, 1).refSelect = 0;
    EXPECT_EQ(LeftSmoothingAllowed(t.ctx.get(), 1, 1), 0);
    EXPECT_EQ(TopSmoothingAllowed(t.ctx.get(), 1, 1), 0);
  }
}

TEST(PredictFrame, FlaggedBlocksAreLeftToOverlappedPrediction) {
  struct Case {
    uint8_t a, b;
  };
  for (const Case& k : {Case{1, 0}, Case{0, 1}, Case{1, 1}, Case{0, 0}}) {
    MotionTestContext t(32, 32);
    t.RandomReferences(4);
    std::memset(t->reconY, 77, static_cast<size_t>(t.lumaSize));
    std::memset(t->reconU, 77, static_cast<size_t>(t.chromaSize));
    t.At(1, 1).codeFlagA = k.a;
    t.At(1, 1).codeFlagB = k.b;
    EXPECT_EQ(PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV), (k.a || k.b) ? 1 : 0);
    const bool lumaKept = t->reconY[8 * 32 + 8] == 77 && t->reconY[15 * 32 + 15] == 77;
    const bool chromaKept = t->reconU[4 * 16 + 4] == 77 && t->reconU[7 * 16 + 7] == 77;
    EXPECT_EQ(lumaKept, k.a != 0);
    EXPECT_EQ(chromaKept, k.b != 0);
    EXPECT_EQ(t->reconY[0], t->refY[0]);  // the other blocks are predicted
  }
}

TEST(PredictFrame, OtherLayoutsPredictNothing) {
  for (int32_t colorSpace : {2, 3}) {
    MotionTestContext t(32, 32, colorSpace);
    t.RandomReferences(6);
    std::memset(t->reconY, 77, static_cast<size_t>(t.lumaSize));
    EXPECT_EQ(PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);
    for (int64_t i = 0; i < t.lumaSize; ++i) ASSERT_EQ(t->reconY[i], 77);
  }
}

TEST(PredictFrame, Layout422ClearsTheChromaPlanesFirst) {
  MotionTestContext t(32, 32, 1);
  std::memset(t->reconU, 77, static_cast<size_t>(t.chromaSize));
  for (MACROBLOCK_INFO& r : t.info) r.codeFlagB = 1;  // nothing predicted into the chroma
  PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
  for (int64_t i = 0; i < t.chromaSize; ++i) ASSERT_EQ(t->reconU[i], 0);
}

TEST(PredictFrame, VectorsBeyondTheGuardAreasReadInsideThePlanes) {
  // Planes end where their guard areas end, so the sanitizers see any read outside.
  const int16_t extremes[][2] = {{0, 0}, {8191, 8191}, {0, 8191}, {8191, 0}, {1, 8190}, {4096, 0}};
  for (int32_t colorSpace : {0, 1}) {
    for (const auto& e : extremes) {
      for (const ModeCase& mode : kModes) {
        MotionTestContext t(32, 32, colorSpace);
        t.RandomReferences(8);
        t->analysisEnable = mode.analysis;
        ModeCase k = mode;
        k.vecX = k.vec2Y = e[0];
        k.vecY = k.vec2X = e[1];
        SetAll(t, k);
        PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
      }
    }
  }
  // A vector inside the guard areas is not moved.
  MotionTestContext t(32, 32);
  t.RandomReferences(2);
  ModeCase k{"far up", 4096, 4096 - 2 * 100, 4096, 4096 - 2 * 100, 0, 0, 1};
  SetAll(t, k);
  PredictFrame(t.ctx.get(), t->reconY, t->reconU, t->reconV);
  EXPECT_EQ(t->reconY[0], t->refY[-100 * 32]);
}

TEST(ClampedSource, KeepsBlockAndBorderInsideTheBuffer) {
  uint8_t buffer[2000] = {};
  const uint8_t* plane = buffer + 100;
  const PLANE_EXTENT extent{100, 1900};
  // Lowest: one row and one sample of border above the block; highest: the block's last sample.
  EXPECT_EQ(ClampedSource(plane, 0, extent, 8, 8, 16), plane);
  EXPECT_EQ(ClampedSource(plane, -83, extent, 8, 8, 16), plane - 83);
  EXPECT_EQ(ClampedSource(plane, -84, extent, 8, 8, 16), plane - 83);
  EXPECT_EQ(ClampedSource(plane, -1000000, extent, 8, 8, 16), plane - 83);
  EXPECT_EQ(ClampedSource(plane, 1900 - 120, extent, 8, 8, 16), plane + 1780);
  EXPECT_EQ(ClampedSource(plane, 1781, extent, 8, 8, 16), plane + 1780);
  EXPECT_EQ(ClampedSource(plane, 1000000, extent, 4, 8, 32), plane + 1900 - (3 * 32 + 8));
}

TEST(ChromaPlaneExtent, GuardIsSixtyFourChromaRowsOfBothPlanes) {
  // The guard is 64 x (U and V bytes) / height for every layout, odd sizes included (where it is not a
  // whole number of chroma rows and the quotient is truncated).
  struct Size {
    int32_t width, height, colorSpace;
  };
  const Size sizes[] = {{1920, 1088, 0}, {720, 480, 0}, {1280, 720, 1}, {176, 144, 1}, {64, 32, 2},
                        {48, 16, 3},     {18, 10, 0},   {17, 9, 0},     {17, 9, 1},    {15, 7, 2},
                        {13, 5, 3},      {2, 3, 0}};
  for (const Size& s : sizes) {
    CODEC_CONTEXT ctx{};
    ctx.width = s.width;
    ctx.height = s.height;
    ctx.ColorSpace = s.colorSpace;
    const int64_t chroma = ChromaTotalSize(s.width, s.height, s.colorSpace);
    const PLANE_EXTENT e = ChromaPlaneExtent(&ctx);
    EXPECT_EQ(e.below, 64 * chroma / s.height) << s.width << "x" << s.height << " layout " << s.colorSpace;
    EXPECT_EQ(e.above, chroma / 2 + 64 * chroma / s.height) << s.width << "x" << s.height;
  }
}
