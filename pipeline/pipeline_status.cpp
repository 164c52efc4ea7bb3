#include "pipeline/pipeline_status.h"

#include <mutex>

#include "pipeline/audio_settings.h"
#include "pipeline/codec_instances.h"
#include "pipeline/encode_state.h"
#include "transport/pipeline_state.h"
#include "transport/shell_state_link.h"

SharedValue<double>& gEncoderVideoFrames = gEncodeState.picturesHandled;
SharedValue<double>& gEncoderHQFrames = gEncodeState.lowQualitySFrames;
SharedValue<int32_t>& gEncoderDroppedFrames = gEncodeState.droppedFrames;
EncodedPictureFigures gEncodedFigures;
std::atomic<double>& gEncodedAudioSeconds = gCodedAudioSeconds;
uint32_t& gFirstVideoArrivalMs = gCaptureStats.firstFrameMs;
uint32_t& gLastVideoArrivalMs = gCaptureStats.lastFrameMs;
std::atomic<faacEncConfiguration*> gAacEncoderConfig{nullptr};

std::atomic<int32_t>& gAudioLevel = gAudioPeakLevel;
std::atomic<CODEC_CONTEXT*> (&gSliceCodecContext)[kMaxSlices] = gSliceContexts;

int32_t EncoderDroppedPictures() {
  int32_t queued;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    queued = gCaptureStats.framesDropped + gCaptureStats.conversionDrops;
  }
  return queued + gEncodeState.droppedFrames;
}

void FillPipelineStatusFigures(PipelineStatusFigures* out) {
  out->lastQuantizer = gEncodeState.lastQuantiser;
  out->quantizerLimit = gEncodeState.lastLimit;
  out->vbufferIndex = VBUFFER_INDEX.load();
  out->qualityHintPictures = gEncodeState.lowQualitySFrames;
  out->picturesHandled = gEncodeState.picturesHandled;
}
