#include "codec/encoder/texture_coding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <cstring>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/quant.h"
#include "codec/common/sections.h"
#include "codec/common/side_info.h"
#include "tests/support/codec_test_instance.h"

namespace {

TEST(TextureCoding, ActivityScaledLevel) {
  const CODEC_CONTEXT ctx{};
  struct Case {
    int u, A, L, v;
  };
  const Case cases[] = {
      {100, 100, 7, 7 * 8192},            // activity equal to the average above 81: the level itself
      {60000, 60000, 300, 300 * 8192},    // large products need 64 bits
      {0, 400, 10, 48309},                // (4010 x 10 x 8192 + 3399) / 6800
      {0, 0, 5, 5 * 8192},                // no activity at all: nothing to scale by
      {10, 400, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActivityScaledLevel(&ctx, c.u, c.A, c.L), c.v) << c.u << " " << c.A << " " << c.L;
  }
  // High activity relative to the average raises the level: (A + 2u) L / (u + 2A).
  EXPECT_EQ(ActivityScaledLevel(&ctx, 500, 100, 10), (1100LL * 10 * 8192 + 349) / 700);
}

TEST(TextureCoding, LevelToQuantCode) {
  CODEC_CONTEXT ctx{};
  struct Case {
    int32_t v, Q, type, code;
  };
  const Case cases[] = {
      {0, 10, kFrameTypeP, 0},
      {-5, 10, kFrameTypeP, 0},
      {4 * 8192, 10, kFrameTypeP, 0},
      {6 * 8192, 10, kFrameTypeP, 0},          // midway between codes 0 and 1: the lower
      {6 * 8192 + 1, 10, kFrameTypeP, 1},
      {307200, 10, kFrameTypeP, 8},             // midway between 36 and 39 (37.5): the lower
      {20 * 8192, 10, kFrameTypeP, 4},
      {128 * 8192, 10, kFrameTypeP, 15},
      {2000000000, 10, kFrameTypeP, 15},
      {4 * 8192, 16, kFrameTypeI, 1},           // an I frame with Q >= 16 never takes code 0
      {0, 16, kFrameTypeI, 1},
      {4 * 8192, 15, kFrameTypeI, 0},
      {4 * 8192, 40, kFrameTypeP, 0},
      {4 * 8192, 40, kFrameTypeR, 0},
  };
  for (const Case& c : cases) {
    ctx.Q = c.Q;
    ctx.frameType = c.type;
    EXPECT_EQ(LevelToQuantCode(&ctx, c.v), c.code) << c.v << " Q " << c.Q << " type " << c.type;
  }
}

TEST(TextureCoding, BandSplitsByProcessorCount) {
  CODEC_CONTEXT ctx{};
  ctx.height = 68 * 16;
  ctx.frameBudgetBytes = 1001;
  struct Case {
    int cpus;
    std::vector<int> bounds;
    int budget, limit;
  };
  const Case cases[] = {
      {0, {0, 68}, 1001, 64000},
      {-3, {0, 68}, 1001, 64000},
      {1, {0, 34, 68}, 500, 32000},
      {3, {0, 34, 68}, 500, 32000},
      {4, {0, 12, 34, 55, 68}, 250, 16000},
      {7, {0, 12, 34, 55, 68}, 250, 16000},
      {8, {0, 8, 17, 25, 34, 42, 51, 59, 68}, 125, 8000},
      {32, {0, 8, 17, 25, 34, 42, 51, 59, 68}, 125, 8000},
  };
  for (const Case& c : cases) {
    ctx.MultipleCPU = c.cpus;
    TEXTURE_BAND bands[8];
    const int n = TextureBandSplits(&ctx, 2, bands);
    ASSERT_EQ(n + 1, static_cast<int>(c.bounds.size())) << c.cpus;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(bands[k].firstRow, c.bounds[k]) << c.cpus;
      EXPECT_EQ(bands[k].endRow, c.bounds[k + 1]) << c.cpus;
      EXPECT_EQ(bands[k].budgetBytes, c.budget) << c.cpus;
      EXPECT_EQ(bands[k].planeLimit, c.limit) << c.cpus;
      EXPECT_EQ(bands[k].mode, 2);
      EXPECT_EQ(bands[k].context, &ctx);
    }
  }
  // Budgets divide toward zero.
  ctx.frameBudgetBytes = -7;
  ctx.MultipleCPU = 1;
  TEXTURE_BAND bands[8];
  TextureBandSplits(&ctx, 0, bands);
  EXPECT_EQ(bands[0].budgetBytes, -3);
}

TEST(TextureCoding, BitEstimateAndTwoByTwoAverage) {
  int16_t levels[64] = {};
  levels[0] = 50;  // the DC does not count
  EXPECT_EQ(BlockBitEstimate(levels), 6);
  levels[1] = 1;
  levels[63] = static_cast<int16_t>(0x8003 - 65536);
  EXPECT_EQ(BlockBitEstimate(levels), (13 * 2 + 13) >> 1);

  // Against a position-by-position count on blocks of every density, with levels that are only a sign
  // bit (0x8000), only the top magnitude bit, or anything else, at every position.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const int16_t special[] = {0, 1, -1, static_cast<int16_t>(0x8000 - 65536), 0x4000, 0x7FFF, 0x0100};
  for (int trial = 0; trial < 2000; ++trial) {
    const uint32_t density = trial % 65;  // in 64ths
    int16_t block[64];
    int32_t z = 0;
    for (int k = 0; k < 64; ++k) {
      block[k] = next() % 64 < density ? special[next() % 7] : 0;
      if (next() % 5 == 0 && block[k] != 0) block[k] = static_cast<int16_t>(next());
      if (k > 0 && block[k] != 0) ++z;
    }
    ASSERT_EQ(BlockBitEstimate(block), (13 * z + 13) >> 1) << "trial " << trial;
  }

  int16_t q[4][64];
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 64; ++i) q[b][i] = static_cast<int16_t>(100 * b + i);
  int16_t out[64];
  Average2x2Macroblock(out, q[0], q[1], q[2], q[3]);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int b = (r < 4 ? 0 : 2) + (c < 4 ? 0 : 1);
      const int i = 2 * (r & 3) * 8 + 2 * (c & 3);
      EXPECT_EQ(out[r * 8 + c], (4 * (100 * b + i) + 1 + 8 + 9) >> 2) << r << " " << c;
    }
  }
  // The shift rounds negative sums down.
  for (auto& b : q)
    for (int16_t& v : b) v = -1;
  q[0][0] = -2;
  Average2x2Macroblock(out, q[0], q[1], q[2], q[3]);
  EXPECT_EQ(out[0], -2);
  EXPECT_EQ(out[1], -1);
}

// A 64 x 32 picture (4 x 2 macroblocks) with records as the frame core leaves them: inter blocks
// without texture, activity at the frame average (so the scaled level is the level itself).
class TextureBand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ctx.get(), nullptr);
    ctx->frameType = kFrameTypeP;
    ctx->Q = 20;
    ctx->qualityLimitP = 200;
    ctx->qualityFloorLevel = 0;
    ctx->textureLevel = 15;
    ctx->activityAverage = 400;
    ctx->coefficientDropOff = 0;
    const int blocks = 32 + 2 * 8;
    for (int i = 0; i < blocks; ++i) {
      BLOCK_RECORD& r = ctx->blockRecords[i];
      std::memset(&r, 0, sizeof(r));
      r.Plane = static_cast<uint8_t>(i < 32 ? 0 : i < 40 ? 1 : 2);
      r.FrameTransform = 1;
      r.Activity = 400;
      r.LastPos = 1;
    }
    std::memset(ctx->transformedBlocks, 0, sizeof(int16_t) * 64 * blocks);
    std::memset(ctx->textureScratch, 0, sizeof(int16_t) * 64 * blocks);
    SetupDcQuantisers(ctx.get());
  }
  BLOCK_RECORD& Rec(int i) { return ctx->blockRecords[i]; }
  void Texture(int i, int16_t value) {
    Rec(i).HasTexture = 1;
    for (int k = 0; k < 64; ++k) ctx->transformedBlocks[64 * i + k] = value;
  }
  TEXTURE_BAND Band(int32_t budget, int32_t limit, int32_t mode = 0) {
    return TEXTURE_BAND{ctx.get(), 0, 2, budget, limit, mask, mode, 0};
  }
  int16_t mask[64] = {};
  CodecTestInstance ctx{64, 32, 0};
};

TEST_F(TextureBand, LevelRisesOverTheLimitThenFallsBy1Over64PerMacroblock) {
  // The first macroblock's luma is dense: the luma projection stays over 250 bytes for five
  // macroblocks (1664 x 8 / 9n), then falls under it.
  for (int i : {0, 1, 8, 9}) Texture(i, 8000);
  TEXTURE_BAND band = Band(INT_MAX, 250);
  CodeTextureBand(&band);
  for (int i : {0, 1, 8, 9}) ASSERT_EQ(BlockBitEstimate(ctx->blockLevels + 64 * i), 416) << i;
  EXPECT_EQ(band.levelFixed, 64 * 20 + 5 - 3);
}

TEST_F(TextureBand, ProjectionBoundsAreExactAtEveryStep) {
  // The dense first macroblock of the test above; each limit or budget one below and at a value where
  // one more macroblock's projection (rounded down, plus its 1/256) stops passing it.
  for (int i : {0, 1, 8, 9}) Texture(i, 8000);
  struct Case {
    int32_t limit, budget, levelFixed;
  };
  const Case cases[] = {
      {210, INT_MAX, 1286}, {211, INT_MAX, 1284}, {245, INT_MAX, 1284}, {246, INT_MAX, 1282},
      {295, INT_MAX, 1282}, {296, INT_MAX, 1280}, {64000, 241, 1288},   {64000, 242, 1286},
      {64000, 277, 1286},   {64000, 278, 1284},   {64000, 323, 1284},   {64000, 324, 1282},
      {64000, 388, 1282},   {64000, 389, 1280},   {64000, -1, 1288},    {-1, INT_MAX, 1288},
  };
  for (const Case& c : cases) {
    TEXTURE_BAND band = Band(c.budget, c.limit);
    CodeTextureBand(&band);
    EXPECT_EQ(band.levelFixed, c.levelFixed) << "limit " << c.limit << ", budget " << c.budget;
  }
}

TEST_F(TextureBand, LevelNeverFallsBelowQAndRisesPerMacroblockOverBudget) {
  TEXTURE_BAND easy = Band(INT_MAX, 64000);
  CodeTextureBand(&easy);
  EXPECT_EQ(easy.levelFixed, 64 * 20);
  TEXTURE_BAND tight = Band(0, 64000);
  CodeTextureBand(&tight);
  EXPECT_EQ(tight.levelFixed, 64 * 20 + 8);
  // The level is held to qualityLimitP.
  ctx->Q = 20;
  ctx->qualityLimitP = 10;
  TEXTURE_BAND limited = Band(0, 64000);
  CodeTextureBand(&limited);
  EXPECT_EQ(limited.levelFixed, 64 * 10);
}

TEST_F(TextureBand, CodeChoiceAndItsBounds) {
  struct Case {
    const char* name;
    int Q, mode, floor, ceiling;
    int expected;
  };
  const Case cases[] = {
      {"level 0 gives code 0", 0, 0, 0, 15, 0},
      {"level 20 takes the scale nearest 20", 20, 0, 0, 15, 4},
      {"mode 2 takes code 15", 20, 2, 0, 15, 15},
      {"mode 2 is still held to the texture level", 20, 2, 0, 12, 12},
      {"floor", 20, 0, 7, 15, 7},
      {"ceiling", 60, 0, 0, 9, 9},
  };
  for (const Case& c : cases) {
    SetUp();
    ctx->Q = c.Q;
    ctx->qualityFloorLevel = c.floor;
    ctx->textureLevel = c.ceiling;
    TEXTURE_BAND band = Band(INT_MAX, 64000, c.mode);
    CodeTextureBand(&band);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(Rec(i).QuantCode, c.expected) << c.name << " record " << i;
  }
}

TEST_F(TextureBand, IntraRefreshScalesTheCodeOfMarkedMacroblocks) {
  ctx->intraRefresh = 1;
  ctx->refreshMapRowMajor = 0;
  std::memset(ctx->mbRefreshMap, 3, 8);
  ctx->mbRefreshMap[2 * 1 + 1] = 1;  // macroblock column 1, row 1 (column by column)
  ctx->refreshCount = 0;              // D = 0: code 0
  TEXTURE_BAND band = Band(INT_MAX, 64000);
  CodeTextureBand(&band);
  EXPECT_EQ(Rec(2 * 1 * 8 + 2 * 1).QuantCode, 0);  // top-left luma block of macroblock (1, 1)
  EXPECT_EQ(Rec(0).QuantCode, 4);
  SetUp();
  ctx->intraRefresh = 1;
  ctx->refreshMapRowMajor = 1;
  std::memset(ctx->mbRefreshMap, 3, 8);
  ctx->mbRefreshMap[4 * 1 + 1] = 1;  // row by row
  ctx->refreshCount = 1;              // D = ((100 / 2) / 4) = 12: above 10, no change
  TEXTURE_BAND band2 = Band(INT_MAX, 64000);
  CodeTextureBand(&band2);
  EXPECT_EQ(Rec(18).QuantCode, 4);
}

TEST_F(TextureBand, QuantisationUpdatesTheRecordsAndTheMask) {
  Texture(0, 0);  // inter block quantising to nothing loses its texture
  Texture(1, 8000);
  Texture(2, 0);
  Rec(2).Intra = 1;  // an intra block keeps it and counts as coded
  TEXTURE_BAND band = Band(INT_MAX, 64000);
  CodeTextureBand(&band);
  EXPECT_EQ(Rec(0).HasTexture, 0);
  EXPECT_EQ(Rec(0).Coded, 0);
  EXPECT_EQ(Rec(1).HasTexture, 1);
  EXPECT_EQ(Rec(1).Coded, 1);
  EXPECT_EQ(Rec(2).HasTexture, 1);
  EXPECT_EQ(Rec(2).Coded, 1);
  EXPECT_NE(mask[0] & 1, 0);
  for (int k = 1; k < 64; ++k) EXPECT_NE(mask[k], 0) << k;
}

TEST_F(TextureBand, IntraDcMacroblocksLoseTheirDcWhileAnnounced) {
  // Macroblocks 0 and 1 carry only a DC; macroblock 0 is an intra-DC macroblock.
  for (int i : {0, 1, 8, 9, 2, 3, 10, 11, 32, 33, 40, 41}) {
    Rec(i).HasTexture = 1;
    ctx->transformedBlocks[64 * i] = 3000;
  }
  ctx->macroblockInfo[0].refSelect = 1;
  ctx->refreshExtended = 1;
  TEXTURE_BAND band = Band(INT_MAX, 64000);
  CodeTextureBand(&band);
  for (int i : {0, 1, 8, 9, 32, 40}) EXPECT_EQ(Rec(i).HasTexture, 0) << i;
  for (int i : {2, 3, 10, 11, 33, 41}) EXPECT_EQ(Rec(i).Coded, 1) << i;
  // Without the announcement the mark means nothing here.
  SetUp();
  for (int i : {0, 1, 8, 9}) {
    Rec(i).HasTexture = 1;
    ctx->transformedBlocks[64 * i] = 3000;
  }
  ctx->macroblockInfo[0].refSelect = 1;
  ctx->refreshExtended = 0;
  CodeTextureBand(&band);
  for (int i : {0, 1, 8, 9}) EXPECT_EQ(Rec(i).Coded, 1) << i;
  ctx->macroblockInfo[0].refSelect = 0;
}

TEST_F(TextureBand, HalfResolutionMacroblocks) {
  ctx->coefficientDropOff = 1;
  ctx->qualityFloorLevel = 13;
  ctx->textureLevel = 13;
  // Macroblock 0: textured luma whose average carries a DC; macroblock 1: residual of zeros.
  for (int i : {0, 1, 8, 9}) {
    Texture(i, 50);
    for (int k = 0; k < 64; ++k) ctx->textureScratch[64 * i + k] = 100;
  }
  for (int i : {2, 3, 10, 11}) Texture(i, 3000);
  TEXTURE_BAND band = Band(INT_MAX, 64000);
  CodeTextureBand(&band);
  for (int i : {0, 1, 8, 9}) EXPECT_EQ(Rec(i).Merged16, 1) << i;
  EXPECT_EQ(Rec(0).HasTexture, 1);
  EXPECT_EQ(Rec(0).Coded, 1);
  for (int i : {1, 8, 9}) {
    EXPECT_EQ(Rec(i).HasTexture, 0) << i;
    EXPECT_EQ(Rec(i).Coded, 0) << i;
  }
  // The code comes from the level again (scale 20 -> code 4), not from the bounds.
  EXPECT_EQ(Rec(0).QuantCode, 4);
  // The merged block of macroblock 1 quantises to nothing: back to four uncoded blocks.
  for (int i : {2, 3, 10, 11}) {
    EXPECT_EQ(Rec(i).Merged16, 0) << i;
    EXPECT_EQ(Rec(i).HasTexture, 0) << i;
    EXPECT_EQ(Rec(i).Coded, 0) << i;
  }
  // Macroblocks whose four luma blocks differ in kind stay at full resolution.
  SetUp();
  ctx->coefficientDropOff = 1;
  ctx->qualityFloorLevel = 13;
  ctx->textureLevel = 13;
  Rec(9).Intra = 1;
  for (int i : {2, 3, 10, 11}) {
    Texture(i, 50);
    for (int k = 0; k < 64; ++k) ctx->textureScratch[64 * i + k] = 100;
  }
  CodeTextureBand(&band);
  EXPECT_EQ(Rec(0).Merged16, 0);
  EXPECT_EQ(Rec(2).Merged16, 1);
}

TEST_F(TextureBand, EarlyAfterAnIFrameAtHighQEveryCodeGoesToHalfResolution) {
  ctx->coefficientDropOff = 1;
  ctx->Q = 40;
  ctx->frameCount = 5.0;
  ctx->framesSinceI = 1;
  ctx->fps = 24.0f;
  ctx->maxIFrameDistance = 100;
  TEXTURE_BAND band = Band(INT_MAX, 64000);
  CodeTextureBand(&band);
  // Scale of the level halved: 40 x 0.5 = 20 -> code 4; no texture, so nothing stays merged.
  EXPECT_EQ(Rec(0).QuantCode, 4);
  ctx->framesSinceI = 12;  // no longer early (floor(0.5 x 24 + 0.5) = 12): scale 39 is nearest 40
  CodeTextureBand(&band);
  EXPECT_EQ(Rec(0).QuantCode, 9);
}

TEST(TextureFrame, EmptyFrameIsSideInformationOnly) {
  CodecTestInstance inst(64, 32, 0);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* ctx = inst.get();
  ctx->frameType = kFrameTypeP;
  for (int i = 0; i < 48; ++i) {
    std::memset(&ctx->blockRecords[i], 0, sizeof(BLOCK_RECORD));
    ctx->blockRecords[i].Activity = 400;
  }
  ctx->frameBudgetBytes = 100000;
  const int64_t inUse = inst.ArenaInUse();
  const int32_t n = CodeFrameTexture(ctx, 48, 0, ctx->outputBuffer, 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(ctx->outputBuffer[0], 0x01);
  EXPECT_EQ(ctx->outputBuffer[1], 0x80);
  EXPECT_EQ(ctx->outputBuffer[2], 0x00);
  EXPECT_EQ(inst.ArenaInUse(), inUse);
}

TEST(TextureFrame, IntraFrameWritesAllSectionsAndReturnsItsScratch) {
  for (int cpus : {0, 1, 4, 8}) {
    CodecTestInstance inst(64, 128, 0);
    ASSERT_NE(inst.get(), nullptr);
    CODEC_CONTEXT* ctx = inst.get();
    ctx->frameType = kFrameTypeI;
    ctx->Q = 20;
    ctx->MultipleCPU = cpus;
    ctx->frameBudgetBytes = 100000;
    const int blocks = 128 + 2 * 32;
    for (int i = 0; i < blocks; ++i) {
      BLOCK_RECORD& r = ctx->blockRecords[i];
      std::memset(&r, 0, sizeof(r));
      r.Plane = static_cast<uint8_t>(i < 128 ? 0 : i < 160 ? 1 : 2);
      r.HasTexture = 1;
      r.Intra = 1;
      r.FrameTransform = 1;
      r.Activity = 400;
      int16_t* t = ctx->transformedBlocks + 64 * i;
      std::memset(t, 0, 128);
      t[0] = static_cast<int16_t>(1024 + 8 * (i % 7));
      t[8] = 900;  // raster 8: scan position 2
    }
    const int64_t inUse = inst.ArenaInUse();
    const int32_t n = CodeFrameTexture(ctx, blocks, 0, ctx->outputBuffer, 0);
    EXPECT_GT(n, 4) << cpus;
    EXPECT_LT(n, kFrameOverflowBytes) << cpus;
    EXPECT_EQ(inst.ArenaInUse(), inUse) << cpus;
    // The class table is in scan order: positions 0 and 2 are in use.
    EXPECT_EQ(PositionCount(ctx->positionClasses), 3) << cpus;
    EXPECT_EQ(ctx->positionClasses[1], 0) << cpus;
    EXPECT_NE(ctx->positionClasses[2], 0) << cpus;
    for (int i = 0; i < blocks; ++i) {
      ASSERT_EQ(ctx->blockRecords[i].Coded, 1) << i;
      ASSERT_NE(ctx->blockRecords[i].QuantCode, 0) << i;  // Q 20 in an I frame
      ASSERT_EQ(ctx->blockRecords[i].LastPos, 3) << i;
    }
    // Written near the end of the output buffer, the sections find no room: an overflowed frame, and
    // nothing is written past the buffer.
    uint8_t* end = ctx->outputBuffer + kCodecOutputBufferBytes;
    const std::vector<uint8_t> after(end, end + 64);
    EXPECT_GE(WriteTextureSections(ctx, ctx->blockRecords, 0, 64, 128, end - 16), kFrameOverflowBytes) << cpus;
    EXPECT_EQ(std::vector<uint8_t>(end, end + 64), after);
    EXPECT_EQ(inst.ArenaInUse(), inUse) << cpus;
  }
}

}  // namespace

namespace {

TEST(TextureFrame, SymbolOverflowOfAPlaneMarksTheFrameOverflowed) {
  CodecTestInstance inst(256, 256, 0);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* ctx = inst.get();
  ctx->frameType = kFrameTypeI;
  // Every luma block at full magnitude in every position: 2,015 symbols a block, so the 960,000-symbol
  // buffer is full after 476 blocks, long before the 1,024 luma blocks are done.
  ctx->positionClasses[0] = 1;
  for (int i = 1; i < 64; ++i) ctx->positionClasses[i] = -1;
  const int blocks = 1024 + 2 * 256;
  for (int i = 0; i < blocks; ++i) {
    BLOCK_RECORD& r = ctx->blockRecords[i];
    std::memset(&r, 0, sizeof(r));
    r.Plane = static_cast<uint8_t>(i < 1024 ? 0 : i < 1280 ? 1 : 2);
    r.HasTexture = r.Coded = r.Intra = r.FrameTransform = 1;
    for (int k = 1; k < 64; ++k) ctx->blockLevels[64 * i + k] = 0x7FFF;
  }
  const int64_t inUse = inst.ArenaInUse();
  testing::internal::CaptureStdout();
  const int32_t n = WriteTextureSections(ctx, ctx->blockRecords, 0, 256, 256, ctx->outputBuffer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "stream overflow, size=" + std::to_string(2 * 2015 * 476) + "\n");
  EXPECT_EQ(n, kFrameOverflowBytes);
  EXPECT_EQ(inst.ArenaInUse(), inUse);
}

}  // namespace

namespace {

TEST(TextureBandProjection, LargeBandsProjectWithoutWrapping) {
  // 120 x 19 macroblocks in one band: the sums times the macroblock count pass 31 bits near the end.
  CodecTestInstance inst(1920, 304, 0);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* ctx = inst.get();
  ctx->frameType = kFrameTypeP;
  ctx->Q = 20;
  ctx->qualityLimitP = 300;
  ctx->activityAverage = 400;
  const int luma = 240 * 38;
  const int blocks = luma + 2 * 60 * 19;
  for (int i = 0; i < blocks; ++i) {
    BLOCK_RECORD& r = ctx->blockRecords[i];
    std::memset(&r, 0, sizeof(r));
    r.Plane = static_cast<uint8_t>(i < luma ? 0 : i < luma + 60 * 19 ? 1 : 2);
    r.FrameTransform = 1;
    r.Activity = 400;
    // Only the top-left block of each macroblock is dense.
    const bool dense = i < luma && (i % 240) % 2 == 0 && (i / 240) % 2 == 0;
    r.HasTexture = dense ? 1 : 0;
    for (int k = 0; k < 64; ++k) ctx->transformedBlocks[64 * static_cast<int64_t>(i) + k] = dense ? 8000 : 0;
  }
  SetupDcQuantisers(ctx);
  int16_t mask[64] = {};
  // Plane limits out of the way: only the projection of the whole band against the budget counts,
  // and it is over the budget after every macroblock.
  TEXTURE_BAND band{ctx, 0, 19, 50000, INT_MAX, mask, 0, 0};
  CodeTextureBand(&band);
  EXPECT_EQ(band.levelFixed, 64 * 20 + 120 * 19);
}

}  // namespace
