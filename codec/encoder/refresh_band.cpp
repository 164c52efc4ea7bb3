// The intra-refresh band of R frames and its section. The band follows what the decoder received: the
// saved copies hold the band as the decoder has it before the frame in hand, every R attempt moves the
// band from there, and a frame that does not reach the decoder as an R frame leaves the band where it
// stood (see pframe_flow.h).
#include <algorithm>
#include <cstring>

#include "codec/common/codec_context.h"
#include "codec/common/little_endian.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/codec_stages.h"
#include "codec/encoder/pframe_flow.h"

namespace {

constexpr uint8_t kMapDue = 3;        // not yet refreshed in this cycle
constexpr uint8_t kMapDone = 0;       // refreshed in an earlier frame of the cycle
constexpr uint8_t kMapThisFrame = 1;  // refreshed in this frame

// The band (position, start and carry) goes back to the saved copies: where the decoder's band stands.
void TakeBackRefreshBand(CODEC_CONTEXT* ctx) {
  if (ctx->refreshMoved == 0) return;
  ctx->refreshPos = ctx->refreshPosSaved;
  ctx->refreshStart = ctx->refreshStartSaved;
  ctx->refreshCarry = ctx->refreshCarrySaved;
  ctx->refreshMoved = 0;
}

}  // namespace

int32_t WriteRefreshSection(CODEC_CONTEXT* ctx, uint8_t* out) {
  WriteU16LE(out, 0x8002);
  WriteU16LE(out + 2, static_cast<uint16_t>(ctx->refreshStart));
  WriteU16LE(out + 4, static_cast<uint16_t>(ctx->refreshCount));
  return kRefreshSectionBytes;
}

void BeginRefreshFrame(CODEC_CONTEXT* ctx) {
  ctx->refreshPosSaved = ctx->refreshPos;
  ctx->refreshStartSaved = ctx->refreshStart;
  ctx->refreshCarrySaved = ctx->refreshCarry;
  ctx->refreshMoved = 0;
}

void SettleRefreshBand(CODEC_CONTEXT* ctx) {
  if (ctx->frameType != kFrameTypeR) TakeBackRefreshBand(ctx);
}

void CodecFrameNotSent(CODEC_CONTEXT* ctx) {
  TakeBackRefreshBand(ctx);
  RestoreReferenceRoles(ctx);
}

void ResetRefreshBand(CODEC_CONTEXT* ctx) {
  ctx->refreshPos = ctx->refreshStart = ctx->refreshCount = ctx->refreshCarry = 0;
  BeginRefreshFrame(ctx);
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

  // Every attempt at the frame starts where the decoder's band stands.
  ctx->refreshPos = ctx->refreshPosSaved;
  ctx->refreshStart = ctx->refreshStartSaved;
  ctx->refreshCarry = ctx->refreshCarrySaved;
  ctx->refreshMoved = 1;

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
