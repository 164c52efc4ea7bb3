#include "codec/encoder/texture_coding.h"

#include <cmath>
#include <cstring>

#include "codec/common/block_flags.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/coeff_coding.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/quant.h"
#include "codec/common/sections.h"
#include "codec/common/side_info.h"
#include "codec/encoder/zero_block_bound.h"

int32_t ActivityScaledLevel(const CODEC_CONTEXT* /*ctx*/, int32_t u, int32_t A, int32_t L) {
  int64_t num, den;
  if (u <= 81) {
    num = (15 * static_cast<int64_t>(u) + 10 * static_cast<int64_t>(A) + 10) * L;
    den = 17 * static_cast<int64_t>(A) + 10 * static_cast<int64_t>(u);
  } else {
    num = (static_cast<int64_t>(A) + 2 * static_cast<int64_t>(u)) * L;
    den = static_cast<int64_t>(u) + 2 * static_cast<int64_t>(A);
  }
  // No activity anywhere (u and A both 0) leaves nothing to scale by: the level stands as it is.
  if (den <= 0) return static_cast<int32_t>(static_cast<int64_t>(L) * 8192);
  return static_cast<int32_t>((num * 8192 + (den >> 1) - 1) / den);
}

void QuantizeBlockRecord(CODEC_CONTEXT* ctx, int32_t i, int16_t* mask, const int32_t* zeroEnergy) {
  BLOCK_RECORD& r = ctx->blockRecords[i];
  int16_t* levels = ctx->blockLevels + 64 * static_cast<int64_t>(i);
  if (r.HasTexture == 1) {
    // An inter block that quantises to nothing loses its texture here, and nothing reads its levels
    // before the next picture writes them again (an intra block keeps its texture, and so may a block
    // of a half-resolution macroblock, whose levels do stay in use: coefficientDropOff). Most blocks
    // of a picture at a low rate are such blocks, so an inter block's levels are formed in a block of
    // their own and go to blockLevels only when there is one that is not 0.
    const bool kept = r.Intra != 0 || ctx->coefficientDropOff != 0;
    if (!kept && zeroEnergy != nullptr && r.QuantCode != 16 && r.ResidualEnergy <= zeroEnergy[r.QuantCode & 15]) {
      r.Coded = 0;
      r.HasTexture = 0;
      return;
    }
    alignas(16) int16_t own[64];
    int16_t* out = kept ? levels : own;
    const int any = QuantizeCodedBlock(ctx, &r, ctx->transformedBlocks + 64 * static_cast<int64_t>(i), out);
    r.Coded = any != 0 ? 1 : 0;
    if (any != 0) {
      gCodecKernels.OrCoefficientMask64(out, mask);
      if (!kept) gCodecKernels.Copy64Shorts(out, levels);
    }
    if (any == 0 && r.Intra == 0) {
      r.HasTexture = 0;
      return;
    }
  }
  if (r.Intra == 1) {
    mask[0] = static_cast<int16_t>(mask[0] | 1);
    r.Coded |= 1;
    r.HasTexture = 1;
  }
}

int32_t BlockBitEstimate(const int16_t* levels) {
  // The non-zero levels at positions 1..63, eight at a time: a lane comparison gives -1 for each, the
  // lanes add up in place (at least -8 a lane), and the DC lane is taken back out at the end.
  using Lanes = int16_t __attribute__((vector_size(16)));
  Lanes sum = {};
  for (int k = 0; k < 64; k += 8) {
    Lanes eight;
    std::memcpy(&eight, levels + k, sizeof(eight));
    sum += eight != 0;
  }
  int32_t z = levels[0] != 0 ? -1 : 0;
  for (int lane = 0; lane < 8; ++lane) z -= sum[lane];
  return (13 * z + 13) >> 1;
}

void Average2x2Macroblock(int16_t* out, const int16_t* tl, const int16_t* tr, const int16_t* bl, const int16_t* br) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int16_t* s = r < 4 ? (c < 4 ? tl : tr) : (c < 4 ? bl : br);
      const int rr = 2 * (r & 3);
      const int cc = 2 * (c & 3);
      const int32_t sum = s[rr * 8 + cc] + s[rr * 8 + cc + 1] + s[(rr + 1) * 8 + cc] + s[(rr + 1) * 8 + cc + 1];
      out[r * 8 + c] = static_cast<int16_t>(sum >> 2);
    }
  }
}

namespace {

// Refresh share D of the macroblock when it is marked in the refresh map, else -1.
int32_t RefreshShare(const CODEC_CONTEXT* ctx, int32_t r, int32_t j) {
  if (ctx->intraRefresh == 0 || ctx->mbRefreshMap == nullptr) return -1;
  const int32_t cols = ctx->width / 16;
  const int32_t rows = ctx->height / 16;
  const int64_t index =
      ctx->refreshMapRowMajor != 0 ? static_cast<int64_t>(cols) * r + j : static_cast<int64_t>(rows) * j + r;
  if (ctx->mbRefreshMap[index] != 1) return -1;
  return ((ctx->refreshCount * 100) / rows) / cols;
}

// Whether the macroblock goes to half resolution, and its scale factor.
bool HalfResolutionFactor(const CODEC_CONTEXT* ctx, int32_t c, int32_t v, float* e) {
  const double half = std::floor(0.5 * static_cast<double>(ctx->fps) + 0.5);
  if (ctx->frameCount != 0.0 && ctx->framesSinceI < half && ctx->framesSinceI < ctx->maxIFrameDistance / 2 &&
      ctx->Q > 35) {
    *e = 0.5f;
    return true;
  }
  if (c == 13 || c == 14) {
    *e = 1.0f;
    return true;
  }
  if (c == 15) {
    *e = v < 92 ? 0.7f : 1.0f;
    return true;
  }
  return false;
}

// The largest x >= 0 with x + (x >> 8) <= bound, or -1 when there is none: x + (x >> 8) grows with
// x, so a projection passes the bound exactly when it is at most this.
int64_t LargestWithinMargin(int64_t bound) {
  if (bound < 0) return -1;
  int64_t x = bound * 256 / 257;
  while (x + 1 + ((x + 1) >> 8) <= bound) ++x;
  while (x + (x >> 8) > bound) --x;
  return x;
}

}  // namespace

void CodeTextureBand(TEXTURE_BAND* band) {
  CODEC_CONTEXT* ctx = band->context;
  const int32_t cols = ctx->width / 16;
  const int64_t G = static_cast<int64_t>(band->endRow - band->firstRow) * cols;
  int32_t L = ctx->Q;
  int32_t F = 64 * ctx->Q;
  int64_t SY = 0, SU = 0, SV = 0, S0 = 0, n = 0;
  alignas(16) int16_t mask[64] = {};
  alignas(16) int16_t work[64];
  // The largest projections that pass the plane limit and the band's budget.
  const int64_t planeMost = LargestWithinMargin(band->planeLimit);
  const int64_t budgetMost = LargestWithinMargin(band->budgetBytes);

  // Intra-DC macroblocks (only while a refresh header announced them) carry no DC of their own.
  if (ctx->refreshExtended != 0 && ctx->macroblockInfo != nullptr) {
    for (int32_t r = band->firstRow; r < band->endRow; ++r) {
      for (int32_t j = 0; j < cols; ++j) {
        MACROBLOCK_BLOCKS mb;
        if (!MacroblockBlocks(ctx->width, ctx->height, ctx->ColorSpace, j, r, &mb)) return;
        if (ctx->macroblockInfo[mb.tl].refSelect == 0) continue;
        for (int32_t i : {mb.tl, mb.tr, mb.bl, mb.br, mb.u, mb.v, mb.u2, mb.v2}) {
          if (i >= 0) ctx->transformedBlocks[64 * static_cast<int64_t>(i)] = 0;
        }
      }
    }
  }

  BLOCK_RECORD* rec = ctx->blockRecords;
  for (int32_t r = band->firstRow; r < band->endRow; ++r) {
    for (int32_t j = 0; j < cols; ++j) {
      MACROBLOCK_BLOCKS mb;
      if (!MacroblockBlocks(ctx->width, ctx->height, ctx->ColorSpace, j, r, &mb)) return;
      const int32_t luma[4] = {mb.tl, mb.tr, mb.bl, mb.br};
      int32_t chroma[4] = {mb.u, mb.v, mb.u2, mb.v2};
      const int32_t chromaCount = mb.u2 >= 0 ? 4 : 2;

      int32_t u = rec[mb.tl].Activity;
      for (int32_t i : luma) u = rec[i].Activity < u ? rec[i].Activity : u;
      for (int32_t k = 0; k < chromaCount; ++k) u = rec[chroma[k]].Activity < u ? rec[chroma[k]].Activity : u;

      int32_t v = ActivityScaledLevel(ctx, u, ctx->activityAverage, L);
      int32_t c = L == 0 ? 0 : LevelToQuantCode(ctx, v);
      if (band->mode == 2) {
        v = 300;
        c = 15;
      }
      if (c < ctx->qualityFloorLevel) c = ctx->qualityFloorLevel;
      if (c > ctx->textureLevel) c = ctx->textureLevel;
      const int32_t D = RefreshShare(ctx, r, j);
      if (D >= 0 && D <= 10) c = (c * D) / 10;

      for (int32_t i : luma) rec[i].Merged16 = 0;
      float e = 1.0f;
      if (ctx->coefficientDropOff != 0 && ctx->ColorSpace == 0 && HalfResolutionFactor(ctx, c, v, &e) &&
          rec[mb.tl].Intra == rec[mb.tr].Intra && rec[mb.tl].Intra == rec[mb.bl].Intra &&
          rec[mb.tl].Intra == rec[mb.br].Intra && rec[mb.tl].FrameTransform == rec[mb.tr].FrameTransform) {
        const float scaled = static_cast<float>(v) * e;
        c = LevelToQuantCode(ctx, static_cast<int32_t>(std::floor(static_cast<double>(scaled) + 0.5)));
        const int16_t* scratch = ctx->textureScratch;
        Average2x2Macroblock(work, scratch + 64 * static_cast<int64_t>(mb.tl), scratch + 64 * static_cast<int64_t>(mb.tr),
                             scratch + 64 * static_cast<int64_t>(mb.bl), scratch + 64 * static_cast<int64_t>(mb.br));
        gCodecKernels.Fdct8x8(work, ctx->transformedBlocks + 64 * static_cast<int64_t>(mb.tl));
        for (int32_t i : luma) rec[i].Merged16 = 1;
      }

      for (int32_t i : luma) rec[i].QuantCode = static_cast<uint8_t>(c);
      for (int32_t k = 0; k < chromaCount; ++k) rec[chroma[k]].QuantCode = static_cast<uint8_t>(c);

      QuantizeBlockRecord(ctx, mb.tl, mask, band->zeroEnergy);
      if (rec[mb.tl].Merged16 != 0) {
        if (rec[mb.tl].HasTexture == 0) {
          for (int32_t i : luma) rec[i].Merged16 = 0;
        }
        for (int32_t i : {mb.tr, mb.bl, mb.br}) {
          rec[i].HasTexture = 0;
          rec[i].Coded = 0;
        }
      } else {
        QuantizeBlockRecord(ctx, mb.tr, mask, band->zeroEnergy);
        QuantizeBlockRecord(ctx, mb.bl, mask, band->zeroEnergy);
        QuantizeBlockRecord(ctx, mb.br, mask, band->zeroEnergy);
      }
      QuantizeBlockRecord(ctx, mb.u, mask, band->zeroEnergy);
      QuantizeBlockRecord(ctx, mb.v, mask, band->zeroEnergy);
      if (chromaCount == 4) {
        QuantizeBlockRecord(ctx, mb.u2, mask, band->zeroEnergy);
        QuantizeBlockRecord(ctx, mb.v2, mask, band->zeroEnergy);
      }

      int64_t k = 0;
      for (int32_t i : luma) {
        if (rec[i].Coded == 0) continue;
        ++k;
        SY += BlockBitEstimate(ctx->blockLevels + 64 * static_cast<int64_t>(i));
      }
      for (int32_t q = 0; q < chromaCount; ++q) {
        const int32_t i = chroma[q];
        if (rec[i].Coded == 0) continue;
        ++k;
        const int32_t bits = BlockBitEstimate(ctx->blockLevels + 64 * static_cast<int64_t>(i));
        if ((q & 1) == 0)
          SU += bits;
        else
          SV += bits;
      }
      S0 += 2 * k;
      n += 1;

      // Projection of the band's size from the macroblocks done so far (64-bit: large bands pass 31 bits):
      // a plane's projection P = floor(S * G / (9 n)) is over the limit when P + (P >> 8) is, that is
      // when P > planeMost, that is when S * G >= (planeMost + 1) * 9 n; the whole band's likewise. The
      // sums are never negative, so the products decide as the divisions would, without dividing.
      const int64_t d = 9 * n;
      const int64_t planeOver = (planeMost + 1) * d;
      if (SY * G >= planeOver || SU * G >= planeOver || SV * G >= planeOver ||
          (SY + SU + SV + S0) * G + 512 * G >= (budgetMost + 1) * d) {
        F += 1;
      } else if (F > 0) {
        F -= 1;
      }
      L = F >> 6;
      if (band->mode != 0) {
        if (L != ctx->Q) {
          L = ctx->Q;
          F = 64 * ctx->Q;
        }
      } else {
        if (L < ctx->Q) {
          L = ctx->Q;
          F = 64 * ctx->Q;
        }
        if (L > ctx->qualityLimitP) {
          L = ctx->qualityLimitP;
          F = 64 * ctx->qualityLimitP;
        }
      }
    }
  }
  band->levelFixed = F;
  gCodecKernels.OrCoefficientMask64(mask, band->mask);
}

int32_t TextureBandSplits(CODEC_CONTEXT* ctx, int32_t mode, TEXTURE_BAND bands[8]) {
  const int32_t R = ctx->height / 16;
  const int32_t B = ctx->frameBudgetBytes;
  int32_t count, limit;
  int32_t splits[9];
  splits[0] = 0;
  if (ctx->MultipleCPU >= 8) {
    count = 8;
    limit = 8000;
    for (int k = 1; k < 8; ++k) splits[k] = (k * R) / 8;
  } else if (ctx->MultipleCPU >= 4) {
    count = 4;
    limit = 16000;
    splits[1] = (3 * R) / 16;
    splits[2] = (8 * R) / 16;
    splits[3] = (13 * R) / 16;
  } else if (ctx->MultipleCPU >= 1) {
    count = 2;
    limit = 32000;
    splits[1] = R / 2;
  } else {
    count = 1;
    limit = 64000;
  }
  splits[count] = R;
  for (int k = 0; k < count; ++k) {
    TEXTURE_BAND& b = bands[k];
    b.context = ctx;
    b.firstRow = splits[k];
    b.endRow = splits[k + 1];
    b.budgetBytes = B / count;
    b.planeLimit = limit;
    b.mask = nullptr;
    b.mode = mode;
    b.levelFixed = 0;
  }
  return count;
}

int32_t CodeFrameTexture(CODEC_CONTEXT* ctx, int32_t blockCount, int32_t /*budget*/, uint8_t* out, int32_t mode) {
  int16_t* classes = ctx->positionClasses;
  std::memset(classes, 0, 64 * sizeof(int16_t));
  SetupDcQuantisers(ctx);

  TEXTURE_BAND bands[8];
  const int32_t count = TextureBandSplits(ctx, mode, bands);
  int32_t zeroEnergy[16];
  if (ctx->residualEnergiesHeld != 0) {
    for (int32_t q = 0; q < 16; ++q) zeroEnergy[q] = ZeroLevelEnergyLimitAt(q, ctx->quantWeights2[0]);
    for (int32_t k = 0; k < count; ++k) bands[k].zeroEnergy = zeroEnergy;
  }
  if (count == 1) {
    bands[0].mask = classes;
    CodeTextureBand(&bands[0]);
  } else {
    // Each band its own mask; ORed together afterwards. Without room in the arena the bands OR straight
    // into the frame's table, which gives the same result.
    auto* masks = static_cast<int16_t*>(CodecArenaAlloc(ctx->arena, 1024));
    if (masks != nullptr) std::memset(masks, 0, 1024);
    for (int32_t k = 0; k < count; ++k) {
      bands[k].mask = masks != nullptr ? masks + 64 * k : classes;
      CodeTextureBand(&bands[k]);
    }
    if (masks != nullptr) {
      for (int32_t k = 0; k < 8; ++k) gCodecKernels.OrCoefficientMask64(masks + 64 * k, classes);
      CodecArenaFree(ctx->arena, masks);
    }
  }

  int16_t raster[64];
  std::memcpy(raster, classes, sizeof(raster));
  for (int i = 0; i < 64; ++i) classes[i] = raster[gZigZagScan[i]];

  return WriteTextureSections(ctx, ctx->blockRecords, blockCount, ctx->width, ctx->height, out);
}

int32_t WriteTextureSections(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, int32_t /*frameArgument*/,
                             int32_t width, int32_t height, uint8_t* out) {
  int32_t room = kCodecOutputBufferBytes;
  if (ctx->outputBuffer != nullptr && out >= ctx->outputBuffer && out < ctx->outputBuffer + kCodecOutputBufferBytes) {
    room = static_cast<int32_t>(ctx->outputBuffer + kCodecOutputBufferBytes - out);
  }
  CODEC_STREAM stream;
  CodecStreamInit(&stream, out, room);
  return WriteTextureSectionsToStream(ctx, blockRecords, width, height, &stream);
}

int32_t WriteTextureSectionsToStream(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, int32_t width, int32_t height,
                                     CODEC_STREAM* out) {
  const int32_t N = PositionCount(ctx->positionClasses);
  const int32_t side = WriteSideInfoSection(ctx, N, out);
  if (N == 0 || side >= kFrameOverflowBytes) return side;

  const int64_t plane = static_cast<int64_t>(width) * height;
  enum { kDc, kQuant, kPattern, kIntra, kFlags, kSymY, kSymU, kSymV, kStreamCount };
  const int64_t sizes[kStreamCount] = {3 * plane + 5, 3 * plane + 5, plane + 5, plane + 5, plane + 5,
                                       kPlaneSymbolBufferBytes, kPlaneSymbolBufferBytes, kPlaneSymbolBufferBytes};
  CODEC_STREAM streams[kStreamCount];
  uint8_t* blocks[kStreamCount] = {};
  auto release = [&]() {
    for (uint8_t*& b : blocks) {
      if (b != nullptr) CodecArenaFree(ctx->arena, b);
      b = nullptr;
    }
  };
  for (int i = 0; i < kStreamCount; ++i) {
    if (sizes[i] > INT32_MAX) {
      release();
      return kFrameOverflowBytes;
    }
    blocks[i] = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(sizes[i])));
    if (blocks[i] == nullptr) {
      // No room for the frame's working streams (the arena has reported it): the frame cannot be written.
      release();
      return kFrameOverflowBytes;
    }
    CodecStreamInit(&streams[i], blocks[i], static_cast<int32_t>(sizes[i]));
  }

  for (int p = 0; p < 3; ++p) {
    if (CodePlaneCoefficients(ctx, p, N, &streams[kSymY + p]) != 0) {
      release();
      return kFrameOverflowBytes;
    }
  }
  WriteBlockFlags(ctx, blockRecords, &streams[kQuant], &streams[kPattern], &streams[kFlags], &streams[kIntra]);
  WriteDcStream(ctx, blockRecords, &streams[kDc]);

  TEXTURE_STREAMS t;
  t.pattern = &streams[kPattern];
  t.intraBits = &streams[kIntra];
  t.quantCodes = &streams[kQuant];
  t.dc = &streams[kDc];
  t.transformFlags = &streams[kFlags];
  t.symbolsV = &streams[kSymV];
  t.symbolsU = &streams[kSymU];
  t.symbolsY = &streams[kSymY];
  t.symbolsCoded = true;
  const int32_t assembled = ctx->frameType == kFrameTypeI
                                ? AssembleIntraSections(ctx->coderState, ctx->keepCoderState, t, out)
                                : AssembleInterSections(ctx->coderState, ctx->keepCoderState, t, out);
  release();
  return side + assembled;
}
