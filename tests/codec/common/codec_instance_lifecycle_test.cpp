// Instances created, used and freed again and again in one arena: every block goes back, so the
// pipeline's restarts (which re-create the instances in the same arena) never run the arena dry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_error.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"
#include "picture/synthetic_sequence.h"

namespace codec_instance_lifecycle_test {

namespace {

std::vector<std::string> gErrors;
void RecordError(const char*, const char* text) { gErrors.emplace_back(text); }

TEST(CodecInstanceLifecycle, HundredRecreationsLeakNoArenaBlock) {
  gErrors.clear();
  SetCodecErrorHook(&RecordError);
  const int64_t bytes = CodecGetMemorySize(176, 144, 1);
  ASSERT_GT(bytes, 0);
  void* memory = std::malloc(static_cast<size_t>(bytes));
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(CodecArenaInit(memory, static_cast<size_t>(bytes)), 1);
  auto* arena = static_cast<CODEC_ARENA*>(memory);
  const int32_t freeTotal = arena->freeTotal;
  ASSERT_EQ(arena->freeCount, 1);

  struct Size {
    int32_t w, h, cs;
  } const sizes[] = {{176, 144, 1}, {128, 96, 0}, {160, 112, 0}};
  // Alternating sizes, pre-filters and inter-frame requests (which take the reconstruction snapshot).
  for (int round = 0; round < 100; ++round) {
    const Size& s = sizes[round % 3];
    CODEC_CONTEXT* ctx = CodecCreate(arena, s.cs);
    ASSERT_NE(ctx, nullptr) << round;
    ASSERT_EQ(CodecInitCompressor(ctx, s.w, s.h), 1) << round;
    SYNTHETIC_SEQUENCE seq;
    seq.width = s.w;
    seq.height = s.h;
    seq.colorSpace = s.cs;
    seq.sceneCutFrame = 2;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(FillSyntheticFrame(seq, round + i, ctx->inputY, ctx->inputU, ctx->inputV), 1);
      ctx->kbps = round % 2 == 0 ? 1000 : 30;  // the low target drops frames
      ctx->fps = 25.0f;
      ctx->latencySeconds = 1.0f;
      ctx->analysisEnable = 1;
      ctx->bufferControl = 1;
      ctx->budgetChecks = 1;
      ctx->preFilterFlags = (round / 3) % 3 == 0 ? 0x80 : (round / 3) % 3 == 1 ? 0x30 : 0;
      ctx->maxIFrameDistance = round % 4 == 0 ? 1 : 100000000;
      ASSERT_EQ(CodecEncodeFrame(ctx, -1), 1) << round << " " << i;
    }
    CodecFreeInstance(ctx);
    CodecDestroy(ctx);
    ASSERT_EQ(arena->usedCount, 0) << "round " << round;
    CodecArenaMergeFree(arena);
    ASSERT_EQ(arena->freeCount, 1) << "round " << round;
    ASSERT_EQ(arena->freeTotal, freeTotal) << "round " << round;
  }
  EXPECT_EQ(gErrors.size(), 0u);
  SetCodecErrorHook(nullptr);
  std::free(memory);
}

}  // namespace

}  // namespace codec_instance_lifecycle_test
