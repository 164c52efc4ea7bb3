#include "core/shell_state.h"

#include <cstdio>

std::atomic<int> gE1Mode{0};
std::atomic<int> gMultiplexMode{0};
std::atomic<int> isDV{0};
std::atomic<int> gAjaCapture{0};
std::atomic<int> gDownconvert{0};
std::atomic<int> gCaptureVANC{0};
std::atomic<int> gAudioSamplingRate{48000};

const float gVersionNumber = 3.159f;
const int gBuildNumber = 12;

int FormatVersionText(char* out, size_t size, float version, int build) {
  return snprintf(out, size, "%1.3f.%s%d", static_cast<double>(version), build < 10 ? "0" : "", build);
}

const char* GetVersionText() {
  // The version and build are fixed for the run, so the text is built once and never changes after:
  // any thread may read it.
  static char text[128];
  static const bool built = (FormatVersionText(text, sizeof text, gVersionNumber, gBuildNumber), true);
  (void)built;
  return text;
}

const char* GetBuildDateText() { return __DATE__; }
