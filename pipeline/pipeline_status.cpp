/*
 * Answers status queries by combining figures taken from the running session at the moment of the
 * call. The AAC figures are read from the session itself under gAVBufferLock; the others come from
 * copies of the queue's and the encoder's records.
 */
#include "pipeline/pipeline_status.h"

#include <mutex>

#include "pipeline/encode_state.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_locks.h"
#include "pipeline/queue_figures.h"
#include "transport/transport_links.h"

AacCoderFigures RunningAacCoderFigures() {
  AacCoderFigures figures;
  // Held until the last read, because this lock guards which session runs.
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  if (const EncoderSession* session = RunningEncoderSessionIfAny()) {
    figures.bitRate = static_cast<int32_t>(session->audio.aacBitRate.load());
    figures.bandWidth = static_cast<int32_t>(session->audio.aacBandWidth.load());
  }
  return figures;
}

int32_t EncoderDroppedPictures() {
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  // The two records are copied one after the other, so the sum may span two moments: 2 + 1 + 4
  // gives 7.
  return queue.stats.framesDropped + queue.stats.conversionDrops + RunningEncoderFigures().droppedFrames;
}

void FillPipelineStatusFigures(PipelineStatusFigures* out) {
  const EncoderFigures figures = RunningEncoderFigures();
  out->lastQuantizer = figures.lastQuantiser;
  out->quantizerLimit = figures.lastLimit;
  out->vbufferIndex = RunningFrameQueueFigures().VBUFFER_INDEX;
  out->qualityHintPictures = figures.lowQualitySFrames;
  out->picturesHandled = figures.picturesHandled;
}
