// Rate control and frame-type choice (see rate_control.h). Every threshold below shapes the coded
// stream's behaviour, so the rules are kept in their fixed order. Integer divisions truncate toward
// zero; round() and square roots work in single precision unless noted.
#include "codec/encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codec/common/codec_context.h"

namespace {

int32_t Saturate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (x <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Δ: signed, rounded square root of the distance of target v to size s in units of 100 bytes,
// limited to -14..14.
int32_t Delta(int32_t v, int32_t s) {
  int32_t d;
  if (v >= s)
    d = RoundToIntF(std::sqrt(static_cast<float>(static_cast<int64_t>(v) - s) / 100.0f));
  else
    d = -RoundToIntF(std::sqrt(static_cast<float>(static_cast<int64_t>(s) - v) / 100.0f));
  return std::clamp(d, -14, 14);
}

// The quantities every rule reads, computed once per choice.
struct RateView {
  int32_t perFrame;
  int32_t bufBytes;
  int32_t rate4;
  int32_t B;
  int32_t e;
};

RateView View(const CODEC_CONTEXT* ctx) {
  RateView r;
  r.perFrame = RateBytesPerFrame(ctx);
  r.bufBytes = RateBufferBytes(ctx);
  const int64_t sum = static_cast<int64_t>(ctx->lastSizes[0]) + ctx->lastSizes[1] + ctx->lastSizes[2] +
                      ctx->lastSizes[3];
  r.rate4 = RateOfFrameBytes(ctx, sum / 4);
  r.B = RoundToIntF(static_cast<float>(r.rate4) * 0.85f);
  r.e = std::min(RoundToIntF(ctx->latencySeconds * ctx->fps - 1.5f), 5);
  return r;
}

// Fractions of the buffer budget (n/d of bufBytes, e.g. 50/100) without 32-bit overflow.
int64_t BufferFraction(int64_t n, int32_t bufBytes, int64_t d) { return n * bufBytes / d; }

// What the steps of one quality choice read: the frame's role, the rate and the buffer.
struct QualityInputs {
  bool intra;
  bool refreshFrame;
  // The frame type in the P role: ChooseQualityR applies the P rules to the R frame.
  int32_t interType;
  int32_t kbps;
  RateView r;
  int32_t B;
  int32_t buffer;
  int32_t avgQ;  // the running average Q; the buffer safeguards may raise it
};

// The running average Q over the coded frames (0 before the first frame), kept in qualityAverage.
int32_t RunningAverageQuality(CODEC_CONTEXT* ctx) {
  if (ctx->frameCount == 0)
    ctx->qualityAverage = 0;
  else if (ctx->qualityCount > 0)
    ctx->qualityAverage = ctx->qualitySum / ctx->qualityCount;
  return ctx->qualityAverage;
}

// Without a bit-rate target: a fixed frame target and the incoming Q (a quarter of it for the first
// I frame's quality).
void ChooseQualityWithoutTarget(CODEC_CONTEXT* ctx, bool intra) {
  int32_t& Q = ctx->Q;
  ctx->frameTargetBits = 8192;
  if (ctx->qualityI == -1) {
    ctx->qualityI = Q / 4;
    ctx->qualityP = Q;
  }
  Q = intra ? ctx->qualityI : ctx->qualityP;
}

// The frame's byte target A: the buffer's content above a quarter of the budget spread over the
// latency's frames, at most a frame's share (four for an I frame) and a quarter of the budget, or the
// excess rate when the recent frames ran over the target. Sets frameTargetBits; returns A.
int32_t FrameByteTarget(CODEC_CONTEXT* ctx, const QualityInputs& in) {
  const RateView& r = in.r;
  const int32_t frames = std::max(RoundToIntF(ctx->latencySeconds * ctx->fps) + 1, 1);
  const int64_t v = std::min<int64_t>((static_cast<int64_t>(in.buffer) - r.bufBytes / 4) / frames, r.perFrame);
  int64_t A = in.intra ? 4 * v : v;
  if (A > r.bufBytes / 4 && r.bufBytes != 0) A = r.bufBytes / 4;
  if (in.B > in.kbps) A = (static_cast<int64_t>(in.B) - in.kbps) * 128;
  if (A <= 0) A = 1;
  ctx->frameTargetBits = Clamp32(8 * A);
  return Clamp32(A);
}

// An I frame's Q: from the picture area and the rate for the first, else the last I quality moved by
// the distance of the target to the last I frame's size, held to half the last I quality.
void ChooseIntraQuality(CODEC_CONTEXT* ctx, const QualityInputs& in, int32_t target) {
  int32_t& Q = ctx->Q;
  const auto& [intra, refreshFrame, interType, kbps, r, B, buffer, avgQ] = in;
  Q = std::min(Q, ctx->qualityLimitI);
  if (ctx->lastISize == 0) {
    const double area = static_cast<double>(static_cast<int64_t>(ctx->width) * ctx->height);
    const double q = 7.0 * (3000.0 / kbps) * area * area / 7136870400.0 / 3.0;
    Q = std::min(RoundToInt(q), 40);
  } else {
    int32_t d = Delta(target, ctx->lastISize);
    if (B > kbps && d > 0) d = 0;
    if (B - static_cast<int64_t>(ctx->lastISize) * 8 / 1024 > kbps) {
      d = std::min(d, 0);
      ctx->qualityI = std::min(ctx->qualityI, avgQ);
    }
    Q = ctx->qualityI - d;
    if (ctx->lastQualityI == 0) {
      if (Q > ctx->qualityI / 2 && buffer > ctx->lastISize) Q = ctx->qualityI / 2;
    } else {
      Q = std::max(Q, ctx->qualityI / 2);
    }
  }
  Q = std::min(Q, ctx->qualityLimitI);
}

// A P (or R) frame's Q: from the I quality and the I frame's rate for the first, else the last P
// quality moved by the distance of the target to the last P frame's size and pulled toward the
// average Q while the rate and the buffer allow it.
void ChooseInterQuality(CODEC_CONTEXT* ctx, const QualityInputs& in, int32_t target) {
  int32_t& Q = ctx->Q;
  const auto& [intra, refreshFrame, interType, kbps, r, B, buffer, avgQ] = in;
  const int32_t rateP = RateOfFrameBytes(ctx, ctx->lastPSize);
  if (ctx->lastPSize == 0) {
    const float rateI = static_cast<float>(RateOfFrameBytes(ctx, ctx->lastISize));
    Q = RoundToIntF(static_cast<float>(ctx->qualityI) * (rateI / static_cast<float>(kbps)) * 0.5f);
    return;
  }
  int32_t d = Delta(target, ctx->lastPSize);
  if (B > kbps && d > 0) d = 0;
  if (d <= 0 && rateP < kbps / 2 && buffer > 0) d = 2;
  if (d <= 0 && rateP < 2 * kbps / 3 && buffer > 0) d = 1;
  if (d <= 0 && B < kbps && buffer > r.bufBytes / 4)
    d = 1;
  else if (d < 0 && B < kbps)
    d = 0;
  if (ctx->qualityP - d <= 10 && ctx->frameCount > 0) {
    const double rate = ctx->bitsTotal * ctx->fps / ctx->frameCount / 1024.0;
    if (RoundToInt(rate) > kbps) d = (d + 1) / 2;
  }
  Q = ctx->qualityP - d;
  if (ctx->lastFrameType == interType) {
    if (rateP < 2 * kbps / 3 && buffer > 0 && Q > avgQ) Q = avgQ;
    if (rateP < kbps && buffer > r.bufBytes / 4 && Q > avgQ) Q = (avgQ + Q) / 2;
    if (rateP < kbps / 2 && Q > avgQ) Q = (avgQ + Q) / 2;
  }
  if (Q > avgQ && buffer > 0) Q = avgQ;
  if (B < 9 * static_cast<int64_t>(kbps) / 10 && buffer > BufferFraction(50, r.bufBytes, 100) && Q >= ctx->qualityP)
    Q = ctx->qualityP - 1;
  else if (Q < 10 && B > 8 * static_cast<int64_t>(kbps) / 10 && buffer < BufferFraction(95, r.bufBytes, 100))
    Q = 10;
  Q = std::min(Q, 2 * avgQ / 3);
  Q = std::min(Q, ctx->qualityLimitP);
}

// Every frame: Q not negative, and an I frame's Q at most the mean of the I and P qualities.
// Returns the quality limit E of the frame's type.
int32_t LimitQualityForType(CODEC_CONTEXT* ctx, const QualityInputs& in) {
  int32_t& Q = ctx->Q;
  const int32_t E = in.intra ? ctx->qualityLimitI : ctx->qualityLimitP;
  Q = std::max(Q, 0);
  if (in.intra && ctx->qualityP > 1 && Q > (ctx->qualityI + ctx->qualityP) / 2)
    Q = (ctx->qualityI + ctx->qualityP) / 2;
  return E;
}

// A P (or R) frame's Q smoothed with the last P quality, then raised when the buffer runs low against
// the last frames' sizes and moved by how far the recent rate B is from the target.
void SteerInterQualityByBuffer(CODEC_CONTEXT* ctx, const QualityInputs& in, int32_t E) {
  int32_t& Q = ctx->Q;
  const auto& [intra, refreshFrame, interType, kbps, r, B, buffer, avgQ] = in;
  const int32_t qp = ctx->qualityP;
  if (ctx->lastPSize != 0) {
    Q = (Q + 2 * qp) / 3;
    if (buffer < ctx->lastISize / 2 && buffer < r.bufBytes / 2)
      Q = std::max(Q, ((2 * ctx->qualityLimitP / 3) + avgQ) / 2);
    const int64_t roomAfterI = static_cast<int64_t>(r.bufBytes) - ctx->lastISize;
    if (B < kbps && Q > avgQ / 2 && buffer > roomAfterI) Q = avgQ / 2;
    if (B < kbps && Q > avgQ / 3 && buffer > roomAfterI) Q = avgQ / 3;
    if (buffer < std::max<int64_t>(4 * static_cast<int64_t>(ctx->lastPSize), ctx->lastISize)) {
      if (Q < 15 && E >= 15 && buffer < BufferFraction(30, r.bufBytes, 100)) Q = 15;
      if (Q < 20 && E >= 20 && buffer < BufferFraction(20, r.bufBytes, 100)) Q = 20;
      if (Q < 4 && buffer < r.bufBytes / 2 && E >= 4) Q = 4;
    }
  }
  if (ctx->lastPSize != 0 && qp > 5 && buffer >= BufferFraction(50, r.bufBytes, 100)) {
    if (B < 11 * static_cast<int64_t>(kbps) / 10 && Q >= qp) Q -= 2;
    if (B <= 5 * static_cast<int64_t>(kbps) / 8 && Q >= 3 * qp / 4) Q = 3 * qp / 4;
    if (B >= 8 * static_cast<int64_t>(kbps) / 5 && Q <= 4 * qp / 3) Q = 4 * qp / 3;
  }
  if (B >= 11 * static_cast<int64_t>(kbps) / 10 && Q <= qp) Q += 2;
}

// Every frame, in this order: the short-I-distance average, at most 40 from the last Q of the same
// type, the type's limit and the floor level; with the buffer below a frame's share the average Q
// rises to 15; under buffer control the Q floors that keep the buffer from running dry (an R frame at
// low latency by the recent rate, then by the frames the latency holds and the buffer's fill).
void ApplyBufferSafeguards(CODEC_CONTEXT* ctx, QualityInputs& in, int32_t E) {
  int32_t& Q = ctx->Q;
  // avgQ refers to in.avgQ: the safeguards may raise the running average.
  auto& [intra, refreshFrame, interType, kbps, r, B, buffer, avgQ] = in;
  if (ctx->maxIFrameDistance < 6) Q = (avgQ + Q) / 2;
  if (ctx->lastFrameType == ctx->frameType) {
    const int32_t F = intra ? ctx->qualityI : ctx->qualityP;
    Q = std::clamp(Q, F - 40, F + 40);
  }
  Q = std::min(Q, E);
  Q = std::max(Q, 2 * ctx->qualityFloorLevel);
  if (buffer < r.perFrame) {
    avgQ = std::max(avgQ, 15);
    ctx->qualityAverage = avgQ;
    Q = std::max(Q, avgQ);
  }
  if (ctx->bufferControl) {
    if (refreshFrame && ctx->latencySeconds < 0.5f) {
      if (B > kbps / 4) Q = std::max(Q, 5);
      if (B > kbps / 2) Q = std::max(Q, 12);
      if (B > 2 * kbps / 3) Q = std::max(Q, 30);
    }
    const int64_t framesBudget = static_cast<int64_t>(r.perFrame) * r.e;
    if (buffer < framesBudget) Q = std::max(Q, 3 * avgQ + 15);
    if ((buffer < BufferFraction(3, r.bufBytes, 10) || buffer < framesBudget) && ctx->qualityHint <= 0) {
      Q = std::max(Q, 2 * avgQ + 12);
      Q = std::min(Q, 299);
    }
    if (3 * static_cast<int64_t>(B) / 2 > kbps) {
      if (buffer < BufferFraction(5, r.bufBytes, 10)) Q = std::max(Q, (11 * avgQ + 11) / 10);
      if (buffer < BufferFraction(4, r.bufBytes, 10)) Q = std::max(Q, (6 * avgQ + 6) / 5);
      if (buffer < BufferFraction(3, r.bufBytes, 10)) Q = std::max(Q, (6 * avgQ + 6) / 5);
      if (buffer < BufferFraction(2, r.bufBytes, 10)) Q = std::max(Q, (3 * avgQ + 3) / 2);
      if (buffer < r.bufBytes / 10) Q = std::max(Q, 2 * avgQ + 2);
    }
  }
  Q = std::min(Q, E);
}

// Chooses Q for the frame in ctx->frameType (refreshFrame: an R frame, in the P role), keeps it as the
// type's last quality and returns it. With a fixed quality (typeMode above 1) the incoming Q stands.
int ChooseQualityFor(CODEC_CONTEXT* ctx, bool refreshFrame) {
  const bool intra = ctx->frameType == kFrameTypeI;
  if (ctx->typeMode > 1) {
    (intra ? ctx->qualityI : ctx->qualityP) = ctx->Q;
    return ctx->Q;
  }

  QualityInputs in;
  in.intra = intra;
  in.refreshFrame = refreshFrame;
  in.interType = refreshFrame ? kFrameTypeR : kFrameTypeP;
  in.avgQ = RunningAverageQuality(ctx);
  in.kbps = ctx->kbps;
  in.r = View(ctx);
  in.B = in.r.B;
  in.buffer = ctx->Buffer;

  if (in.kbps <= 0) {
    ChooseQualityWithoutTarget(ctx, intra);
  } else {
    const int32_t target = FrameByteTarget(ctx, in);
    if (intra)
      ChooseIntraQuality(ctx, in, target);
    else
      ChooseInterQuality(ctx, in, target);
    const int32_t E = LimitQualityForType(ctx, in);
    if (!intra) SteerInterQualityByBuffer(ctx, in, E);
    ApplyBufferSafeguards(ctx, in, E);
  }

  // The chosen Q, never negative, becomes the type's last quality.
  ctx->Q = std::max(ctx->Q, 0);
  (intra ? ctx->qualityI : ctx->qualityP) = ctx->Q;
  return ctx->Q;
}

}  // namespace

int32_t RoundToInt(double x) { return Saturate(std::floor(x + 0.5)); }
int32_t RoundToIntF(float x) { return Saturate(static_cast<double>(std::floor(x + 0.5f))); }

int32_t RateBytesPerFrame(const CODEC_CONTEXT* ctx) {
  return RoundToIntF(static_cast<float>(ctx->kbps) * 128.0f / ctx->fps);
}

int32_t RateBufferBytes(const CODEC_CONTEXT* ctx) {
  return Saturate(static_cast<double>(static_cast<float>(static_cast<int64_t>(ctx->kbps) * 128) *
                                      ctx->latencySeconds));
}

int32_t RateOfFrameBytes(const CODEC_CONTEXT* ctx, int64_t bytes) {
  return RoundToIntF(static_cast<float>(bytes) * 8.0f * ctx->fps / 1024.0f);
}

int32_t RateSharePercent(const CODEC_CONTEXT* ctx, int64_t bytes) {
  if (ctx->kbps <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(RateOfFrameBytes(ctx, bytes)) * 100 / ctx->kbps);
}

void UpdateBufferLevel(CODEC_CONTEXT* ctx) {
  if (ctx->latencySeconds < 0.1f) ctx->latencySeconds = 0.1f;
  const int32_t perFrame = RateBytesPerFrame(ctx);
  const int32_t budget = RateBufferBytes(ctx);
  const int64_t cap = std::max<int64_t>(budget, 4 * static_cast<int64_t>(perFrame));
  int64_t buffer = ctx->Buffer;
  if (static_cast<uint32_t>(ctx->Buffer) == kCodecBufferUnset) {
    buffer = Saturate(static_cast<double>(static_cast<float>(static_cast<int64_t>(ctx->kbps) * 128) *
                                          ctx->latencySeconds * 0.5f));
    if (buffer > 0) buffer *= 5;
  }
  buffer += perFrame;
  ctx->Buffer = Clamp32(std::min(buffer, cap));
}

int32_t CodecRateControl(CODEC_CONTEXT* ctx, int32_t decideFlag) {
  UpdateBufferLevel(ctx);
  ctx->headerFlag = 1;
  if (ctx->typeMode <= 1) {
    ctx->frameType =
        ctx->adaptiveIntra && (ctx->frameCount == 0 || decideFlag == 0) ? kFrameTypeI : kFrameTypeP;
    if (ctx->intraRefresh) {
      ctx->frameType = kFrameTypeR;
    } else {
      if (ctx->framesSinceI >= ctx->maxIFrameDistance) ctx->frameType = kFrameTypeI;
      if (ctx->droppedRun >= 4) ctx->frameType = kFrameTypeP;
    }
    ChooseQuality(ctx);
  }
  return 0;
}

int ChooseQuality(CODEC_CONTEXT* ctx) {
  if (ctx->frameType == kFrameTypeR) return ChooseQualityR(ctx);
  return ChooseQualityFor(ctx, false);
}

int ChooseQualityR(CODEC_CONTEXT* ctx) { return ChooseQualityFor(ctx, true); }
