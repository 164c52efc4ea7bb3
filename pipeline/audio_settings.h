// The audio coder's settings in memory, for the menus and the front panel: the Audio menu's build and
// the presets' latency search write them from the store. The restart, the coders' set-up and the
// coding read the settings record and the set-up's own copy (the session's AudioCodingState), and
// write none of these.
#pragma once

#include <atomic>
#include <cstdint>

// "AudioCodec" (0 AAC, 1 GSM, 2 Speex) and "Lowbitrate" in memory, for the menus and the front panel.
inline constexpr int kAudioCodecAac = 0;
inline constexpr int kAudioCodecGsm = 1;
inline constexpr int kAudioCodecSpeex = 2;
extern std::atomic<int32_t> gAudioCodec;
extern std::atomic<int32_t> gAudioLowBitrate;
