// File sources: raw UYVY or I420 and Y4M video, 16-bit PCM WAV audio, paced at their rate and looped.
// They are listed as devices when the settings "MediaVideoFile" and "MediaAudioFile" name a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/media_filter.h"

// Null when the file cannot be read or its contents are refused; *fault (when given) then says why,
// beginning with the path ("/clips/a.y4m: frame 3 at byte 9331 does not begin with FRAME ..."). A raw
// video file is cut into pictures of the negotiated format (UYVY for ".uyvy", I420 otherwise; 720 x 480
// until set).
IBaseFilter* CreateVideoFileFilter(const std::string& path, std::string* fault = nullptr);
IBaseFilter* CreateAudioFileFilter(const std::string& path, std::string* fault = nullptr);

// Reads n bytes at an offset of a file or a buffer; false when they are not all there.
using MediaFileReadAt = std::function<bool(void* dst, size_t n, int64_t at)>;

// The layout of a Y4M file: 8-bit 4:2:0 pictures of width x height, the frame rate num / den, and the
// offset of each picture's first byte. Every byte after the header belongs to a "FRAME" line or a
// picture; anything else is refused.
struct Y4mLayout {
  int32_t width = 0, height = 0;
  int64_t rateNum = 30000, rateDen = 1001;
  std::vector<int64_t> pictures;
};
// False with the fault (without the path) when the bytes are not such a file.
bool ReadY4mLayout(const MediaFileReadAt& read, int64_t fileBytes, Y4mLayout* out, std::string* fault);

// The layout of a WAV file: 16-bit PCM samples of `channels` channels at `rate`, dataBytes of them
// (whole sample frames) from dataAt.
struct WavLayout {
  uint32_t rate = 0;
  uint16_t channels = 0;
  int64_t dataAt = 0, dataBytes = 0;
};
bool ReadWavLayout(const MediaFileReadAt& read, int64_t fileBytes, WavLayout* out, std::string* fault);

// The settings section the program keeps its settings in.
inline constexpr const char* kMediaSettingsSection = "QM_HD_ENCODER";
