// The pipeline's figures that the capture, shell, front-panel and remote-control layers and the net
// layer's status text read: each call works its answer out from the running session's figures when
// asked; nothing here is a variable of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/codec_context.h"
#include "core/shared_value.h"
#include "pipeline/encode_state.h"
#include "pipeline/frame_queue.h"

// ---- figures since the last restart, read by the status line and the front panel ----
// The encoder's own figures are one record of the running session's, which the displays read as a copy
// (RunningEncoderFigures, pipeline/encoder_session.h).
// Every picture lost between the capture device and the coded stream since the capture started: those
// the frame slots could not take, those whose sample did not fit the conversion, and those the encoder
// dropped (the encoder's figures' droppedFrames). The A/V panel's and the front panel's encoder-drop figures; the
// capture device's own drops are apart (gVideoCaptureDrops).
int32_t EncoderDroppedPictures();
// The running session's AAC coder as its set-up configured it, for the status line and the restart's
// fit to a fixed-rate link: its bit rate per channel and band width, 0 and 0 without an AAC coder or
// while no session runs. Any thread outside the session's own; takes gAVBufferLock.
struct AacCoderFigures {
  int32_t bitRate = 0;
  int32_t bandWidth = 0;
};
AacCoderFigures RunningAacCoderFigures();

// The net layer's view of the pipeline (MPUDP's status text): installed by InstallPipelineHandlers.
struct PipelineStatusFigures;
void FillPipelineStatusFigures(PipelineStatusFigures* out);
