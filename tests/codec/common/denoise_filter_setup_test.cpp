#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/denoise_filter.h"
#include "codec/encoder/codec_prefilters.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/smooth_filters.h"

namespace {

// An arena over a caller-owned block with an instance record in it, as the pipeline sets them up.
struct Instance {
  CODEC_ARENA* arena;
  CODEC_CONTEXT* ctx;
};

Instance CreateIn(std::vector<uint8_t>& block) {
  EXPECT_EQ(CodecArenaInit(block.data(), block.size()), 1);
  auto* arena = reinterpret_cast<CODEC_ARENA*>(block.data());
  auto* ctx = static_cast<CODEC_CONTEXT*>(CodecArenaAlloc(arena, sizeof(CODEC_CONTEXT)));
  std::memset(ctx, 0, sizeof(CODEC_CONTEXT));
  ctx->arena = arena;
  return {arena, ctx};
}

class DenoiseSetup : public ::testing::Test {
 protected:
  void TearDown() override { PublishDenoiseBlocks(nullptr, 0, nullptr); }
  std::vector<uint8_t> block_ = std::vector<uint8_t>(4 << 20);
};

TEST_F(DenoiseSetup, TakesBlocksFromTheInstanceArenaAndFillsTheGains) {
  Instance a = CreateIn(block_);
  const int64_t before = CodecArenaBytesInUse(a.arena);
  InitTemporalFilter(a.ctx, 480, 720);
  ASSERT_NE(a.ctx->denoiseWork, nullptr);
  ASSERT_NE(a.ctx->denoiseWeights, nullptr);
  EXPECT_EQ(gDenoiseWork.load(), a.ctx->denoiseWork);
  EXPECT_EQ(gDenoiseWeights.load(), a.ctx->denoiseWeights);
  EXPECT_EQ(gDenoiseWorkEntries.load(), 480 * 720);
  EXPECT_EQ(DenoiseFilterReady(480, 720), 1);
  EXPECT_EQ(DenoiseFilterReady(480, 736), 0);
  EXPECT_EQ(CodecArenaBytesInUse(a.arena) - before,
            CodecArenaRoundSize(480 * 720 * 2) + CodecArenaRoundSize(kDenoiseWeightEntries * 2));
  EXPECT_EQ(a.ctx->denoiseWeights[700], 8192);

  CloseTemporalFilter(a.ctx);
  EXPECT_EQ(a.ctx->denoiseWork, nullptr);
  EXPECT_EQ(a.ctx->denoiseWeights, nullptr);
  EXPECT_EQ(gDenoiseWork.load(), nullptr);
  EXPECT_EQ(DenoiseFilterReady(480, 720), 0);
  EXPECT_EQ(CodecArenaBytesInUse(a.arena), before);
}

TEST_F(DenoiseSetup, RepeatedSetUpLeaksNothing) {
  Instance a = CreateIn(block_);
  InitTemporalFilter(a.ctx, 240, 352);
  const int64_t inUse = CodecArenaBytesInUse(a.arena);
  const int32_t used = a.arena->usedCount;
  for (int i = 0; i < 100; ++i) InitTemporalFilter(a.ctx, 240, 352);
  EXPECT_EQ(CodecArenaBytesInUse(a.arena), inUse);
  EXPECT_EQ(a.arena->usedCount, used);
}

TEST_F(DenoiseSetup, RestartNeverFreesABlockOfTheNewArena) {
  // First run: the filter's blocks live in the arena over block_.
  Instance old = CreateIn(block_);
  InitTemporalFilter(old.ctx, 240, 352);
  int16_t* const oldWork = old.ctx->denoiseWork;

  // Restart: the same memory becomes a new arena; its instance takes blocks, one of them where the
  // old accumulator was, before its own filter set-up runs.
  Instance fresh = CreateIn(block_);
  std::vector<void*> live;
  void* atOldWork = nullptr;
  for (int i = 0; i < 64 && atOldWork == nullptr; ++i) {
    void* p = CodecArenaAlloc(fresh.arena, 4096);
    ASSERT_NE(p, nullptr);
    live.push_back(p);
    if (p == oldWork) atOldWork = p;
  }
  ASSERT_NE(atOldWork, nullptr) << "the new arena reuses the old accumulator's address";
  const int32_t usedBefore = fresh.arena->usedCount;
  InitTemporalFilter(fresh.ctx, 240, 352);
  // The live block is still in use: the set-up took two blocks and released none.
  EXPECT_EQ(fresh.arena->usedCount, usedBefore + 2);
  EXPECT_NE(fresh.ctx->denoiseWork, atOldWork);
  EXPECT_EQ(gDenoiseWork.load(), fresh.ctx->denoiseWork);
}

TEST_F(DenoiseSetup, ClosingAnotherInstanceKeepsTheCurrentFilter) {
  std::vector<uint8_t> second(4 << 20);
  Instance a = CreateIn(block_);
  Instance b = CreateIn(second);
  InitTemporalFilter(a.ctx, 240, 352);
  InitTemporalFilter(b.ctx, 240, 352);  // the last initialised instance's blocks are the filter's
  EXPECT_EQ(gDenoiseWork.load(), b.ctx->denoiseWork);
  CloseTemporalFilter(a.ctx);           // a's own blocks go back to a's arena only
  EXPECT_EQ(gDenoiseWork.load(), b.ctx->denoiseWork);
  EXPECT_EQ(DenoiseFilterReady(240, 352), 1);
  CloseTemporalFilter(b.ctx);
  EXPECT_EQ(DenoiseFilterReady(240, 352), 0);
}

TEST_F(DenoiseSetup, ArenaShortageLeavesTheFilterOff) {
  std::vector<uint8_t> small(kCodecArenaHeaderBytes + 2048 + 64 * 1024);
  Instance a = CreateIn(small);
  const int64_t before = CodecArenaBytesInUse(a.arena);
  InitTemporalFilter(a.ctx, 480, 720);  // 691200 bytes do not fit
  EXPECT_EQ(a.ctx->denoiseWork, nullptr);
  EXPECT_EQ(a.ctx->denoiseWeights, nullptr);
  EXPECT_EQ(DenoiseFilterReady(480, 720), 0);
  EXPECT_EQ(CodecArenaBytesInUse(a.arena), before);
}

}  // namespace

namespace {

TEST_F(DenoiseSetup, HundredInstanceRecreationsInTheSameMemory) {
  const CODEC_PREFILTERS saved = GetCodecPrefilters();
  SetCodecPrefilters({InitTemporalFilter, MinMaxFilter, SoftFilter});
  const int64_t bytes = CodecGetMemorySize(352, 240, 0);
  ASSERT_GT(bytes, 0);
  std::vector<uint8_t> block(static_cast<size_t>(bytes) + 1024);
  uint8_t* const base = block.data() + (1024 - reinterpret_cast<uintptr_t>(block.data()) % 1024) % 1024;
  int64_t inUse = -1;
  for (int i = 0; i < 100; ++i) {
    // Each restart lays a new arena over the same memory and builds a new instance in it.
    ASSERT_EQ(CodecArenaInit(base, static_cast<size_t>(bytes)), 1);
    auto* arena = reinterpret_cast<CODEC_ARENA*>(base);
    CODEC_CONTEXT* ctx = CodecCreate(arena, 0);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(CodecInitCompressor(ctx, 352, 240), 1);
    ASSERT_NE(ctx->denoiseWork, nullptr);
    EXPECT_EQ(gDenoiseWork.load(), ctx->denoiseWork);
    EXPECT_EQ(DenoiseFilterReady(240, 352), 1);
    if (inUse < 0) inUse = CodecArenaBytesInUse(arena);
    EXPECT_EQ(CodecArenaBytesInUse(arena), inUse) << "re-creation " << i;
  }
  SetCodecPrefilters(saved);
}

}  // namespace
