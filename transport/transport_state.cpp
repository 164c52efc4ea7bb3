// Definitions of the pipeline state that the transport reads.
#include "transport/pipeline_state.h"

std::atomic<int32_t> EnableNetworkSend{1};
std::atomic<int32_t> gEncodingEnabled{0};
std::atomic<FILE*> gRecordFile{nullptr};
std::atomic<uint32_t> gLastRestartTime{0};

namespace {
std::atomic<AudioDelayFramesFn> gAudioDelayFramesSource{nullptr};
std::atomic<PipelineStatusFiguresFn> gPipelineStatusFiguresSource{nullptr};
}

void SetAudioDelayFramesSource(AudioDelayFramesFn fn) { gAudioDelayFramesSource.store(fn); }
AudioDelayFramesFn GetAudioDelayFramesSource() { return gAudioDelayFramesSource.load(); }

int GetAudioDelayFrames() {
  AudioDelayFramesFn fn = gAudioDelayFramesSource.load();
  return fn ? fn() : 1;
}

void SetPipelineStatusFiguresSource(PipelineStatusFiguresFn fn) { gPipelineStatusFiguresSource.store(fn); }
PipelineStatusFiguresFn GetPipelineStatusFiguresSource() { return gPipelineStatusFiguresSource.load(); }

PipelineStatusFigures GetPipelineStatusFigures() {
  PipelineStatusFigures figures;
  if (PipelineStatusFiguresFn fn = gPipelineStatusFiguresSource.load()) fn(&figures);
  return figures;
}
