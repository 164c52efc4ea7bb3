// The sound card's mixer as the A/V panel uses it: devices with destination lines (the recording
// line "Capture" or "Record...") whose controls are found by short name ("Mute", "Peak", "Select" or
// "Recording Sourc"), and the source lines connected to a destination, each with its controls. A
// control has one value per item (a select control one boolean per source, at most 10 read here)
// and a maximum. The devices are the ALSA cards (snd_mixer) or, when a test installs one, a
// simulated mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mixer_device.h"

namespace platform::mixer {

// The mixer devices present: the simulated ones when installed, else the ALSA cards.
std::vector<std::shared_ptr<MixerDevice>> MixerDevices();

// A simulated mixer with the recording destination "Recording Control": Mute, Peak and a Select of
// its sources, and one volume control (maximum 65535) per named source line.
class SimMixer : public MixerDevice {
 public:
  SimMixer(std::string name, std::vector<std::string> sourceNames);
  std::string Name() const override { return name_; }
  std::vector<DestinationInfo> Destinations() const override;
  bool GetValues(int id, std::vector<int32_t>* values) const override;
  bool SetValues(int id, const std::vector<int32_t>& values) override;

  static constexpr int kMute = 1, kPeak = 2, kSelect = 3, kFirstSource = 10;
  static constexpr int32_t kVolumeMaximum = 65535;

 private:
  std::string name_;
  std::vector<std::string> sources_;
  mutable std::mutex lock_;
  std::vector<std::vector<int32_t>> values_;  // by control id
};

}  // namespace platform::mixer
