// File sources: raw UYVY or I420 and Y4M video, 16-bit PCM WAV audio, paced at their rate and looped.
// They are listed as devices when the settings "MediaVideoFile" and "MediaAudioFile" name readable files.
#pragma once

#include <string>

#include "platform/media_filter.h"

// Null when the file cannot be read or its header is not understood. A raw video file is cut into
// pictures of the negotiated format (UYVY for ".uyvy", I420 otherwise; 720 x 480 until set).
IBaseFilter* CreateVideoFileFilter(const std::string& path);
IBaseFilter* CreateAudioFileFilter(const std::string& path);

// The settings section the program keeps its settings in.
inline constexpr const char* kMediaSettingsSection = "QM_HD_ENCODER";
