// The real-time synthetic source as a graph of the platform's synthetic devices: the test pattern and,
// when asked, the tone and the caption pin, each into a sample grabber whose callback hands the
// sample on. Kept apart from the pipeline's own sample type: samples arrive here as pointer and length.
#pragma once

#include <cstdint>

#include "platform/media_types.h"

using SyntheticSampleSink = void (*)(double sampleTime, const uint8_t* data, long length);

struct SyntheticGraphConfig {
  GUID subtype{};  // a layout of the test-pattern device
  int width = 0;
  int height = 0;
  int vancLines = 0;  // Y211: ancillary lines above the picture
  int64_t avgTimePerFrame = 333667;  // 100-ns units
  uint32_t sampleRate = 48000;
  SyntheticSampleSink video = nullptr;
  SyntheticSampleSink audio = nullptr;    // null: no tone
  SyntheticSampleSink caption = nullptr;  // null: no caption pin
};

struct SyntheticGraph;
// Builds and runs the graph; null when a step fails.
SyntheticGraph* StartSyntheticGraph(const SyntheticGraphConfig& config);
// Stops the graph (no sink runs after it returns) and frees it.
void StopSyntheticGraph(SyntheticGraph* graph);
