#include "codec/common/intra_dc_deblock.h"

#include <algorithm>
#include <cstring>

#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/macroblock_info.h"

void FlatRampLine(uint8_t* first, int32_t step, int32_t before, int32_t after, int32_t limit, int32_t flag) {
  int32_t x[8];
  int32_t sum = 0;
  int32_t lo = 255;
  int32_t hi = 0;
  for (int32_t k = 0; k < 8; ++k) {
    x[k] = first[static_cast<ptrdiff_t>(k) * step];
    sum += x[k];
    lo = std::min(lo, x[k]);
    hi = std::max(hi, x[k]);
  }
  const int32_t w = (sum + 4) >> 3;
  const int32_t b = before;
  const int32_t e = flag == 1 ? (after + w) >> 1 : after;
  if (w == b || w == e) return;
  const int32_t h = std::min({lo, 255 - hi, limit});

  int32_t add[8];
  if (b > w && e > w) {  // valley
    const int32_t t = std::min({b - w, e - w, h});
    if (t <= 1) return;
    const int32_t A = (207 * t) >> 8, B = (79 * t) >> 8;
    const int32_t shape[8] = {A, B, -B, -A, -A, -B, B, A};
    std::copy(shape, shape + 8, add);
  } else if (b > w) {  // falling: w >= e
    const int32_t t = std::min({b - w, w - e, h});
    if (t <= 1) return;
    const int32_t F = (243 * t) >> 8, G = (207 * t) >> 8, E = (150 * t) >> 8, D = (79 * t) >> 8;
    const int32_t shape[8] = {F, G, E, D, -D, -E, -G, -F};
    std::copy(shape, shape + 8, add);
  } else if (e > w) {  // rising: b < w < e
    const int32_t t = std::min({w - b, e - w, h});
    if (t <= 1) return;
    const int32_t F = (243 * t) >> 8, G = (207 * t) >> 8, E = (150 * t) >> 8, D = (79 * t) >> 8;
    const int32_t shape[8] = {-F, -G, -E, -D, D, E, G, F};
    std::copy(shape, shape + 8, add);
  } else {  // peak: b < w and e <= w
    const int32_t t = std::min({w - b, w - e, h});
    if (t <= 1) return;
    const int32_t A = (207 * t) >> 8, B = (79 * t) >> 8;
    const int32_t shape[8] = {-A, -B, B, A, A, B, -B, -A};
    std::copy(shape, shape + 8, add);
  }
  // t <= min(lo, 255 - hi), so every sample stays inside 0..255.
  for (int32_t k = 0; k < 8; ++k) first[static_cast<ptrdiff_t>(k) * step] = static_cast<uint8_t>(x[k] + add[k]);
}

namespace {

enum class Form { kFirst, kLast };

// The interior form over the eight lines of a block: line i starts at block + i * lineStep, its samples
// sampleStep apart, with the real samples before and after it.
void RampLinesInterior(uint8_t* block, ptrdiff_t lineStep, int32_t sampleStep, int32_t limit, int32_t flag) {
  for (int32_t i = 0; i < 8; ++i) {
    uint8_t* line = block + i * lineStep;
    FlatRampLine(line, sampleStep, line[-sampleStep], line[static_cast<ptrdiff_t>(8) * sampleStep], limit, flag);
  }
}

// The first and last forms; they never read the sample their virtual value replaces (it may lie
// outside the plane).
void RampRowsForm(uint8_t* block, int32_t pitch, Form form, int32_t limit, int32_t flag) {
  int32_t m = 0;
  for (int32_t i = 0; i < 8; ++i) {
    uint8_t* line = block + static_cast<ptrdiff_t>(i) * pitch;
    int32_t sum = 0;
    for (int32_t k = 0; k < 8; ++k) sum += line[k];
    m = i == 0 ? (sum + 4) >> 3 : (sum + m + 4) >> 3;
    int32_t before, after;
    if (form == Form::kFirst) {
      after = line[8];
      before = 2 * m - after;
    } else {
      before = line[-1];
      after = 2 * m - before;
    }
    FlatRampLine(line, 1, before, after, limit, flag);
  }
}

void RampColumnsForm(uint8_t* block, int32_t pitch, Form form, int32_t limit, int32_t flag) {
  int32_t m = 0;
  for (int32_t i = 0; i < 8; ++i) {
    uint8_t* line = block + i;
    int32_t sum = 0;
    for (int32_t k = 0; k < 8; ++k) sum += line[static_cast<ptrdiff_t>(k) * pitch];
    m = i == 0 ? (sum + 4) >> 3 : (sum + m + 4) >> 3;
    int32_t before, after;
    if (form == Form::kFirst) {
      after = line[static_cast<ptrdiff_t>(8) * pitch];
      before = 2 * m - after;
    } else {
      before = line[-static_cast<ptrdiff_t>(pitch)];
      after = 2 * m - before;
    }
    FlatRampLine(line, pitch, before, after, limit, flag);
  }
}

// Refresh-map entry of the macroblock holding luma block (bx, by); the map is kept column by column.
inline uint8_t MapEntry(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by) {
  return ctx->mbRefreshMap[(bx >> 1) * (ctx->height / 16) + (by >> 1)];
}

// The seam averaging of pass 2 across one edge: `own` is the first line of the block, `prior` the
// first line before the edge, `lineStep` the distance between lines (rows: pitch; columns: 1),
// `sampleStep` the distance between the samples of a line; ownFlat and priorFlat say which side
// carries no texture. With alwaysFirst the pair at the edge is averaged whatever the flags.
void AverageSeam(uint8_t* own, ptrdiff_t lineStep, int32_t sampleStep, bool ownFlat, bool priorFlat,
                 bool alwaysFirst) {
  auto line = [&](int32_t k) { return own + k * lineStep; };
  if (alwaysFirst || ownFlat || priorFlat) AverageLinePair(line(0), line(-1), sampleStep);
  if (ownFlat) AverageLinePair(line(0), line(1), sampleStep);
  if (priorFlat) AverageLinePair(line(-1), line(-2), sampleStep);
  if (ownFlat) AverageLinePair(line(1), line(2), sampleStep);
  if (priorFlat) AverageLinePair(line(-2), line(-3), sampleStep);
  if (ownFlat) AverageLinePair(line(2), line(3), sampleStep);
  if (priorFlat) AverageLinePair(line(-3), line(-4), sampleStep);
}

}  // namespace

void RampRowsInterior(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampLinesInterior(block, pitch, 1, limit, flag);
}
void RampRowsFirst(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampRowsForm(block, pitch, Form::kFirst, limit, flag);
}
void RampRowsLast(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampRowsForm(block, pitch, Form::kLast, limit, flag);
}
void RampColumnsInterior(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampLinesInterior(block, 1, pitch, limit, flag);
}
void RampColumnsFirst(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampColumnsForm(block, pitch, Form::kFirst, limit, flag);
}
void RampColumnsLast(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag) {
  RampColumnsForm(block, pitch, Form::kLast, limit, flag);
}

void AverageLinePair(uint8_t* a, uint8_t* b, int32_t step) {
  for (int32_t k = 0; k < 8; ++k) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(k) * step;
    const uint8_t mean = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
    a[i] = mean;
    b[i] = mean;
  }
}

int32_t DeblockLumaPlane(CODEC_CONTEXT* ctx, uint8_t* y, int32_t reconstruction) {
  if (ctx->intraRefresh != 1 || ctx->refreshExtended != 1) return 0;
  const int32_t w = ctx->width;
  const int32_t W = w / 8;
  const int32_t H = ctx->height / 8;
  const MACROBLOCK_INFO* info = ctx->macroblockInfo;
  const BLOCK_RECORD* records = ctx->blockRecordsY;
  auto at = [&](int32_t bx, int32_t by) -> const MACROBLOCK_INFO& { return info[by * W + bx]; };

  // Pass 1: fill each flat block with its mean and bend its lines toward the neighbours.
  for (int32_t by = 0; by < H; ++by) {
    for (int32_t bx = 0; bx < W; ++bx) {
      const MACROBLOCK_INFO& r = at(bx, by);
      if (r.refSelect == 0) continue;
      if (reconstruction == 1 && records[by * W + bx].HasTexture) continue;
      uint8_t* block = y + static_cast<ptrdiff_t>(8 * by) * w + 8 * bx;
      for (int32_t row = 0; row < 8; ++row) std::memset(block + static_cast<ptrdiff_t>(row) * w, r.vecY & 255, 8);

      int32_t vertical = 1;
      int32_t horizontal = 1;
      if (MapEntry(ctx, bx, by) != 3) {
        if (by > 0 && at(bx, by - 1).refSelect == 0) vertical = MapEntry(ctx, bx, by - 1) != 3;
        if (by < H - 1 && at(bx, by + 1).refSelect == 0 && MapEntry(ctx, bx, by + 1) == 3) vertical = 0;
        if (bx > 0 && at(bx - 1, by).refSelect == 0) horizontal = MapEntry(ctx, bx - 1, by) != 3;
        if (bx < W - 1 && at(bx + 1, by).refSelect == 0 && MapEntry(ctx, bx + 1, by) == 3) horizontal = 0;
      }
      if (vertical) {
        if (by == 0)
          RampColumnsFirst(block, w, 8, 1);
        else if (by < H - 1)
          RampColumnsInterior(block, w, 8, 1);
        else
          RampColumnsLast(block, w, 8, 0);
      }
      if (horizontal) {
        if (bx == 0)
          RampRowsFirst(block, w, 8, 1);
        else if (bx < W - 1)
          RampRowsInterior(block, w, 8, 1);
        else
          RampRowsLast(block, w, 8, 0);
      }
    }
  }
  if (reconstruction != 1) return 0;

  // Pass 2: average the seams between neighbouring flat blocks.
  for (int32_t by = 0; by < H; ++by) {
    for (int32_t bx = 0; bx < W; ++bx) {
      if (at(bx, by).refSelect == 0) continue;
      uint8_t* block = y + static_cast<ptrdiff_t>(8 * by) * w + 8 * bx;
      const bool ownFlat = records[by * W + bx].HasTexture == 0;
      if (by > 0 && at(bx, by - 1).refSelect != 0)
        AverageSeam(block, w, 1, ownFlat, records[(by - 1) * W + bx].HasTexture == 0, false);
      if (bx > 0 && at(bx - 1, by).refSelect != 0)
        AverageSeam(block, 1, w, ownFlat, records[by * W + bx - 1].HasTexture == 0, false);
    }
  }
  return 0;
}

int32_t DeblockChromaPlane(CODEC_CONTEXT* ctx, uint8_t* plane, int32_t reconstruction, int32_t uSwitch) {
  if (ctx->intraRefresh != 1 || ctx->refreshExtended != 1) return 0;
  const int32_t w = ctx->width;
  const int32_t h = ctx->height;
  const int32_t cw = w / 2;
  const int32_t W = w / 8;
  const int32_t band = ctx->ColorSpace == 0 ? 16 : 8;  // luma rows per chroma block row
  const int32_t bandBlocks = band / 8;
  const int32_t chromaPerRow = w / 16;
  // The procedure addresses rows of width / 2 samples, h / 2 of them in 4:2:0 and h otherwise; a layout
  // whose chroma plane is smaller than that (4:1:1) would be written past its end.
  const int64_t addressed = static_cast<int64_t>(ctx->ColorSpace == 0 ? h / 2 : h) * cw;
  if (addressed > ChromaTotalSize(w, h, ctx->ColorSpace) / 2) return 0;
  const MACROBLOCK_INFO* info = ctx->macroblockInfo;
  const BLOCK_RECORD* records = uSwitch ? ctx->blockRecordsU : ctx->blockRecordsV;
  auto at = [&](int32_t bx, int32_t by) -> const MACROBLOCK_INFO& { return info[by * W + bx]; };
  auto flatValue = [&](const MACROBLOCK_INFO& r) { return (uSwitch ? r.vec2X : r.vec2Y) & 255; };
  auto chromaBlock = [&](int32_t j, int32_t e) {
    const int32_t row = ctx->ColorSpace == 0 ? e / 2 : e;
    return plane + static_cast<ptrdiff_t>(row) * cw + j / 2;
  };

  // Pass 1.
  int32_t index = 0;
  for (int32_t e = 0; e < h; e += band) {
    for (int32_t j = 0; j < w; j += 16, ++index) {
      const int32_t bx = j / 8;
      const int32_t by = e / 8;
      const MACROBLOCK_INFO& r = at(bx, by);
      if (r.refSelect == 0) continue;
      if (reconstruction == 1 && records[index].HasTexture) continue;
      uint8_t* block = chromaBlock(j, e);
      std::memset(block, flatValue(r), 8);  // only the block's first row takes the flat value

      const bool hasAbove = e > 0;
      const bool hasBelow = e + band < h;
      const bool hasLeft = j > 0;
      const bool hasRight = j + 16 < w;
      int32_t vertical = 1;
      int32_t horizontal = 1;
      if (MapEntry(ctx, bx, by) != 3) {
        if (hasAbove && at(bx, by - bandBlocks).refSelect == 0) vertical = MapEntry(ctx, bx, by - bandBlocks) != 3;
        if (hasBelow && at(bx, by + bandBlocks).refSelect == 0 && MapEntry(ctx, bx, by + bandBlocks) == 3)
          vertical = 0;
        if (hasLeft && at(bx - 2, by).refSelect == 0) horizontal = MapEntry(ctx, bx - 2, by) != 3;
        if (hasRight && at(bx + 2, by).refSelect == 0 && MapEntry(ctx, bx + 2, by) == 3) horizontal = 0;
      }
      if (vertical) {
        if (e == 0)
          RampColumnsFirst(block, cw, 4, 1);
        else if (e + 16 < h)
          RampColumnsInterior(block, cw, 4, 1);
        else
          RampColumnsLast(block, cw, 4, 0);
      }
      if (horizontal) {
        // The right column uses the interior form too: its after sample is the one that follows the
        // row in memory.
        if (j == 0)
          RampRowsFirst(block, cw, 4, 1);
        else
          RampRowsInterior(block, cw, 4, 1);
      }
    }
  }
  if (reconstruction != 1) return 0;

  // Pass 2.
  index = 0;
  for (int32_t e = 0; e < h; e += band) {
    for (int32_t j = 0; j < w; j += 16, ++index) {
      const int32_t bx = j / 8;
      const int32_t by = e / 8;
      if (at(bx, by).refSelect == 0) continue;
      uint8_t* block = chromaBlock(j, e);
      const bool ownFlat = records[index].HasTexture == 0;
      if (e > 0 && at(bx, by - bandBlocks).refSelect != 0)
        AverageSeam(block, cw, 1, ownFlat, records[index - chromaPerRow].HasTexture == 0, false);
      if (j > 0 && at(bx - 1, by).refSelect != 0)
        AverageSeam(block, 1, cw, ownFlat, records[index - 1].HasTexture == 0, true);
    }
  }
  return 0;
}
