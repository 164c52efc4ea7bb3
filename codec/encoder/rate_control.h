// Rate control and frame-type choice: before each frame the instance's byte budget (Buffer) is
// refilled, the frame type (I, P, or R while intra refresh is on) is chosen, and the quantiser Q with
// the frame's bit target is picked by a fixed cascade of rules over the recent frame sizes, the buffer
// level and the I/P history.
#pragma once

#include <cstdint>

#include "codec/encoder/codec_stages.h"

struct CODEC_CONTEXT;

// Refills Buffer by one frame's bytes at the target rate, capped at the latency budget (at least four
// frames). The first refill starts from half the latency budget, times five. latencySeconds below 0.1
// is raised to 0.1.
void UpdateBufferLevel(CODEC_CONTEXT* ctx);

// CodecRateControl (codec_stages.h): UpdateBufferLevel, then (while typeMode <= 1) the frame type and
// ChooseQuality. decideFlag 0 asks for an I frame; the pipeline passes -1. Returns 0.

// Q of the frame in hand (also stored in Q, and in qualityI or qualityP); R frames go to
// ChooseQualityR. Sets frameTargetBits. A target of 0 kbit/s or less takes fixed values and never
// divides by the target.
int ChooseQuality(CODEC_CONTEXT* ctx);

// Q of an R frame: the P-frame rules applied to the R frame, plus the R-frame floors at low latency.
int ChooseQualityR(CODEC_CONTEXT* ctx);

// Rate quantities shared with frame compression (round(x) is floor(x + 0.5), single precision).
int32_t RateBytesPerFrame(const CODEC_CONTEXT* ctx);  // round(kbps * 128 / fps)
int32_t RateBufferBytes(const CODEC_CONTEXT* ctx);    // (int)(kbps * 128 * latencySeconds)
int32_t RateOfFrameBytes(const CODEC_CONTEXT* ctx, int64_t bytes);  // round(bytes * 8 * fps / 1024)
// Share of the target bitrate, in percent, that bytes per frame would take: rate x 100 / kbps, or 0
// without a target (0 kbit/s or less), where no share of it can be measured.
int32_t RateSharePercent(const CODEC_CONTEXT* ctx, int64_t bytes);

// floor(x + 0.5) as an integer, saturated to the 32-bit range (NaN gives 0).
int32_t RoundToInt(double x);
int32_t RoundToIntF(float x);
