// The core services and shared settings the transport reads (settings in memory, picture geometry,
// the 1-ms timer event). Core owns them; core_link_placeholder.cpp stands in until core's own
// definitions are merged, and this header then just includes core's.
#pragma once

#include <cstdint>

#include "platform/sync.h"

extern int32_t gTargetBitrate;          // configured target bit rate, kbit/s (1 kbit = 1024 bits)
extern float codecBufferSizeSeconds;    // latency budget, seconds
extern int32_t gUdpPort;                // decoder's and the IP monitor's UDP port
extern int32_t isHDTV;                  // high-definition input
extern int32_t VideoResW;
extern int32_t VideoResH;
extern float gInputFPS;                 // frame rate of the input standard
extern int32_t video_source;
extern platform::Event* gTimerEvent;    // auto-reset, set every millisecond

float CheckBufferSize();                // validated latency in seconds
int32_t GetTargetBitrate();             // target bit rate in kbit/s
const char* GetMonitorIP();             // address text of the setting "MonitorIP"
