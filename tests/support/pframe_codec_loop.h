// The whole encoder with the P and R frame flow as frame compression's inter-frame coder, driven frame
// by frame like the encoding pipeline drives it, with a decoder instance checking every frame sample
// for sample.
#pragma once

#include <cstdint>
#include <string>

#include "codec/common/codec_context.h"
#include "tests/support/closed_loop.h"

// Installs the P and R frame flow as frame compression's inter-frame coder, with the codec's own stages
// around it; the destructor returns the stages to the codec's own. Nothing clears the planes between
// frames: encoder and decoder keep their reference buffers as they would in a real stream.
class PFrameCodecStages {
 public:
  PFrameCodecStages();
  ~PFrameCodecStages();
  PFrameCodecStages(const PFrameCodecStages&) = delete;
  PFrameCodecStages& operator=(const PFrameCodecStages&) = delete;
};

// The settings the pipeline copies into an instance before each frame.
struct PFrameLoopSettings {
  int32_t kbps = 1500;
  float fps = 29.97f;
  float latencySeconds = 1.0f;
  int32_t intraRefresh = 0;
  int32_t motionSearchSetup = 1;
  int32_t qualityHint = 1;
  int32_t maxIFrameDistance = 100000000;
};

void ApplyPFrameLoopSettings(CODEC_CONTEXT* ctx, const PFrameLoopSettings& settings);

// Content of the long runs: pans, zooms, interlaced motion, fades, noise bursts and scene cuts.
void FillMotionContent(int32_t index, int32_t width, int32_t height, int32_t colorSpace, uint8_t* y, uint8_t* u,
                       uint8_t* v);
