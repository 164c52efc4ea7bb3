/*
 * Starts the two audio settings at AAC and normal bitrate.
 */
#include "pipeline/audio_settings.h"

std::atomic<int32_t> gAudioCodec{kAudioCodecAac};
std::atomic<int32_t> gAudioLowBitrate{0};
