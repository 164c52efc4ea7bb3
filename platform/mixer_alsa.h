// The ALSA cards as mixer devices: one destination "Capture" per card whose controls are the first
// capture switch as "Mute" (1 muted) and the first enumerated capture source as "Select"; its source
// lines are the elements with a capture volume, each with that volume as its first control. ALSA
// has no peak meter, so none is offered.
#pragma once

#include <memory>
#include <vector>

#include "platform/mixer_device.h"

namespace platform::mixer {

std::vector<std::shared_ptr<MixerDevice>> AlsaMixerDevices();

}  // namespace platform::mixer
