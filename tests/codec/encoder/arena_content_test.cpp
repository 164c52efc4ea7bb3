// The arena is not cleared when it is laid out: every block the encoder takes from it is written before
// it is read. So what the memory held before (zeros, ones, leftovers of an earlier instance) changes no
// coded byte and no sample of the reconstructed reference, whatever the picture size, chroma layout,
// motion-search set-up, intra refresh and pre-filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/frame_format.h"
#include "codec/encoder/encoder_instance.h"
#include "picture/synthetic_sequence.h"
#include "tests/support/pframe_codec_loop.h"

namespace {

enum class Fill { kZero, kOnes, kRandom };

struct Coded {
  std::vector<uint8_t> bytes;      // the coded frames one after the other
  std::vector<uint8_t> reference;  // the last reconstructed reference, luma and chroma
};

struct Case {
  const char* name;
  int32_t width, height, colorSpace;
  int32_t kbps;
  int32_t intraRefresh;
  int32_t preFilterFlags;
  int32_t fixedQ;  // 0: the rate control chooses; else an I frame, then P frames, all at this quantiser
};

// Codes `frames` pictures of the synthetic sequence on an instance whose arena held `fill` before it was
// laid out: the first intra, the rest predicted (or refreshed), the two motion-search set-ups in turn.
Coded CodeIn(const Case& c, Fill fill, int32_t frames) {
  Coded result;
  const int64_t size = CodecGetMemorySize(c.width, c.height, c.colorSpace);
  EXPECT_GT(size, 0);
  std::vector<uint8_t> memory(static_cast<size_t>(size));
  if (fill == Fill::kOnes) std::memset(memory.data(), 0xFF, memory.size());
  if (fill == Fill::kRandom) {
    std::mt19937 rng(7);
    // Through a pointer, not an iterator: calls per byte in the unoptimised sanitizer build.
    uint8_t* out = memory.data();
    const size_t n = memory.size();
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rng());
  }
  if (!CodecArenaInit(memory.data(), memory.size())) {
    ADD_FAILURE() << "arena";
    return result;
  }
  CODEC_CONTEXT* ctx = CodecCreate(reinterpret_cast<CODEC_ARENA*>(memory.data()), c.colorSpace);
  if (ctx == nullptr || CodecInitCompressor(ctx, c.width, c.height) != 1) {
    ADD_FAILURE() << "instance";
    return result;
  }
  SYNTHETIC_SEQUENCE seq;
  seq.width = c.width;
  seq.height = c.height;
  seq.colorSpace = c.colorSpace;
  for (int32_t i = 0; i < frames; ++i) {
    EXPECT_EQ(FillSyntheticFrame(seq, i, ctx->inputY, ctx->inputU, ctx->inputV), 1);
    PFrameLoopSettings settings;
    settings.kbps = c.kbps;
    settings.motionSearchSetup = i % 2;
    settings.intraRefresh = c.intraRefresh;
    ApplyPFrameLoopSettings(ctx, settings);
    ctx->preFilterFlags = c.preFilterFlags;
    if (c.fixedQ != 0) {
      ctx->typeMode = 2;
      ctx->frameType = i == 0 ? kFrameTypeI : kFrameTypeP;
      ctx->Q = c.fixedQ;
    }
    EXPECT_EQ(CodecEncodeFrame(ctx, -1), 1) << c.name << " frame " << i;
    result.bytes.insert(result.bytes.end(), ctx->outputBuffer, ctx->outputBuffer + ctx->lastFrameBytes);
  }
  const size_t luma = static_cast<size_t>(CodecGetLumaSize(ctx));
  const size_t chroma = static_cast<size_t>(CodecGetChromaUSize(ctx));
  result.reference.insert(result.reference.end(), ctx->refY, ctx->refY + luma);
  result.reference.insert(result.reference.end(), ctx->refU, ctx->refU + chroma);
  result.reference.insert(result.reference.end(), ctx->refV, ctx->refV + chroma);
  return result;
}

TEST(ArenaContent, CodedBytesDoNotDependOnWhatTheArenaHeldBefore) {
  PFrameCodecStages stages;
  const Case cases[] = {
      {"720x480 4:2:0", 720, 480, 0, 2000, 0, 0, 0},
      // Coarse quantisers: the frame core thins coefficients by the records' quantiser codes.
      {"720x480 4:2:0 at Q 100", 720, 480, 0, 2000, 0, 0, 100},
      {"720x480 4:2:0 intra refresh, pre-filters", 720, 480, 0, 2000, 1,
       kPreFilterMinMax | kPreFilterSoft | kPreFilterDenoise, 0},
      {"352x288 4:2:2", 352, 288, 1, 800, 0, kPreFilterSoft, 0},
      {"1280x720 4:2:0 intra refresh", 1280, 720, 0, 3000, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const Coded zero = CodeIn(c, Fill::kZero, 5);
    ASSERT_GT(zero.bytes.size(), 1000u) << c.name;
    for (Fill fill : {Fill::kOnes, Fill::kRandom}) {
      const Coded other = CodeIn(c, fill, 5);
      const std::string what = std::string(c.name) + (fill == Fill::kOnes ? ", arena of 0xFF" : ", arena of noise");
      EXPECT_TRUE(other.bytes == zero.bytes) << what << ": the coded bytes differ";
      EXPECT_TRUE(other.reference == zero.reference) << what << ": the reference differs";
    }
  }
}

}  // namespace
