/*
 * Defines the atomics that UpdateVideoRes overwrites, starting them as a 720 x 480 picture at
 * 29.97 frames per second, undivided, with full-width index 3.
 */
#include "core/video_state.h"

std::atomic<int32_t> video_source{0};
std::atomic<int32_t> video_standard{0};
std::atomic<int32_t> video_standard_hdtv{0};
std::atomic<int32_t> video_resolution{3};
std::atomic<int32_t> VideoResW{720};
std::atomic<int32_t> VideoResH{480};
std::atomic<int32_t> gSourceWidth{720};
std::atomic<int32_t> gSourceHeight{480};
std::atomic<float> gInputFPS{29.97f};
std::atomic<float> VideoFPS{29.97f};
std::atomic<int32_t> gHalfFrameRate{0};
std::atomic<int32_t> gPreferQuality{0};
