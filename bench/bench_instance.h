// A codec instance in an arena of its own, 1024-byte aligned, for the benchmark programs.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"

struct BenchInstance {
  BenchInstance(int w, int h) {
    const int64_t bytes = CodecGetMemorySize(w, h, 0);
    block.resize(static_cast<size_t>(bytes) + 1024);
    uint8_t* base = block.data() + (1024 - reinterpret_cast<uintptr_t>(block.data()) % 1024) % 1024;
    CodecArenaInit(base, static_cast<size_t>(bytes));
    ctx = CodecCreate(reinterpret_cast<CODEC_ARENA*>(base), 0);
    CodecInitCompressor(ctx, w, h);
  }
  std::vector<uint8_t> block;
  CODEC_CONTEXT* ctx = nullptr;
};
