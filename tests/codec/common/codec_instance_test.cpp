/*
 * Tests the life of a codec instance inside a caller-supplied arena, from sizing the memory
 * through creation, set-up and coding one frame to giving the blocks back. The usual order is
 * CodecGetMemorySize, CodecArenaInit, CodecCreate and CodecInitCompressor, then frames, then
 * CodecFreeInstance before CodecDestroy. The fixture hooks into the process-wide error, arena
 * observer and prefilter settings, so a test can see failures and peak use and can replace the
 * temporal filter's set-up. The final tests need no arena and check size arithmetic and small
 * context accessors.
 */
#include "codec/common/codec_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/common/codec_error.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/codec_prefilters.h"
#include "codec/encoder/encoder_instance.h"

namespace codec_instance_test {

namespace {

// Owns the raw memory under an arena. The arena and any context created in it live inside this
// memory, so they must not be used once the object is gone.
struct Memory {
  explicit Memory(size_t n) : size(n), p(static_cast<uint8_t*>(std::malloc(n))) {}
  ~Memory() { std::free(p); }
  // Each call initialises the arena afresh, so a test calls it once and keeps the pointer. Returns
  // null when the memory cannot hold an arena header.
  CODEC_ARENA* Arena() {
    if (!CodecArenaInit(p, size)) return nullptr;
    return reinterpret_cast<CODEC_ARENA*>(p);
  }
  size_t size;
  uint8_t* p;
};

// Highest number of bytes in use seen per arena. The subscript in TrackPeak creates a missing
// entry as 0, so the first report needs no special case.
std::map<const CODEC_ARENA*, int64_t> gPeak;
void TrackPeak(const CODEC_ARENA* arena, int64_t inUse) {
  int64_t& peak = gPeak[arena];
  peak = std::max(peak, inUse);
}

std::vector<std::string> gErrors;
void RecordError(const char*, const char* text) { gErrors.emplace_back(text); }

// Stands in for the picture stage's temporal filter: takes what that filter takes from the arena.
void FakeInitTemporalFilter(CODEC_CONTEXT* ctx, int32_t codedHeight, int32_t codedWidth) {
  ASSERT_GT(codedHeight, 0);
  ASSERT_GT(codedWidth, 0);
  // Two bytes per coded pixel. The cast makes the product a size_t, so it is not computed in
  // 32-bit int.
  EXPECT_NE(CodecArenaAlloc(ctx->arena, 2 * static_cast<size_t>(codedHeight) * codedWidth), nullptr);
  EXPECT_NE(CodecArenaAlloc(ctx->arena, 2 * kTemporalFilterWeightEntries), nullptr);
}

class CodecInstance : public testing::Test {
 protected:
  void SetUp() override {
    gErrors.clear();
    gPeak.clear();
    SetCodecErrorHook(&RecordError);
    CodecArenaSetObserver(&TrackPeak);
    SetCodecPrefilters({&FakeInitTemporalFilter, nullptr, nullptr});
  }
  // These settings are global, so each one is put back to null before another test runs.
  void TearDown() override {
    SetCodecErrorHook(nullptr);
    CodecArenaSetObserver(nullptr);
    SetCodecPrefilters({nullptr, nullptr, nullptr});
  }
};

TEST_F(CodecInstance, SetUpAndFrameScratchFitTheMemorySizeAtPeak) {
  const int sizes[][2] = {{16, 16},   {352, 240},  {720, 480},  {720, 576},
                          {1280, 720}, {1920, 544}, {1920, 1088}};
  for (const auto& s : sizes) {
    for (int cs : {0, 1}) {
      SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " ColorSpace " + std::to_string(cs));
      const int64_t size = CodecGetMemorySize(s[0], s[1], cs);
      ASSERT_GT(size, 0);
      Memory m(static_cast<size_t>(size));
      CODEC_ARENA* arena = m.Arena();
      ASSERT_NE(arena, nullptr);
      CODEC_CONTEXT* ctx = CodecCreate(arena, cs);
      ASSERT_NE(ctx, nullptr);
      ASSERT_EQ(CodecInitCompressor(ctx, s[0], s[1]), 1);
      // The coding stages' scratch for one frame, all held at once.
      const size_t luma = static_cast<size_t>(s[0]) * s[1];
      // Nothing is released until all buffers have been taken, which makes the peak the sum of
      // set-up and scratch.
      std::vector<void*> scratch;
      for (int i = 0; i < kFrameScratchStreams; ++i) scratch.push_back(CodecArenaAlloc(arena, 3 * luma));
      for (int i = 0; i < kFrameScratchPlanes; ++i) scratch.push_back(CodecArenaAlloc(arena, luma));
      for (int i = 0; i < kFrameScratchSymbolBuffers; ++i)
        scratch.push_back(CodecArenaAlloc(arena, kFrameScratchSymbolBufferBytes));
      scratch.push_back(CodecArenaAlloc(arena, static_cast<size_t>(ReconTargetSnapshotBytes(s[0], s[1], cs))));
      scratch.push_back(CodecArenaAlloc(arena, static_cast<size_t>(PaddingRowsSnapshotBytes(s[0], s[1], cs))));
      for (void* p : scratch) EXPECT_NE(p, nullptr);
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(gErrors.empty()) << gErrors.front();
      const int64_t peak = gPeak[arena];
      // The peak counts bytes handed out; adding dataStart brings in the header and the alignment
      // padding before the first block.
      EXPECT_LE(peak + arena->dataStart, size);
      // The count is close to what is used: the fixed reserve is the only slack.
      EXPECT_GE(peak + arena->dataStart + kCodecFixedReserveBytes, size - 2048);
      for (void* p : scratch) CodecArenaFree(arena, p);
      EXPECT_EQ(CodecEndFrame(ctx), 0);
    }
  }
}

TEST_F(CodecInstance, CreateAcceptsOnlyColorSpaces0And1) {
  Memory m(1 << 20);
  CODEC_ARENA* arena = m.Arena();
  // 3 is refused here although ChromaTotalSize has a size of its own for it.
  for (int cs : {2, 3, -1, 4, 255}) {
    EXPECT_EQ(CodecCreate(arena, cs), nullptr) << cs;
  }
  // A refused creation must not leave a block behind.
  EXPECT_EQ(arena->usedCount, 0);
  EXPECT_EQ(CodecCreate(nullptr, 0), nullptr);
  CODEC_CONTEXT* ctx = CodecCreate(arena, 1);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->arena, arena);
  EXPECT_EQ(ctx->ColorSpace, 1);
  EXPECT_EQ(ctx->analysisEnable, 1);
  EXPECT_EQ(ctx->MultipleCPU, 0);
  EXPECT_EQ(ctx->lastFrameType, -1);
  EXPECT_EQ(ctx->Q, 70);
  EXPECT_FLOAT_EQ(ctx->fps, 24.0f);
  EXPECT_FLOAT_EQ(ctx->latencySeconds, 5.0f);
  EXPECT_EQ(ctx->outputBuffer, nullptr);
  // Creation leaves the picture size at 0; CodecInitCompressor sets it.
  EXPECT_EQ(ctx->width, 0);
}

TEST_F(CodecInstance, InitialisationValues) {
  const int w = 352, h = 240;
  Memory m(static_cast<size_t>(CodecGetMemorySize(w, h, 0)));
  CODEC_ARENA* arena = m.Arena();
  CODEC_CONTEXT* ctx = CodecCreate(arena, 0);
  ASSERT_EQ(CodecInitCompressor(ctx, w, h), 1);
  // For 352x240, L is 84480 and each 4:2:0 chroma plane has 21120 samples.
  const int L = w * h, Cp = L / 4;
  EXPECT_EQ(CodecGetLumaSize(ctx), L);
  EXPECT_EQ(CodecGetChromaUSize(ctx), Cp);
  EXPECT_EQ(CodecGetChromaVSize(ctx), Cp);
  EXPECT_EQ(ctx->width, w);
  EXPECT_EQ(ctx->height, h);

  auto all = [](const uint8_t* p, size_t n, uint8_t v) { return std::all_of(p, p + n, [v](uint8_t x) { return x == v; }); };
  // Planes and their guard areas: 128 rows of luma width, 64 chroma rows in 4:2:0.
  EXPECT_TRUE(all(ctx->refY - 128 * w, static_cast<size_t>(L + 256 * w), 128));
  EXPECT_TRUE(all(ctx->refU - 64 * (w / 2), static_cast<size_t>(Cp + 128 * (w / 2)), 128));
  // The range starts 128 rows before the plane and runs 128 rows past it: 84480 + 256 * 352 =
  // 174592 bytes, guards included. Luma here starts at 0, while the reference luma starts at 128.
  EXPECT_TRUE(all(ctx->reconY - 128 * w, static_cast<size_t>(L + 256 * w), 0));
  EXPECT_TRUE(all(ctx->olderRefY, static_cast<size_t>(L), 0));
  EXPECT_TRUE(all(ctx->reconV, static_cast<size_t>(Cp), 128));
  EXPECT_TRUE(all(ctx->olderRefU, static_cast<size_t>(Cp), 128));
  // The upper guard is addressed by its first byte, 128 rows before the plane; the lower guard
  // begins right after the plane's last sample.
  EXPECT_EQ(ctx->guardAbove[kPlaneSetRef][0], ctx->refY - 128 * w);
  EXPECT_EQ(ctx->guardBelow[kPlaneSetRecon][1], ctx->reconU + Cp);
  // The spare planes are the older reference planes under a second name, not separate storage, so
  // a write through one name shows through the other.
  EXPECT_EQ(ctx->spareY, ctx->olderRefY);
  EXPECT_EQ(ctx->spareV, ctx->olderRefV);
  EXPECT_TRUE(all(ctx->inputY, static_cast<size_t>(L), 0));
  EXPECT_TRUE(all(ctx->inputU, static_cast<size_t>(Cp), 128));
  EXPECT_TRUE(all(ctx->inputV, static_cast<size_t>(Cp), 128));
  // One byte per 16x16 macroblock: 22 * 15 = 330 entries.
  EXPECT_TRUE(all(ctx->mbRefreshMap, static_cast<size_t>((w / 16) * (h / 16)), 3));

  // Block records: luma first, then U, then V, 16 bytes each.
  const auto* base = reinterpret_cast<const uint8_t*>(ctx->blockRecords);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->blockRecordsY), base);
  // One record per 8x8 block: 84480 / 64 = 1320 luma records, so U starts at byte 21120. V follows
  // another 330 records later, at byte 26400.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->blockRecordsU), base + (L / 64) * 16);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ctx->blockRecordsV), base + ((L + Cp) / 64) * 16);

  EXPECT_EQ(ctx->quantWeights0[0], 16);
  EXPECT_EQ(ctx->quantWeights0[7], 41);
  EXPECT_EQ(ctx->quantWeights0[63], 330);
  EXPECT_EQ(ctx->quantWeights1[56], 41);
  EXPECT_EQ(std::vector<int16_t>(ctx->quantWeights0, ctx->quantWeights0 + 64),
            std::vector<int16_t>(ctx->quantWeights1, ctx->quantWeights1 + 64));
  EXPECT_EQ(ctx->quantWeights2[0], 8);
  EXPECT_TRUE(std::all_of(ctx->quantWeights2 + 1, ctx->quantWeights2 + 64, [](int16_t v) { return v == 16; }));
  // Both names refer to the same memory, so anything written to this scratch buffer replaces the
  // position classes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx->positionClasses), ctx->scratch128[0]);

  EXPECT_EQ(ctx->qualityHint, 1);
  EXPECT_EQ(ctx->textureLevel, 15);
  EXPECT_EQ(ctx->framesSinceI, 1);
  EXPECT_EQ(ctx->maxIFrameDistance, 100000000);
  EXPECT_EQ(static_cast<uint32_t>(ctx->Buffer), 0x12345678u);
  EXPECT_EQ(ctx->qualityI, -1);
  EXPECT_EQ(ctx->qualityP, -1);
  EXPECT_EQ(ctx->adaptiveIntra, 1);
  EXPECT_EQ(ctx->qualityLimitI, 40);
  EXPECT_EQ(ctx->qualityLimitP, 200);
  EXPECT_EQ(ctx->qualityAverage, 7);
  // Sum, count and average have to agree from the start: 7 / 1 = 7.
  EXPECT_EQ(ctx->qualitySum, 7);
  EXPECT_EQ(ctx->qualityCount, 1);
  EXPECT_EQ(ctx->activityAverage, 400);
  EXPECT_EQ(ctx->keepCoderState, 0);
  EXPECT_EQ(ctx->statisticsFile, nullptr);
  EXPECT_EQ(ctx->nextSlice, nullptr);

  // The kernel installation ran and filled the phase tables from the slots.
  EXPECT_EQ(gPhaseMc8x8[3], gCodecKernels.McCopy8x8.Get());

  // Every block lies inside the arena and is 128-byte aligned.
  for (int i = 0; i < arena->usedCount; ++i) {
    // Entries hold offsets from the arena's start, so the base address is added before alignment
    // is tested.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(m.p) + arena->usedList[i].start) % 128, 0u);
    EXPECT_LE(arena->usedList[i].start + static_cast<uint32_t>(arena->usedList[i].length), m.size);
  }
}

TEST_F(CodecInstance, ReinitialisingTakesNoFurtherBlocks) {
  Memory m(static_cast<size_t>(CodecGetMemorySize(720, 576, 1)));
  CODEC_ARENA* arena = m.Arena();
  CODEC_CONTEXT* ctx = CodecCreate(arena, 1);
  SetCodecPrefilters({nullptr, nullptr, nullptr});
  ASSERT_EQ(CodecInitCompressor(ctx, 720, 576), 1);
  const int used = arena->usedCount;
  const int32_t freeTotal = arena->freeTotal;
  ASSERT_EQ(CodecInitCompressor(ctx, 720, 576), 1);
  EXPECT_EQ(arena->usedCount, used);
  EXPECT_EQ(arena->freeTotal, freeTotal);
}

TEST_F(CodecInstance, ArenaExhaustionMakesInitialisationFailInsteadOfUsingNull) {
  const int64_t full = CodecGetMemorySize(720, 480, 0);
  // Taking the per-frame scratch off the full size leaves roughly what set-up can draw on. A
  // fraction of the full size alone might still be enough for set-up to succeed.
  const int64_t frameScratch = 15 * 720 * 480 + kFrameScratchSymbolBuffers * kFrameScratchSymbolBufferBytes +
                               ReconTargetSnapshotBytes(720, 480, 0) + PaddingRowsSnapshotBytes(720, 480, 0);
  // Too small at several points of the set-up: early records, the planes, the compressor's buffers.
  for (int64_t size : {int64_t{40000}, int64_t{3000000}, (full - frameScratch) / 3, (full - frameScratch) * 2 / 3,
                       full - frameScratch - 2000000}) {
    // Cleared per size, so an error left by one round cannot satisfy the check in the next.
    gErrors.clear();
    Memory m(static_cast<size_t>(size));
    CODEC_ARENA* arena = m.Arena();
    ASSERT_NE(arena, nullptr);
    CODEC_CONTEXT* ctx = CodecCreate(arena, 0);
    // Even at 40000 bytes, at least 40000 - 32788 - 1023 = 6189 bytes remain after header and
    // padding, and the context itself must fit in them.
    ASSERT_NE(ctx, nullptr);
    SetCodecPrefilters({nullptr, nullptr, nullptr});
    EXPECT_EQ(CodecInitCompressor(ctx, 720, 480), 0) << size;
    EXPECT_FALSE(gErrors.empty()) << size;
    // A context whose set-up failed may lack buffers, so encoding has to refuse it and leave the
    // byte count at 0.
    EXPECT_EQ(CodecEncodeFrame(ctx, -1), 0);
    EXPECT_EQ(ctx->lastFrameBytes, 0);
  }
}

TEST_F(CodecInstance, NullAndBadArguments) {
  EXPECT_EQ(CodecInitCompressor(nullptr, 352, 240), 0);
  EXPECT_EQ(CodecInitInstance(nullptr, 352, 240), 0);
  EXPECT_EQ(CodecEncodeFrame(nullptr, -1), 0);
  EXPECT_EQ(CodecEndFrame(nullptr), 0);
  CodecFreeInstance(nullptr);
  CodecDestroy(nullptr);
  Memory m(1 << 20);
  CODEC_CONTEXT* ctx = CodecCreate(m.Arena(), 0);
  EXPECT_EQ(CodecInitCompressor(ctx, 0, 240), 0);
  EXPECT_EQ(CodecInitCompressor(ctx, 352, -16), 0);
  // Failure is reported as -1, which a caller must catch before converting to size_t, where it
  // would become a huge size.
  EXPECT_EQ(CodecGetMemorySize(4944, 480, 0), -1);
  EXPECT_EQ(CodecGetMemorySize(0, 480, 0), -1);
}

TEST_F(CodecInstance, EncodeFrameCodesAFrameAndEndsIt) {
  Memory m(static_cast<size_t>(CodecGetMemorySize(352, 240, 0)));
  CODEC_ARENA* arena = m.Arena();
  CODEC_CONTEXT* ctx = CodecCreate(arena, 0);
  ASSERT_EQ(CodecInitCompressor(ctx, 352, 240), 1);
  ctx->kbps = 1000;
  ctx->fps = 25;
  ctx->latencySeconds = 1.0f;
  // Scratch released during a frame leaves adjacent free entries behind; ending the frame merges them.
  void* a = CodecArenaAlloc(arena, 1000);
  void* b = CodecArenaAlloc(arena, 1000);
  CodecArenaFree(arena, a);
  CodecArenaFree(arena, b);
  // The two released blocks and the remainder are three separate entries, since releasing does not
  // merge them.
  ASSERT_EQ(arena->freeCount, 3);
  const int used = arena->usedCount;
  // Remembered before coding because the reconstruction becomes the reference by exchanging
  // pointers: refY must afterwards hold this very address, not a copy of the samples.
  uint8_t* target = ctx->reconY;
  // The first frame of an instance is an I frame, coded and reconstructed, and becomes the reference.
  ASSERT_EQ(CodecEncodeFrame(ctx, -1), 1);
  EXPECT_GT(ctx->lastFrameBytes, 7);
  EXPECT_EQ(ctx->lastFrameBytes, ctx->frameBytes);
  EXPECT_EQ(ctx->lastFrameType, kFrameTypeI);
  EXPECT_EQ(ctx->refY, target);
  EXPECT_EQ(arena->usedCount, used) << "the frame's scratch went back to the arena";
  EXPECT_EQ(arena->freeCount, 1);
  ctx->lastFrameBytes = 0;
  EXPECT_EQ(CodecEndFrame(ctx), 0);
}

TEST_F(CodecInstance, FreeInstanceReturnsEveryBlock) {
  SetCodecPrefilters({nullptr, nullptr, nullptr});
  Memory m(static_cast<size_t>(CodecGetMemorySize(352, 240, 1)));
  CODEC_ARENA* arena = m.Arena();
  const int32_t total = arena->freeTotal;
  CODEC_CONTEXT* ctx = CodecCreate(arena, 1);
  ASSERT_EQ(CodecInitCompressor(ctx, 352, 240), 1);
  // Returns the buffers but keeps the context itself, which is still read below; CodecDestroy then
  // releases that last block.
  CodecFreeInstance(ctx);
  EXPECT_EQ(arena->usedCount, 1) << "only the record stays";
  EXPECT_EQ(ctx->outputBuffer, nullptr);
  CodecDestroy(ctx);
  EXPECT_EQ(arena->usedCount, 0);
  // Releases leave separate entries, so a merge is needed before the arena can be compared with
  // its untouched state.
  CodecArenaMergeFree(arena);
  EXPECT_EQ(arena->freeCount, 1);
  EXPECT_EQ(arena->freeTotal, total);
}

TEST(CodecSizes, ChromaTotalSizeByColorSpace) {
  // Both chroma planes together, each rounded down on its own: 17x17 has 289 samples, giving 2 *
  // 72 = 144 in colour space 0 and 2 * 144 = 288 in colour space 1. The unlisted value 9 gives the
  // same size as 0.
  struct Case {
    int w, h, cs;
    int64_t bytes;
  } cases[] = {{720, 480, 0, 172800}, {720, 480, 1, 345600}, {720, 480, 2, 172800}, {720, 480, 3, 691200},
               {720, 480, 9, 172800}, {18, 18, 0, 162},      {18, 18, 1, 324},      {17, 17, 0, 144},
               {17, 17, 1, 288}};
  for (const Case& c : cases) EXPECT_EQ(ChromaTotalSize(c.w, c.h, c.cs), c.bytes) << c.w << " " << c.cs;
}

TEST(CodecSizes, MemorySizeGrowsWithPictureAndChroma) {
  EXPECT_GT(CodecGetMemorySize(720, 480, 1), CodecGetMemorySize(720, 480, 0));
  EXPECT_GT(CodecGetMemorySize(1920, 1088, 0), CodecGetMemorySize(720, 480, 0));
  // Even the smallest picture carries the fixed reserve and the stream buffer, so the size does
  // not shrink in proportion to the picture.
  EXPECT_GT(CodecGetMemorySize(16, 16, 0), kCodecFixedReserveBytes + kCodecStreamBufferBytes);
}

TEST(CodecSmallOperations, FrameRateAndLastType) {
  CODEC_CONTEXT ctx{};
  CodecSetFrameRate(&ctx, 29.97f);
  EXPECT_EQ(CodecFrameRate(&ctx), 30);
  // A half goes up: 24.5 reads back as 25, where rounding to the nearest even number would give
  // 24.
  CodecSetFrameRate(&ctx, 24.5f);
  EXPECT_EQ(CodecFrameRate(&ctx), 25);
  CodecSetFrameRate(&ctx, 23.4f);
  EXPECT_EQ(CodecFrameRate(&ctx), 23);
  ctx.lastFrameType = kFrameTypeI;
  EXPECT_EQ(CodecLastFrameType(&ctx), 1);
  EXPECT_EQ(CodecLastFrameWasI(&ctx), 1);
  ctx.lastFrameType = kFrameTypeR;
  EXPECT_EQ(CodecLastFrameWasI(&ctx), 0);
}

}  // namespace

}  // namespace codec_instance_test
