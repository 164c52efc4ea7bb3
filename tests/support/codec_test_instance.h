// A complete encoder instance for tests of the coding stages: an arena of CodecGetMemorySize bytes on
// the heap, the record created and initialised for the given size and layout.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"

class CodecTestInstance {
 public:
  CodecTestInstance(int32_t width, int32_t height, int32_t colorSpace = 0) {
    const int64_t size = CodecGetMemorySize(width, height, colorSpace);
    if (size <= 0) return;
    memory_ = std::malloc(static_cast<size_t>(size));
    if (memory_ == nullptr || !CodecArenaInit(memory_, static_cast<size_t>(size))) return;
    CODEC_CONTEXT* ctx = CodecCreate(static_cast<CODEC_ARENA*>(memory_), colorSpace);
    if (ctx != nullptr && CodecInitCompressor(ctx, width, height) == 1) ctx_ = ctx;
  }
  ~CodecTestInstance() { std::free(memory_); }
  CodecTestInstance(const CodecTestInstance&) = delete;
  CodecTestInstance& operator=(const CodecTestInstance&) = delete;

  // Null when the instance could not be set up.
  CODEC_CONTEXT* get() const { return ctx_; }
  CODEC_CONTEXT* operator->() const { return ctx_; }
  int64_t ArenaInUse() const { return CodecArenaBytesInUse(static_cast<const CODEC_ARENA*>(memory_)); }

 private:
  void* memory_ = nullptr;
  CODEC_CONTEXT* ctx_ = nullptr;
};
