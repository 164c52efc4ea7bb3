// The noise filters the codec runs before it codes a frame. The codec's own denoise, min/max and soft
// filters are installed from the start; tests may replace them, and a filter set to null is skipped.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

struct CODEC_PREFILTERS {
  // Takes the temporal filter's work plane (coded height x coded width 16-bit samples) and its
  // 1600-entry 16-bit weight table from the instance's arena.
  void (*InitTemporalFilter)(CODEC_CONTEXT* ctx, int32_t codedHeight, int32_t codedWidth);
  void (*MinMaxFilter)(uint8_t* plane, int32_t width, int32_t height, int32_t strength);
  void (*SoftFilter)(uint8_t* plane, int32_t width, int32_t height, int32_t level);
};

void SetCodecPrefilters(const CODEC_PREFILTERS& filters);
CODEC_PREFILTERS GetCodecPrefilters();
