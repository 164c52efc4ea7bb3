// Frame compression, drops and statistics (see frame_compress.h).
#include "codec/encoder/frame_compress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/reconstruct.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/macroblock_info_neutral.h"
#include "codec/encoder/pframe_flow.h"
#include "codec/encoder/rate_control.h"

namespace {

// The codec's own stages.
const FRAME_CODING_STAGES kBuiltInStages = {CompressFrameByType, ReconstructFrame, CodecSwapReference,
                                            SetMacroblockInfoNeutral};

FRAME_CODING_STAGES gInstalledStages = kBuiltInStages;
std::atomic<const FRAME_CODING_STAGES*> gStages{&kBuiltInStages};

// P and R frames go through the P and R frame flow unless a test installs another coder.
std::atomic<InterFrameCoderFn> gInterFrameCoder{&CodeInterFrame};

// The drop lines come back with every picture while a frame does not fit (a rate far below what the
// picture needs drops every one of them): each kind is printed at most once a second, by whichever
// encoder instance or slice gets there first.
class DropLine {
 public:
  bool Allowed() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = last_.load();
    if (last != kNever && now - last < 1000) return false;
    return last_.compare_exchange_strong(last, now);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> last_{kNever};
};
DropLine gSpentBudgetLine;
DropLine gOverflowLine;
DropLine gOverBudgetLine;

constexpr int kFrameHeaderAt = 4;
constexpr int kSectionsAt = 7;

// The reference buffers as they stood before the frame: P and R frames build their prediction in the
// reconstruction target and pad the rows around the reference and older-reference planes, so an
// attempt that is abandoned (coded again, or replaced by an S frame) puts both back, and the reference
// buffers stay exactly as a decoder that decoded the same frames keeps them.
class ReconTargetGuard {
 public:
  explicit ReconTargetGuard(CODEC_CONTEXT* ctx) : ctx_(ctx) {}
  ~ReconTargetGuard() {
    Settle();
    Release();
  }
  ReconTargetGuard(const ReconTargetGuard&) = delete;
  ReconTargetGuard& operator=(const ReconTargetGuard&) = delete;

  // Before an attempt that may write the planes: the first one takes the snapshots.
  void BeforeAttempt() {
    if (ctx_->frameType == kFrameTypeI || ctx_->frameType == kFrameTypeS) return;
    if (snapshot_ == nullptr && ctx_->reconY != nullptr) snapshot_ = SaveReconTargetToArena(ctx_);
    if (padding_ == nullptr) padding_ = SavePaddingRowsToArena(ctx_);
    if (snapshot_ != nullptr || padding_ != nullptr) dirty_ = true;
  }
  // The frame is settled: the snapshots go back to the arena.
  void Release() {
    ReleasePaddingRowsSnapshot(ctx_, padding_, 0);
    ReleaseReconTargetSnapshot(ctx_, snapshot_, 0);
    padding_ = nullptr;
    snapshot_ = nullptr;
    dirty_ = false;
  }
  // After an abandoned attempt: the planes and padding rows go back to the snapshots. A slice coded
  // in a padding order pads once per picture: its padding rows stand for the next attempt and go
  // back only when the picture ends without padding (Settle).
  void Abandon() {
    if (!dirty_) return;
    if (snapshot_ != nullptr) RestoreReconTarget(ctx_, snapshot_);
    if (padding_ != nullptr) {
      if (ctx_->paddingOrder == nullptr)
        RestorePaddingRows(ctx_, padding_);
      else
        paddingDue_ = true;
    }
    dirty_ = false;
  }
  // The picture's type is final: an I or S picture leaves the padding rows as they were.
  void Settle() {
    if (paddingDue_ && ctx_->paddingTurnPassed != 0 &&
        (ctx_->frameType == kFrameTypeI || ctx_->frameType == kFrameTypeS))
      RestorePaddingRows(ctx_, padding_);
    paddingDue_ = false;
  }

 private:
  CODEC_CONTEXT* ctx_;
  uint8_t* snapshot_ = nullptr;
  uint8_t* padding_ = nullptr;
  bool dirty_ = false;
  bool paddingDue_ = false;
};

}  // namespace

void SetFrameCodingStages(const FRAME_CODING_STAGES* stages) {
  if (stages == nullptr) {
    gStages.store(&kBuiltInStages);
    return;
  }
  FRAME_CODING_STAGES s = *stages;
  if (s.compressByType == nullptr) s.compressByType = kBuiltInStages.compressByType;
  if (s.reconstruct == nullptr) s.reconstruct = kBuiltInStages.reconstruct;
  if (s.swapReference == nullptr) s.swapReference = kBuiltInStages.swapReference;
  if (s.resetMacroblocks == nullptr) s.resetMacroblocks = kBuiltInStages.resetMacroblocks;
  gInstalledStages = s;
  gStages.store(&gInstalledStages);
}

FRAME_CODING_STAGES GetFrameCodingStages() { return *gStages.load(); }

void SetInterFrameCoder(InterFrameCoderFn coder) { gInterFrameCoder.store(coder != nullptr ? coder : &CodeInterFrame); }

int32_t CompressFrameByType(CODEC_CONTEXT* ctx, uint8_t* position) {
  const int32_t budget = ctx->frameTargetBits / 8;
  if (ctx->frameType == kFrameTypeI)
    return EncodeIFrame(ctx, nullptr, position, ctx->inputY, ctx->inputU, ctx->inputV, ctx->blockMap, ctx->width,
                        ctx->height, budget);
  return gInterFrameCoder.load()(ctx, position, budget);
}

void UpdateRateStatistics(CODEC_CONTEXT* ctx) {
  const FRAME_CODING_STAGES& stages = *gStages.load();
  const int32_t type = ctx->frameType;
  const bool coded = type != kFrameTypeS;
  if (type == kFrameTypeI) {
    ctx->qualityI = ctx->Q;
    ctx->lastISize = ctx->frameBytes;
    ctx->iFrameCount += 1;
    ctx->iQualitySum += ctx->Q;
    ctx->iBytesSum += ctx->frameBytes;
    if (ctx->pFrameCount != 0) {
      ctx->qualityP = RoundToInt(static_cast<double>(ctx->pQualitySum) / ctx->pFrameCount);
      ctx->lastPSize = RoundToInt(ctx->pBytesSum / ctx->pFrameCount);
    }
    if (ctx->framesSinceI > RoundToIntF(ctx->fps)) ctx->longGapCount += 1;
    ctx->framesSinceCoded = 0;
    stages.resetMacroblocks(ctx);
  } else if (coded) {
    ctx->qualityP = ctx->Q;
    ctx->lastPSize = ctx->frameBytes;
    ctx->pFrameCount += 1;
    ctx->pQualitySum += ctx->Q;
    ctx->pBytesSum += ctx->frameBytes;
    ctx->framesSinceCoded = 0;
  } else {
    ctx->framesSinceCoded += 1;
  }

  ctx->Buffer = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(ctx->Buffer) - ctx->frameBytes, INT32_MIN));
  ctx->frameCount += 1;
  ctx->bitsTotal += 8.0 * ctx->frameBytes + 16.0;
  if (coded) {
    ctx->qualityTotal += ctx->Q;
    ctx->fpsTotal += ctx->fps;
    ctx->qualitySum += ctx->Q;
    ctx->qualityCount += 1;
  }

  // Window of the Q average.
  const int32_t window = RoundToIntF(10.0f * ctx->fps);
  if (ctx->longGapCount > 9 || (ctx->qualityCount > window && ctx->longGapCount != 0)) {
    ctx->qualityCount = std::min(ctx->qualityCount / ctx->longGapCount, window);
    ctx->longGapCount = 0;
    ctx->qualitySum = ctx->qualityAverage * ctx->qualityCount;
  }

  ctx->lastSizes[0] = ctx->lastSizes[1];
  ctx->lastSizes[1] = ctx->lastSizes[2];
  ctx->lastSizes[2] = ctx->lastSizes[3];
  ctx->lastSizes[3] = ctx->frameBytes;
  ctx->lastFrameType = type;
  ctx->framesSinceI = type == kFrameTypeI ? 1 : ctx->framesSinceI + 1;
  ctx->droppedRun = coded ? 0 : ctx->droppedRun + 1;
  if (ctx->WasOverflowType != 0)
    ctx->overflowHold += static_cast<int32_t>(ctx->fps);
  else if (ctx->overflowHold > 0)
    ctx->overflowHold -= 1;
}

int32_t CodecCompressFrame(CODEC_CONTEXT* ctx, uint8_t* out, int32_t /*decideFlag*/) {
  const FRAME_CODING_STAGES& stages = *gStages.load();
  const int32_t kbps = ctx->kbps;
  ReconTargetGuard reconTarget(ctx);
  BeginRefreshFrame(ctx);
  KeepReferenceRoles(ctx);
  int64_t size = 0;
  for (;;) {
    // Drop while the budget is spent, unless a second has passed without a coded frame.
    if (ctx->typeMode <= 1 && ctx->frameCount != 0 && ctx->bufferControl && ctx->Buffer < 0 &&
        static_cast<float>(ctx->framesSinceCoded) / ctx->fps < 1.0f) {
      ctx->frameType = kFrameTypeS;
      if (gSpentBudgetLine.Allowed()) std::printf("LN2794 Dropped!!!\n");
    }

    CodecArenaMergeFree(ctx->arena);
    WriteU32LE(out, 0);
    if (WriteFrameHeader(out + kFrameHeaderAt, ctx->frameType, ctx->width, ctx->height, ctx->headerFlag) == 0)
      return 0;
    size = kSectionsAt;
    if (ctx->frameType == kFrameTypeS) break;

    reconTarget.BeforeAttempt();
    const int32_t n = stages.compressByType(ctx, out + kSectionsAt);
    if (n < 0) {
      // Code the frame again as an I frame. An I frame that asks for this again cannot be coded.
      reconTarget.Abandon();
      if (ctx->frameType == kFrameTypeI) return 0;
      ctx->frameType = kFrameTypeI;
      if (ctx->typeMode <= 1) ChooseQuality(ctx);
      continue;
    }
    size = kSectionsAt + static_cast<int64_t>(n);
    if (ctx->typeMode > 1) break;

    // Overflow: a coarser quantiser, then an I frame, then an S frame.
    if (size > kFrameOverflowBytes) {
      reconTarget.Abandon();
      const int32_t qMax = std::max(ctx->qualityLimitI, ctx->qualityLimitP);
      const int32_t type = ctx->frameType;
      if ((type == kFrameTypeP || type == kFrameTypeR || type == kFrameTypeI) && ctx->Q < qMax) {
        ctx->Q = qMax;
      } else if (type == kFrameTypeP) {
        ctx->frameType = kFrameTypeI;
        ctx->Q = qMax;
      } else {
        if (gOverflowLine.Allowed())
          std::printf("LN2874 Dropped!!! %d bytes, WasOverflowType=%d\n", static_cast<int>(size),
                      static_cast<int>(ctx->WasOverflowType));
        ctx->Q = qMax;
        ctx->qualityI = ctx->qualityP = qMax;
        ctx->WasOverflowType = 3;
        ctx->frameType = kFrameTypeS;
      }
      continue;
    }

    // Budget drop.
    if (ctx->frameCount != 0 && ctx->bufferControl && ctx->lastFrameType != kFrameTypeS) {
      const int64_t buffer = ctx->Buffer;
      const int64_t slack = 512 * static_cast<int64_t>(kbps);
      const bool overBudget =
          (buffer - size + ctx->lastPSize + ctx->lastISize < 0 && size - buffer > slack) ||
          buffer < RoundToIntF(static_cast<float>(size) - static_cast<float>(slack) / ctx->fps);
      if (overBudget && RateOfFrameBytes(ctx, size) > kbps) {
        reconTarget.Abandon();
        if (ctx->frameType == kFrameTypeP) {
          ctx->qualityP = ctx->Q;
          ctx->lastPSize = ctx->frameBytes;
        } else {
          ctx->qualityI = ctx->Q;
          ctx->lastISize = ctx->frameBytes;
        }
        if (gOverBudgetLine.Allowed()) std::printf("LN2908 Dropped!!!\n");
        ctx->frameType = kFrameTypeS;
        ctx->Q = ctx->qualityLimitP;
        continue;
      }
    }
    break;
  }

  reconTarget.Settle();
  reconTarget.Release();
  SettleRefreshBand(ctx);
  const bool coded = ctx->frameType != kFrameTypeS;
  if (coded) stages.reconstruct(ctx);
  CodecArenaMergeFree(ctx->arena);
  if (coded && ctx->nextSlice == nullptr && ctx->prevSlice == nullptr)
    size += stages.swapReference(ctx, static_cast<int32_t>(size));
  ctx->frameBytes = static_cast<int32_t>(size);
  WriteU32LE(out, static_cast<uint32_t>(size - 4));
  UpdateRateStatistics(ctx);
  return ctx->frameBytes;
}

int CodecEncodeSFrame(CODEC_CONTEXT* ctx) {
  KeepReferenceRoles(ctx);
  UpdateBufferLevel(ctx);
  ctx->headerFlag = 1;
  ctx->frameType = kFrameTypeS;
  uint8_t* out = ctx->outputBuffer;
  WriteU32LE(out, 0);
  WriteFrameHeader(out + kFrameHeaderAt, kFrameTypeS, ctx->width, ctx->height, ctx->headerFlag);
  CodecArenaMergeFree(ctx->arena);
  ctx->frameBytes = kSFrameBytes;
  WriteU32LE(out, kSFrameBytes - 4);
  UpdateRateStatistics(ctx);
  ctx->lastFrameBytes = kSFrameBytes;
  CodecArenaMergeFree(ctx->arena);
  return 1;
}
