// The video geometry's state in memory: the input settings, the encoder and input picture sizes and
// frame rates. core/video_geometry.h derives them from the settings and the capture hardware; the
// shared settings read them without depending on that derivation.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> video_source;         // capture input kind ("video_source")
extern std::atomic<int32_t> video_standard;       // frame-rate standard code ("video_standard")
extern std::atomic<int32_t> video_standard_hdtv;  // HD lines: 0 1080, other 720 ("video_standard_hdtv")
extern std::atomic<int32_t> video_resolution;     // picture-size index 0..6 ("resolution")
extern std::atomic<int32_t> VideoResW;            // encoder picture width
extern std::atomic<int32_t> VideoResH;            // encoder picture height
extern std::atomic<int32_t> gSourceWidth;         // input picture width
extern std::atomic<int32_t> gSourceHeight;        // input picture height
extern std::atomic<float> gInputFPS;              // frame rate of the input standard
extern std::atomic<float> VideoFPS;               // encoder frame rate after the divider
extern std::atomic<int32_t> gHalfFrameRate;       // frame-rate divider code ("codecHalfFrameRate")
extern std::atomic<int32_t> gPreferQuality;       // "codecPreferQuality" in memory
