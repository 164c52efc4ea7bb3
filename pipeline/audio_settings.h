// The audio coder's settings in memory, which the coder set-up reads and the status figures show.
#pragma once

#include <atomic>
#include <cstdint>

// "AudioCodec" (0 AAC, 1 GSM, 2 Speex) and "Lowbitrate" in memory, read at each set-up.
inline constexpr int kAudioCodecAac = 0;
inline constexpr int kAudioCodecGsm = 1;
inline constexpr int kAudioCodecSpeex = 2;
extern std::atomic<int32_t> gAudioCodec;
extern std::atomic<int32_t> gAudioLowBitrate;
