// Stand-ins for core's shared settings until core's own definitions are merged; removed then.
#include <cstdio>

#include "core/settings_store.h"
#include "transport/core_link.h"

// Default settings with getters; CheckBufferSize also stores its clamped result, so later direct
// reads of the global see it.
int32_t gTargetBitrate = 1500;
float codecBufferSizeSeconds = 5.0f;
int32_t gUdpPort = 1770;
int32_t isHDTV = 0;
int32_t VideoResW = 720;
int32_t VideoResH = 480;
float gInputFPS = 29.97f;
int32_t video_source = 0;
platform::Event* gTimerEvent = platform::CreateEvent(false, false);

float CheckBufferSize() {
  float v = codecBufferSizeSeconds;
  // Exactly 7.7f drops to the minimum too, though it lies within the range.
  if (v == 7.7f || v < 0.1f) v = 0.1f;
  if (v > 20.0f) v = 20.0f;
  codecBufferSizeSeconds = v;
  return v;
}

int32_t GetTargetBitrate() { return gTargetBitrate; }

const char* GetMonitorIP() {
  // Shared by all calls: each one overwrites the text returned earlier.
  static char buffer[512];
  ReadSettingString("MonitorIP", buffer, "127.0.0.1");
  return buffer;
}
