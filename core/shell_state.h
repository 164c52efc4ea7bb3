// Start-up state that the application shell keeps and the core reads: the transport and capture
// settings in memory, the capture kind found at start-up, and the program's version text.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/capture_state.h"

extern std::atomic<int> gE1Mode;          // setting "E1": the T1/E1 lines run at the E1 rate
extern std::atomic<int> gMultiplexMode;   // setting "Multiplex": 0 both lines, 1 alternate, 2 first only
extern std::atomic<int> isDV;             // the capture input is a DV camera (registry value "isDV")
extern std::atomic<int> gAjaCapture;      // non-zero when an AJA board is the capture source
extern std::atomic<int> gDownconvert;     // setting "downconvert": HD input coded as standard definition
// setting "CaptureVANC" as the shell settled it (off for a down-converted or standard-definition
// input): the menus, the front panel and the capture board's set-up read it; the restart takes it into
// the record it publishes (EncoderConfig::vancCapture), which the encoder session codes with.
extern std::atomic<int> gCaptureVANC;
// setting "AudioSamplingRate" as the menus last read it (the capture start reads it again): the menus,
// the front panel and capture's audio format show or use it; the encoder session codes with the
// record's (EncoderConfig::AudioSamplingRate).
extern std::atomic<int> gAudioSamplingRate;

extern const float gVersionNumber;  // the program's version number
extern const int gBuildNumber;      // the build number within the version

// "%1.3f" of the version, ".", the build number with at least two digits ("3.159.12", "3.159.07").
// Returns the number of characters the text needs, as snprintf does.
int FormatVersionText(char* out, size_t size, float version, int build);
// The version text of this program, in a static buffer.
const char* GetVersionText();
// The build date as month abbreviation, day right-aligned in two characters and year ("Jun  6 2013").
const char* GetBuildDateText();
