// The audio coders' codes, as "AudioCodec" and the record's AudioCodec hold them.
#pragma once

inline constexpr int kAudioCodecAac = 0;
inline constexpr int kAudioCodecGsm = 1;
inline constexpr int kAudioCodecSpeex = 2;
