// The encoder's synthetic run: a codec instance codes a panning picture as the pipeline would drive it,
// first with intra refresh off, then on, and the run prints how many frames of each type it coded and
// their average size.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/frame/codec_arena.h"
#include "codec/frame/codec_context.h"
#include "codec/frame/codec_frame_stages.h"
#include "codec/frame/codec_instance.h"

// Writes the context's input planes for picture n, with rows packed at exactly the picture width
// and chroma at half size both ways. The same n gives the same picture at a given size.
inline void FillSyntheticFrame(CODEC_CONTEXT* ctx, int32_t n) {
  const int32_t w = ctx->width, h = ctx->height;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double sx = x + 1.5 * n, sy = y + 0.5 * n;
      // The waves add at most 60 either way and the 24-sample checkerboard 20, so values stay
      // within 48 to 208 and the cast cannot wrap.
      const double v = 128 + 60 * std::sin(sx * 0.07) * std::cos(sy * 0.05) +
                       ((static_cast<int32_t>(sx) / 24 + static_cast<int32_t>(sy) / 24) % 2 ? 20 : -20);
      ctx->inputY[y * w + x] = static_cast<uint8_t>(v);
    }
  }
  for (int32_t i = 0; i < (w / 2) * (h / 2); ++i) {
    // U is a ramp from 118 to 137 that shifts by one sample per picture; V depends only on the
    // chroma row, so it stays still.
    ctx->inputU[i] = static_cast<uint8_t>(118 + (i + n) % 20);
    ctx->inputV[i] = static_cast<uint8_t>(128 + (i / (w / 2)) % 16);
  }
}

// Returns 0 when the run coded every frame, 1 otherwise.
inline int RunSyntheticCoding() {
  constexpr int32_t kWidth = 352, kHeight = 288, kFrames = 60;
  InstallCodecFrameStages();
  const int64_t bytes = CodecGetMemorySize(kWidth, kHeight, 0);
  if (bytes <= 0) return 1;
  // This buffer backs the arena the codec instance is created in, so it must stay alive and
  // unresized until the instance is freed.
  std::vector<uint8_t> arena(static_cast<size_t>(bytes));
  if (!CodecArenaInit(arena.data(), arena.size())) return 1;
  CODEC_CONTEXT* ctx = CodecCreate(reinterpret_cast<CODEC_ARENA*>(arena.data()), 0);
  if (ctx == nullptr || !CodecInitCompressor(ctx, kWidth, kHeight)) return 1;
  int status = 0;
  for (int32_t refresh = 0; refresh < 2; ++refresh) {
    int64_t count[6] = {}, size[6] = {};
    for (int32_t n = 0; n < kFrames; ++n) {
      ctx->kbps = 1000;
      ctx->fps = 25.0f;
      ctx->latencySeconds = 1.0f;
      ctx->analysisEnable = 1;
      ctx->motionSearchSetup = 1;
      ctx->qualityHint = 1;
      ctx->bufferControl = 1;
      ctx->budgetChecks = 1;
      ctx->intraRefresh = refresh;
      ctx->maxIFrameDistance = refresh ? 25 : 100000000;
      // The second pass takes pictures 60 to 119 on the same instance, so the pan continues
      // without a jump when refresh is switched on.
      FillSyntheticFrame(ctx, refresh * kFrames + n);
      // A failed frame makes the run return 1, but the remaining frames are still coded.
      if (!CodecEncodeFrame(ctx, 1)) status = 1;
      const int32_t type = ctx->lastFrameType;
      if (type >= 0 && type < 6) {
        count[type] += 1;
        size[type] += ctx->lastFrameBytes;
      }
    }
    std::printf("synthetic %dx%d, intra refresh %s: ", kWidth, kHeight, refresh ? "on" : "off");
    static const char* const kNames[6] = {"", "I", "P", "", "S", "R"};
    // Type 4 comes last because it ends the line; a type with no frames prints an average of 0
    // instead of dividing by zero.
    for (int32_t type : {1, 2, 5, 4}) {
      std::printf("%s %lld (%lld bytes on average)%s", kNames[type], static_cast<long long>(count[type]),
                  count[type] > 0 ? static_cast<long long>(size[type] / count[type]) : 0LL, type == 4 ? "\n" : ", ");
    }
  }
  CodecFreeInstance(ctx);
  return status;
}
