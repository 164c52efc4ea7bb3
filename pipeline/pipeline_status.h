// The pipeline's figures and state under the names the capture, shell, front-panel and remote-control
// layers use. Most are the pipeline's own counters seen through another name (references to them);
// the rest is state those layers set and the pipeline reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/codec_context.h"
#include "core/shared_value.h"
#include "pipeline/frame_queue.h"

struct faacEncConfiguration;

// ---- figures since the last restart, read by the status line and the front panel ----
extern SharedValue<double>& gEncoderVideoFrames;  // pictures the video thread passed on, coded or dropped
extern SharedValue<double>& gEncoderHQFrames;     // pictures coded with a positive quality hint
extern SharedValue<int32_t>& gEncoderDroppedFrames;  // pictures the encoder dropped
// Every picture lost between the capture device and the coded stream since the capture started: those
// the frame slots could not take, those whose sample did not fit the conversion, and those the encoder
// dropped (gEncoderDroppedFrames). The A/V panel's and the front panel's encoder-drop figures; the
// capture device's own drops are apart (gVideoCaptureDrops).
int32_t EncoderDroppedPictures();
extern std::atomic<double>& gEncodedAudioSeconds;
extern std::atomic<int32_t> gVideoFramesCaptured;  // pictures converted into the frame slots
// GetTimeMs of the first and the latest picture arrival (under gAVBufferLock).
extern uint32_t& gFirstVideoArrivalMs;
extern uint32_t& gLastVideoArrivalMs;
// The coded pictures' figures, one record the video thread writes after each coded picture and the
// displays read: the lowest quantiser of the pictures coded (0 before one) and the pictures coded; the
// quality as the panels show it (0 after a restart until one is coded), the last picture's quantiser
// and the mean quantiser since the restart; and the send buffer's free share in percent as the encode
// step last computed it (100 before it first did).
struct EncodedPictureFigures {
  std::atomic<int32_t> gMinQ{0};
  std::atomic<int32_t> gEncodedVideoFrameCount{0};
  std::atomic<int32_t> gEncoderQuality{0};
  std::atomic<int32_t> gEncoderAverageQuality{0};
  std::atomic<int32_t> gNetBufferFreePercent{100};
};
extern EncodedPictureFigures gEncodedFigures;
// The open AAC coder's configuration (bit rate, band width), null without one. It points at a copy
// that outlives the coder.
extern std::atomic<faacEncConfiguration*> gAacEncoderConfig;

// ---- the pipeline's state under other names ----
extern std::atomic<int32_t>& gAudioLevel;  // 0..255, the captured audio's peak level
extern std::atomic<CODEC_CONTEXT*> (&gSliceCodecContext)[kMaxSlices];

// The net layer's view of the pipeline (MPUDP's status text): installed by InstallPipelineHandlers.
struct PipelineStatusFigures;
void FillPipelineStatusFigures(PipelineStatusFigures* out);
