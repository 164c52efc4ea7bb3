#include "pipeline/pipeline_status.h"

#include <mutex>

#include "pipeline/audio_settings.h"
#include "pipeline/encode_state.h"
#include "pipeline/queue_figures.h"
#include "transport/pipeline_state.h"
#include "transport/shell_state_link.h"

std::atomic<faacEncConfiguration*> gAacEncoderConfig{nullptr};

int32_t EncoderDroppedPictures() {
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  return queue.stats.framesDropped + queue.stats.conversionDrops + gEncodeState.droppedFrames;
}

void FillPipelineStatusFigures(PipelineStatusFigures* out) {
  out->lastQuantizer = gEncodeState.lastQuantiser;
  out->quantizerLimit = gEncodeState.lastLimit;
  out->vbufferIndex = RunningFrameQueueFigures().VBUFFER_INDEX;
  out->qualityHintPictures = gEncodeState.lowQualitySFrames;
  out->picturesHandled = gEncodeState.picturesHandled;
}
