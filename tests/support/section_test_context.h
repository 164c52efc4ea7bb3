// A bare codec instance record for tests of the section writers and readers: an arena over a heap
// block, a cleared coder state and the three weight tables and position-class table the side
// information uses. Nothing else of the record is set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/sections.h"

struct SectionTestContext {
  std::vector<uint8_t> block;
  std::unique_ptr<CODEC_CONTEXT> ctx = std::make_unique<CODEC_CONTEXT>();
  std::unique_ptr<CODER_STATE> state = std::make_unique<CODER_STATE>();
  int16_t weights[3][64] = {};
  int16_t classes[64] = {};

  explicit SectionTestContext(size_t arenaBytes = 1 << 20) : block(arenaBytes) {
    CodecArenaInit(block.data(), block.size());
    *ctx = CODEC_CONTEXT{};
    ctx->arena = reinterpret_cast<CODEC_ARENA*>(block.data());
    CoderStateClear(state.get());
    ctx->coderState = state.get();
    ctx->quantWeights0 = weights[0];
    ctx->quantWeights1 = weights[1];
    ctx->quantWeights2 = weights[2];
    ctx->positionClasses = classes;
  }
  int64_t ArenaInUse() const { return CodecArenaBytesInUse(ctx->arena); }
};
