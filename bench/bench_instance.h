// A codec instance in an arena of its own, for the benchmark programs. The arena is allocated as the
// pipeline allocates it (CodecLargeBlock: 2 MB aligned, asked for huge pages), with no clearing pass: a
// profile of a benchmark then shows the codec's own work, not the filling of tens of megabytes the codec
// writes before it reads them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/large_block.h"
#include "codec/encoder/encoder_instance.h"

struct BenchInstance {
  BenchInstance(int w, int h) {
    const int64_t bytes = CodecGetMemorySize(w, h, 0);
    if (bytes <= 0 || !block.Allocate(static_cast<size_t>(bytes))) return;
    base = static_cast<uint8_t*>(block.data());
    if (base == nullptr || !CodecArenaInit(base, static_cast<size_t>(bytes))) return;
    ctx = CodecCreate(reinterpret_cast<CODEC_ARENA*>(base), 0);
    if (ctx != nullptr && CodecInitCompressor(ctx, w, h) != 1) ctx = nullptr;
  }
  BenchInstance(const BenchInstance&) = delete;
  BenchInstance& operator=(const BenchInstance&) = delete;
  CodecLargeBlock block;
  uint8_t* base = nullptr;
  CODEC_CONTEXT* ctx = nullptr;
};

// The coding controls every codec benchmark runs with (one thread, the full analysis, the rate control
// holding its buffer, the standard quality limits); each benchmark sets its own size, rate and search.
inline void SetBenchCodingControls(CODEC_CONTEXT* c) {
  c->analysisEnable = 1;
  c->bufferControl = 1;
  c->typeMode = 0;
  c->budgetChecks = 1;
  c->adaptiveIntra = 1;
  c->textureLevel = 15;
  c->qualityLimitI = 40;
  c->qualityLimitP = 300;
  c->MultipleCPU = 0;
  c->headerFlag = 1;
}
