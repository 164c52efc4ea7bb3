/*
 * Builds an overlapped prediction by motion-compensating one block five times and mixing the
 * results with weights that depend on the position. DecodeMotionCompensate walks the block
 * records, gathers the own and neighbour vectors and hands them to ObmcBlock, which writes a
 * packed block that is then copied into the output plane. DecodeObmcBlock8x8 and
 * DecodeObmcBlock4x4 offer the same step for a single block with the caller's vectors. The order
 * own, above, below, left, right must match in the vector array, the predictions and the blend
 * arguments, since only the position tells them apart.
 */
#include "codec/common/obmc.h"

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/reference_bounds.h"

namespace {

// H.263 Annex F weights: at every position the three add up to 8.
constexpr uint8_t kOwn8[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    4, 5, 5, 5, 5, 5, 5, 4,
};
constexpr uint8_t kVertical8[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,
};
// Not the transpose of kVertical8: at row 1, column 1 this weight is 2 and the vertical one is 1,
// which with the own weight 5 gives 8.
constexpr uint8_t kHorizontal8[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 1, 1, 1, 1, 1, 1, 2,
};
// The 4x4 weights add up to 8 as well, for example 6 + 1 + 1 at position 5, so the blend can
// divide by a shift of 3.
constexpr uint8_t kOwn4[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
constexpr uint8_t kVertical4[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
constexpr uint8_t kHorizontal4[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

struct Vector {
  int32_t x;
  int32_t y;
};

// Five predictions of one block, own, above, below, left, right, each through the phase table of its
// vector, then the blend. n is 8 (luma) or 4 (chroma).
void ObmcBlock(CODEC_CONTEXT* ctx, uint8_t* output, const uint8_t* reference, const Vector (&vectors)[5], int32_t x,
               int32_t y, int32_t n) {
  const int32_t pitch = n == 8 ? ctx->width : ctx->width / 2;
  const PLANE_EXTENT extent = n == 8 ? LumaPlaneExtent(ctx) : ChromaPlaneExtent(ctx);
  McPhaseProc* table = n == 8 ? gPhaseMc8x8 : gPhaseMc4x4;
  // Each prediction is packed with stride n, so a 4x4 block uses only the first 16 of its 64
  // bytes.
  alignas(16) uint8_t predictions[5][64];
  for (int32_t k = 0; k < 5; ++k) {
    const int32_t vx = vectors[k].x;
    const int32_t vy = vectors[k].y;
    // The whole parts of the vector move the start sample, and the phase picks the function that
    // handles the rest. The sum can fall outside the picture, so it must pass through
    // ClampedSource before anything reads from it.
    const int64_t offset = (y + VectorWholePart(vy)) * pitch + (x + VectorWholePart(vx));
    const uint8_t* src = ClampedSource(reference, offset, extent, n, n, pitch);
    table[PhaseIndex(vx, vy)](src, predictions[k], pitch, n);
  }
  if (n == 8)
    gCodecKernels.BlendOverlapped8x8(predictions[0], predictions[1], predictions[2], predictions[3], predictions[4],
                                     output);
  else
    gCodecKernels.BlendOverlapped4x4(predictions[0], predictions[1], predictions[2], predictions[3], predictions[4],
                                     output);
}

}  // namespace

void BlendOverlapped8x8Plain(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                             const uint8_t* right, uint8_t* out) {
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      const int32_t i = 8 * r + c;
      const int32_t vertical = r < 4 ? above[i] : below[i];
      const int32_t horizontal = c < 4 ? left[i] : right[i];
      // The weights sum to 8, so the largest sum is 255 * 8 + 4 = 2044 and the result stays within
      // 255. At position 0, own 100, above 120 and left 90 give (400 + 240 + 180 + 4) >> 3 = 103.
      out[i] = static_cast<uint8_t>((own[i] * kOwn8[i] + vertical * kVertical8[i] + horizontal * kHorizontal8[i] + 4) >>
                                    3);
    }
  }
}

void BlendOverlapped4x4Plain(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                             const uint8_t* right, uint8_t* out) {
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t i = 4 * r + c;
      const int32_t vertical = r < 2 ? above[i] : below[i];
      const int32_t horizontal = c < 2 ? left[i] : right[i];
      const int32_t s = own[i] * kOwn4[i] + vertical * kVertical4[i] + horizontal * kHorizontal4[i];
      // 1024 is 8 * 128. A sum of 1028 (128.5) becomes 1032 >> 3 = 129, while 1020 (127.5) becomes
      // 1023 >> 3 = 127.
      out[i] = static_cast<uint8_t>(s >= 1024 ? (s + 4) >> 3 : (s + 3) >> 3);
    }
  }
}

void DecodeObmcBlock8x8(CODEC_CONTEXT* ctx, uint8_t* output, const uint8_t* reference, int32_t ownX, int32_t ownY,
                        int32_t aboveX, int32_t aboveY, int32_t belowX, int32_t belowY, int32_t leftX, int32_t leftY,
                        int32_t rightX, int32_t rightY, int32_t x, int32_t y) {
  const Vector vectors[5] = {{ownX, ownY}, {aboveX, aboveY}, {belowX, belowY}, {leftX, leftY}, {rightX, rightY}};
  ObmcBlock(ctx, output, reference, vectors, x, y, 8);
}

void DecodeObmcBlock4x4(CODEC_CONTEXT* ctx, uint8_t* output, const uint8_t* reference, int32_t ownX, int32_t ownY,
                        int32_t aboveX, int32_t aboveY, int32_t belowX, int32_t belowY, int32_t leftX, int32_t leftY,
                        int32_t rightX, int32_t rightY, int32_t x, int32_t y) {
  const Vector vectors[5] = {{ownX, ownY}, {aboveX, aboveY}, {belowX, belowY}, {leftX, leftY}, {rightX, rightY}};
  ObmcBlock(ctx, output, reference, vectors, x, y, 4);
}

int32_t DecodeMotionCompensate(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t w = ctx->width;
  const int32_t cw = w / 2;
  const int32_t W = w / 8;
  const int32_t H = ctx->height / 8;
  const MACROBLOCK_INFO* info = ctx->macroblockInfo;
  alignas(16) uint8_t blended[64];
  for (int32_t i = 0; i < H; ++i) {
    for (int32_t j = 0; j < W; ++j) {
      const MACROBLOCK_INFO& r = info[i * W + j];
      // PredictBlockLayout skips luma or chroma on these same flags, except in flat-filled blocks.
      if (!r.codeFlagA && !r.codeFlagB) continue;
      // A neighbour that is missing or has two vectors contributes the block's own vector.
      const Vector own{r.vecX, r.vecY};
      // The exists test comes first because the index may lie outside the records: above block (0,
      // 0) it would be -W.
      auto neighbour = [&](bool exists, int32_t index) {
        if (!exists || info[index].twoVectors != 0) return own;
        return Vector{info[index].vecX, info[index].vecY};
      };
      Vector vectors[5] = {own, neighbour(i >= 1, (i - 1) * W + j), neighbour(i < H - 1, (i + 1) * W + j),
                           neighbour(j >= 1, i * W + j - 1), neighbour(j < W - 1, i * W + j + 1)};
      if (r.codeFlagA) {
        ObmcBlock(ctx, blended, ctx->searchRefY, vectors, 8 * j, 8 * i, 8);
        gCodecKernels.Store8x8(blended, y + static_cast<ptrdiff_t>(8 * i) * w + 8 * j, w);
      }
      if (r.codeFlagB) {
        // Halve every component and keep the bias.
        for (Vector& vec : vectors) {
          // 4096 stands for no motion and maps to itself: (4096 >> 1) + 2048 = 4096, and 4100
          // becomes 4098. The array is changed in place, so the luma prediction has to come before
          // this loop.
          vec.x = (vec.x >> 1) + 2048;
          vec.y = (vec.y >> 1) + 2048;
        }
        uint8_t* planes[2] = {u, v};
        const uint8_t* references[2] = {ctx->searchRefU, ctx->searchRefV};
        for (int32_t p = 0; p < 2; ++p) {
          ObmcBlock(ctx, blended, references[p], vectors, 4 * j, 4 * i, 4);
          // The block buffer is shared by luma, U and V, so each result must be copied out before
          // the next ObmcBlock call.
          uint8_t* dst = planes[p] + static_cast<ptrdiff_t>(4 * i) * cw + 4 * j;
          for (int32_t row = 0; row < 4; ++row)
            for (int32_t c = 0; c < 4; ++c) dst[static_cast<ptrdiff_t>(row) * cw + c] = blended[4 * row + c];
        }
      }
    }
  }
  return 0;
}
