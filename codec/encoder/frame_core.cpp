// Frame encode core (see frame_core.h).
#include "codec/encoder/frame_core.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "codec/common/block_metrics.h"
#include "codec/common/block_record.h"
#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/encoder/frame_prefilter.h"
#include "codec/encoder/texture_coding.h"
#include "codec/encoder/zero_block_bound.h"

namespace {

std::atomic<CodeTextureFn> gTextureCoder{&CodeFrameTexture};

constexpr int32_t kAlwaysIntraEnergy = 313601;

struct BlockWork {
  alignas(16) int16_t source[64];
  alignas(16) int16_t residual[64];
};

// Whether the macroblock of a block of the band's plane is in this frame's refresh band.
bool InRefreshBand(const BAND_RECORD& band, int32_t blockRow, int32_t blockCol) {
  const CODEC_CONTEXT* ctx = band.ctx;
  if (!ctx->intraRefresh || ctx->mbRefreshMap == nullptr) return false;
  // Luma position of the block's top-left sample.
  const int64_t x = static_cast<int64_t>(blockCol) * 8 * ctx->width / band.width;
  const int64_t y = static_cast<int64_t>(blockRow) * 8 * ctx->height / band.height;
  const int64_t mbRows = ctx->height / 16;
  return ctx->mbRefreshMap[(x / 16) * mbRows + y / 16] == 1;
}

// Decides how one block is coded and fills its record and work blocks: its source samples and their
// activity, then, for a predicted block, its residual and energy, no texture when the residual is zero,
// and intra coding when the residual is too large for the block's activity.
void DecideBlock(const BAND_RECORD& band, BLOCK_RECORD& rec, BlockWork& work, int32_t row, int32_t col,
                 bool refresh) {
  const CODEC_CONTEXT* ctx = band.ctx;
  rec.HasTexture = 1;
  rec.Coded = 0;
  rec.Plane = static_cast<uint8_t>(band.kind);
  rec.Intra = 0;
  rec.FrameTransform = 1;
  rec.Merged16 = 0;
  const int64_t offset = static_cast<int64_t>(row) * 8 * band.width + static_cast<int64_t>(col) * 8;
  gCodecKernels.LoadPixelsToShorts8x8(band.source + offset, work.source, band.width);
  const int32_t activity = gCodecKernels.BlockActivity64(work.source);
  rec.Activity = static_cast<uint16_t>(std::clamp(activity, 0, 65535));
  if (band.prediction == nullptr || refresh) {
    rec.Intra = 1;
    return;
  }
  gCodecKernels.SubtractPixels8x8(work.source, band.prediction + offset, work.residual, band.width);
  const int32_t e = gCodecKernels.BlockSumSquares64(work.residual);
  rec.ResidualEnergy = e;
  if (e == 0) {
    rec.HasTexture = 0;
    rec.Coded = 0;
    return;
  }
  const int32_t a = rec.Activity;
  const int32_t q = ctx->Q;
  if (e >= kAlwaysIntraEnergy || (q < 20 && a < 2 && e > 100) ||
      ((q >= 20 || a >= 2) && a < 50 && e > 4096 &&
       gCodecKernels.BlockActivity64(work.residual) > std::min(90, a + 50)) ||
      static_cast<int64_t>(e) > 2048 * static_cast<int64_t>(a))
    rec.Intra = 1;
}

// The coefficients a block is transformed from: its source when intra, else its residual.
int16_t* Coefficients(BlockWork& work, const BLOCK_RECORD& rec) { return rec.Intra ? work.source : work.residual; }

// The block's coefficients go straight to its place in transformedBlocks (to a block of its own when
// the instance has none).
void TransformBlock(const BAND_RECORD& band, BLOCK_RECORD& rec, BlockWork& work, int64_t recordIndex, bool refresh) {
  CODEC_CONTEXT* ctx = band.ctx;
  alignas(16) int16_t own[64];
  int16_t* coef = ctx->transformedBlocks != nullptr ? ctx->transformedBlocks + 64 * recordIndex : own;
  gCodecKernels.Fdct8x8(Coefficients(work, rec), coef);
  const int32_t threshold = rec.Intra ? 70 : 45;
  if (!refresh && rec.QuantCode != 0 && ctx->Q > threshold) gCodecKernels.DeadZoneThreshold(ctx, coef);
}

// Asks the cache for the lines the eight block pairs from block column `col` on will read (one 64-byte
// line of each of their source and prediction rows). The walk reaches new lines at every eighth
// column and would otherwise wait for each of them; asked for eight columns ahead, they are there.
void PrefetchBlockPairsAhead(const BAND_RECORD& band, int32_t row, int32_t pairRows, int32_t col) {
  if (8 * col >= band.width) return;
  const int64_t offset = static_cast<int64_t>(row) * 8 * band.width + static_cast<int64_t>(col) * 8;
  for (int32_t line = 0; line < 8 * pairRows; ++line) {
    const int64_t at = offset + static_cast<int64_t>(line) * band.width;
    __builtin_prefetch(band.source + at);
    if (band.prediction != nullptr) __builtin_prefetch(band.prediction + at);
  }
}

std::vector<int32_t> BandSplits(int32_t multipleCpu, int32_t rows) {
  std::vector<int32_t> s = {0};
  if (multipleCpu >= 8) {
    for (int k = 1; k < 8; ++k) s.push_back(2 * (k * rows / 16));
  } else if (multipleCpu >= 4) {
    for (int k : {3, 8, 13}) s.push_back(2 * (k * rows / 32));
  } else if (multipleCpu >= 1) {
    s.push_back(2 * (rows / 4));
  }
  s.push_back(rows);
  return s;
}

}  // namespace

int64_t EncodeBand(const BAND_RECORD& band, int32_t firstBlockRow, int32_t endBlockRow, int64_t* activitySum) {
  CODEC_CONTEXT* ctx = band.ctx;
  const int32_t blocksPerRow = band.width / 8;
  BLOCK_RECORD* records = ctx->blockRecords + band.firstRecord;
  int64_t intra = 0;
  BlockWork work[2];
  for (int32_t row = firstBlockRow; row < endBlockRow; row += 2) {
    const int pairRows = row + 1 < endBlockRow ? 2 : 1;
    for (int32_t col = 0; col < blocksPerRow; ++col) {
      if ((col & 7) == 0) PrefetchBlockPairsAhead(band, row, pairRows, col + 8);
      BLOCK_RECORD* rec[2] = {&records[static_cast<int64_t>(row) * blocksPerRow + col],
                              pairRows == 2 ? &records[static_cast<int64_t>(row + 1) * blocksPerRow + col] : nullptr};
      bool refresh[2] = {false, false};
      for (int k = 0; k < pairRows; ++k) {
        refresh[k] = InRefreshBand(band, row + k, col);
        DecideBlock(band, *rec[k], work[k], row + k, col, refresh[k]);
      }
      // Field decision for a luma pair of coded blocks with the same intra decision.
      if (band.kind == 0 && pairRows == 2 && ctx->analysisEnable && rec[0]->HasTexture && rec[1]->HasTexture &&
          rec[0]->Intra == rec[1]->Intra) {
        alignas(16) int16_t diff[64];
        int16_t* upper = Coefficients(work[0], *rec[0]);
        int16_t* lower = Coefficients(work[1], *rec[1]);
        gCodecKernels.RowPairDifference(upper, lower, diff);
        const int64_t e1 = gCodecKernels.BlockSumSquares64(diff);
        gCodecKernels.RowPairDifferenceInterleave(upper, lower, diff);
        const int64_t e2 = gCodecKernels.BlockSumSquares64(diff);
        if (e1 + 256 < e2) {
          rec[0]->FrameTransform = rec[1]->FrameTransform = 0;
          gCodecKernels.ReorderCoeff64(upper, lower);
          // Activity stays that of the source samples, now in field order.
          if (!rec[0]->Intra) gCodecKernels.ReorderCoeff64(work[0].source, work[1].source);
          for (int k = 0; k < 2; ++k) {
            rec[k]->Activity = static_cast<uint16_t>(std::clamp(gCodecKernels.BlockActivity64(work[k].source), 0, 65535));
            // The energy of what is transformed: the rows of the pair now interleaved.
            if (!rec[k]->Intra) rec[k]->ResidualEnergy = gCodecKernels.BlockSumSquares64(work[k].residual);
          }
        }
      }
      for (int k = 0; k < pairRows; ++k) {
        if (rec[k]->Intra) ++intra;
        if (rec[k]->HasTexture && !rec[k]->Intra && band.zeroEnergy >= 0 &&
            rec[k]->ResidualEnergy <= band.zeroEnergy) {
          rec[k]->HasTexture = 0;
          rec[k]->Coded = 0;
        } else if (rec[k]->HasTexture) {
          const int64_t index = band.firstRecord + static_cast<int64_t>(row + k) * blocksPerRow + col;
          TransformBlock(band, *rec[k], work[k], index, refresh[k]);
        }
        if (band.kind == 0) *activitySum += rec[k]->Activity;
      }
    }
  }
  return intra;
}

void SetFrameTextureCoder(CodeTextureFn coder) { gTextureCoder.store(coder != nullptr ? coder : &CodeFrameTexture); }

int32_t EncodeFrameCore(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* predY,
                        const uint8_t* predU, const uint8_t* predV, uint8_t* out, int32_t budgetBytes) {
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx, &cw, &ch);
  const int32_t prevActivity = ctx->activityAverage;
  ctx->WasOverflowType = 0;
  ctx->coreCount += 1;
  SetupDeadZoneTable(ctx);
  CodecArenaMergeFree(ctx->arena);

  PREFILTER_PLANES planes;
  RunPreFilters(ctx, y, u, v, &planes);

  const bool hasPrediction = predY != nullptr;
  FRAME_BLOCK_COUNTS counts{};
  counts.lumaBlocks = static_cast<int64_t>(ctx->width) * ctx->height / 64;
  counts.chromaBlocks = static_cast<int64_t>(cw) * ch / 64;
  const int32_t zeroEnergy = hasPrediction ? FrameZeroLevelEnergyLimit(ctx) : -1;
  const BAND_RECORD bandY = {ctx, 0, planes.y, predY, ctx->width, ctx->height, 0, zeroEnergy};
  const BAND_RECORD bandU = {ctx, 1, planes.u, predU, cw, ch, counts.lumaBlocks, zeroEnergy};
  const BAND_RECORD bandV = {ctx, 2, planes.v, predV, cw, ch, counts.lumaBlocks + counts.chromaBlocks, zeroEnergy};
  ctx->activityAverage = 0;
  const std::vector<int32_t> splitsY = BandSplits(ctx->MultipleCPU, ctx->height / 8);
  const std::vector<int32_t> splitsC = BandSplits(ctx->MultipleCPU, ch / 8);
  for (size_t b = 0; b + 1 < splitsY.size(); ++b) {
    counts.intraY += EncodeBand(bandY, splitsY[b], splitsY[b + 1], &counts.activitySum);
    counts.intraU += EncodeBand(bandU, splitsC[b], splitsC[b + 1], &counts.activitySum);
    counts.intraV += EncodeBand(bandV, splitsC[b], splitsC[b + 1], &counts.activitySum);
  }

  // Until the decision below turns it into the average, the field holds the luma activity sum.
  ctx->activityAverage = static_cast<int32_t>(std::min<int64_t>(counts.activitySum, INT32_MAX));
  int32_t result;
  const CodeTextureFn coder = gTextureCoder.load();
  if (FrameCoreWantsIntra(ctx, hasPrediction, counts, prevActivity)) {
    result = -1;
  } else {
    SetFrameAllowance(ctx, out - ctx->outputBuffer);
    const int64_t blocks = counts.lumaBlocks + 2 * counts.chromaBlocks;
    ctx->residualEnergiesHeld = hasPrediction ? 1 : 0;
    result = RunTextureLoop(ctx, static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX)), budgetBytes, out, coder);
    ctx->residualEnergiesHeld = 0;
  }
  ReleasePreFilterCopies(ctx, &planes);
  return result;
}

int32_t EncodeIFrame(CODEC_CONTEXT* ctx, void* /*reserved*/, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v,
                     uint8_t* /*blockMap*/, int32_t /*width*/, int32_t /*height*/, int32_t budgetBytes) {
  return EncodeFrameCore(ctx, y, u, v, nullptr, nullptr, nullptr, out, budgetBytes);
}
