// The sound card's recording-line controls the A/V panel uses: the mute, the peak meter, the source
// select and the first control of each known source line, found once by ScanMixerLines. Every
// operation does nothing and answers 0 without its control.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mixer.h"

struct MixerControl {
  std::shared_ptr<platform::mixer::MixerDevice> device;
  int id = 0;
  int items = 1;
  int32_t maximum = 0;
};

// The controls found (null when absent). Lines by audio input: 0 "Unbalanced" or "Line In",
// 1 "XLR Balanced", 2 "XLR AES/EBU", 3 "SDI 1/2", 4 "DV (1394)", 5 "SDI 3/4".
struct MixerLines {
  const MixerControl* mute = nullptr;
  const MixerControl* peak = nullptr;
  const MixerControl* select = nullptr;
  const MixerControl* line[6] = {};
};
MixerLines GetMixerLines();

void ScanMixerLines();
// Selects "audio_input" in the source select (every encoder restart).
void UpdateAudioGainControl();
// value × 255 / maximum (0 for a maximum of 0).
int MixerGetLevel(const MixerControl* control);
// value = level × maximum / 255, then 100 ms for the card; answers the level.
int MixerSetLevel(const MixerControl* control, int level);
// The first set item of a select control, 0 when none.
int MixerGetSelection(const MixerControl* control);
// Sets item (n mod 256) mod 10 and clears the others, then 100 ms; answers n.
int MixerSelect(const MixerControl* control, int n);
// Sets a one-value control (the mute).
void MixerSetValue(const MixerControl* control, int32_t value);
