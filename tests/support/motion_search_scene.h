// Pictures for motion-search tests on a MotionTestContext: smooth textures written into a plane and its
// guard rows (so candidates near the edges see picture content, not zeros), and current pictures made
// from a reference by a known motion.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/common/codec_kernels.h"
#include "codec/encoder/average_search.h"
#include "tests/support/motion_test_context.h"

// A smooth, aperiodic texture with detail at several scales; `seed` picks a different one.
inline uint8_t SceneTexture(int32_t x, int32_t y, int32_t seed) {
  const double s = 0.37 * seed;
  const double v = 128.0 + 45.0 * std::sin(0.23 * x + 1.3 * s) * std::cos(0.19 * y - s) +
                   30.0 * std::sin(0.071 * (x + 2 * y) + 2.0 * s) + 20.0 * std::cos(0.13 * x * std::sin(0.05 * y + s)) +
                   12.0 * std::sin(0.41 * y + 0.29 * x + s);
  return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Writes the texture into the whole buffer of a luma plane, guard rows included.
inline void FillPlaneTexture(GuardedPlane& plane, int32_t width, int32_t seed) {
  const int64_t rowsBefore = plane.guard / width;
  for (size_t i = 0; i < plane.block.size(); ++i) {
    const int64_t row = static_cast<int64_t>(i) / width - rowsBefore;
    const int32_t column = static_cast<int32_t>(static_cast<int64_t>(i) % width);
    plane.block[i] = SceneTexture(column, static_cast<int32_t>(row), seed);
  }
}

struct SearchScene {
  MotionTestContext m;
  std::vector<uint8_t> input;
  std::vector<uint8_t> blockBuffers;

  SearchScene(int32_t width, int32_t height, int32_t colorSpace = 0)
      : m(width, height, colorSpace), input(static_cast<size_t>(width) * height, 0),
        blockBuffers(2 * kCodecBlockBufferCount * kCodecBlockBufferBytes) {
    CODEC_CONTEXT* c = m.ctx.get();
    c->inputY = input.data();
    for (int i = 0; i < kCodecBlockBufferCount; ++i) {
      c->blockBuffersA[i] = blockBuffers.data() + i * kCodecBlockBufferBytes;
      c->blockBuffersB[i] = blockBuffers.data() + (kCodecBlockBufferCount + i) * kCodecBlockBufferBytes;
    }
    c->Q = 10;
    c->kbps = 4000;
    c->fps = 30.0f;
    c->qualityHint = 1;
    c->motionSearchSetup = 1;
    c->analysisEnable = 1;
    c->MultipleCPU = 0;
    c->refreshColumnX = 0;
    for (uint8_t& b : m.refreshMap) b = 3;
  }
  CODEC_CONTEXT* ctx() { return m.ctx.get(); }
  int32_t Width() const { return m.ctx->width; }
  int32_t Height() const { return m.ctx->height; }
  uint8_t* Ref() { return m.ctx->refY; }
  uint8_t* Older() { return m.ctx->olderRefY; }

  // The input made of `picture`'s 16x16 blocks at vector (vx, vy), through the interpolation kernels.
  void ShiftedInput(const uint8_t* picture, int32_t vx, int32_t vy) {
    const int32_t w = Width(), h = Height();
    alignas(16) uint8_t block[256];
    for (int32_t y = 0; y < h; y += 16) {
      for (int32_t x = 0; x < w; x += 16) {
        if (InterpolateCandidate16x16(w, h, picture, block, x, y, vx, vy) != 0) continue;
        for (int32_t r = 0; r < 16; ++r) {
          for (int32_t c = 0; c < 16; ++c) input[static_cast<size_t>((y + r) * w + x + c)] = block[16 * r + c];
        }
      }
    }
  }
};
