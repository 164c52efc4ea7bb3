// The intra-refresh band of R frames and its section.
#include <algorithm>
#include <cstring>

#include "codec/common/codec_context.h"
#include "codec/common/little_endian.h"
#include "codec/encoder/pframe_flow.h"

namespace {

constexpr uint8_t kMapDue = 3;        // not yet refreshed in this cycle
constexpr uint8_t kMapDone = 0;       // refreshed in an earlier frame of the cycle
constexpr uint8_t kMapThisFrame = 1;  // refreshed in this frame

}  // namespace

int32_t WriteRefreshSection(CODEC_CONTEXT* ctx, uint8_t* out) {
  WriteU16LE(out, 0x8002);
  WriteU16LE(out + 2, static_cast<uint16_t>(ctx->refreshStart));
  WriteU16LE(out + 4, static_cast<uint16_t>(ctx->refreshCount));
  return kRefreshSectionBytes;
}

void SettleRefreshBand(CODEC_CONTEXT* ctx) {
  if (ctx->frameType == kFrameTypeR) return;
  if (ctx->refreshFrameMark == ctx->frameCount) {
    ctx->refreshPos = ctx->refreshPosSaved;
    ctx->refreshStart = ctx->refreshStartSaved;
  }
  ctx->refreshPosSaved = ctx->refreshPos;
  ctx->refreshStartSaved = ctx->refreshStart;
}

int32_t RefreshChainRows(const CODEC_CONTEXT* ctx) {
  int32_t rows = ctx->height >> 4;
  // Walk both ways; a chain that loops back on itself is walked once.
  for (const CODEC_CONTEXT* c = ctx->prevSlice; c != nullptr && c != ctx; c = c->prevSlice) rows = std::max(rows, c->height >> 4);
  for (const CODEC_CONTEXT* c = ctx->nextSlice; c != nullptr && c != ctx; c = c->nextSlice) rows = std::max(rows, c->height >> 4);
  return rows;
}

void UpdateRefreshBand(CODEC_CONTEXT* ctx) {
  const int32_t own = ctx->height >> 4;
  const int32_t columns = ctx->width >> 4;
  const int32_t maxRows = RefreshChainRows(ctx);
  const int64_t grid = static_cast<int64_t>(maxRows) * columns;
  const int32_t ownBlocks = own * columns;
  if (grid <= 0 || ownBlocks <= 0) return;

  // Coding the same frame again starts from where the band stood before the first attempt; so does the
  // frame after one that the pipeline replaced by an S frame after it was coded (its S-frame mark).
  const bool again = ctx->refreshFrameMark == ctx->frameCount;
  if (again || ctx->refreshRestore != 0) {
    ctx->refreshPos = ctx->refreshPosSaved;
    ctx->refreshStart = ctx->refreshStartSaved;
  }
  // Marked after a restore too, so that coding this frame again is recognised as well.
  ctx->refreshFrameMark = ctx->frameCount;
  ctx->refreshRestore = 0;
  ctx->refreshPosSaved = ctx->refreshPos;
  ctx->refreshStartSaved = ctx->refreshStart;

  uint8_t* map = ctx->mbRefreshMap;
  std::memset(map, kMapDue, static_cast<size_t>(ownBlocks));
  ctx->refreshStart = std::clamp(ctx->refreshStart, 0, ownBlocks);
  std::memset(map, kMapDone, static_cast<size_t>(ctx->refreshStart));

  int64_t pos = ctx->refreshPos % grid;
  if (pos < 0) pos += grid;
  ctx->refreshColumnX = static_cast<int32_t>(pos / maxRows) * 16;

  const int32_t distance = ctx->maxIFrameDistance;
  ctx->refreshPeriod = distance == kNoIFrameDistance ? kRefreshPeriodDefault : distance > 0 ? distance : 1;
  const int64_t n = ((static_cast<int64_t>(ctx->refreshCarry) + 1) * grid) / ctx->refreshPeriod;
  ctx->refreshCarry = n == 0 ? ctx->refreshCarry + 1 : 0;

  ctx->refreshCount = 0;
  if (pos == 0) ctx->refreshStart = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (own == maxRows) {
      map[pos] = kMapThisFrame;
      ++pos;
      ++ctx->refreshStart;
      ++ctx->refreshCount;
    } else {
      const int64_t k = pos % maxRows;
      ++pos;
      // Shorter slices take their rows from the bottom of each column of the tallest one.
      if (k >= maxRows - own && ctx->refreshStart < ownBlocks) {
        map[ctx->refreshStart] = kMapThisFrame;
        ++ctx->refreshStart;
        ++ctx->refreshCount;
      }
    }
    pos %= grid;
    if (pos == 0) {
      ctx->refreshStart = 0;
      break;
    }
  }
  ctx->refreshPos = static_cast<int32_t>(pos);
}
