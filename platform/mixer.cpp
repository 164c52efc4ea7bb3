/*
 * Chooses where mixer devices come from and provides an in-memory mixer for tests. A list
 * installed by a test replaces the ALSA cards until an empty list is installed. SimMixer keeps its
 * values in a table indexed directly by the control ids that Destinations hands out.
 */
#include "platform/mixer.h"

#include <mutex>

#include "platform/mixer_alsa.h"
#include "platform/test_access.h"

namespace platform::mixer {

namespace {
std::mutex gLock;
std::vector<std::shared_ptr<MixerDevice>> gSimulated;
}  // namespace

std::vector<std::shared_ptr<MixerDevice>> MixerDevices() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Returns a copy made under the lock; the slower ALSA search runs after the lock is released.
    if (!gSimulated.empty()) return gSimulated;
  }
  return AlsaMixerDevices();
}

void SetSimulatedMixersForTest(std::vector<std::shared_ptr<MixerDevice>> devices) {
  std::lock_guard<std::mutex> lock(gLock);
  gSimulated = std::move(devices);
}

SimMixer::SimMixer(std::string name, std::vector<std::string> sourceNames)
    : name_(std::move(name)), sources_(std::move(sourceNames)) {
  // Two sources give 12 slots, with volumes at ids 10 and 11. Slots 0 and 4 to 9 stay empty, which
  // GetValues and SetValues treat as unknown ids.
  values_.resize(kFirstSource + sources_.size());
  values_[kMute] = {1};
  values_[kPeak] = {0};
  values_[kSelect].assign(sources_.size(), 0);
  for (size_t i = 0; i < sources_.size(); i++) values_[kFirstSource + i] = {kVolumeMaximum / 2};
}

std::vector<DestinationInfo> SimMixer::Destinations() const {
  DestinationInfo d;
  d.name = "Recording Control";
  d.controls = {{"Mute", kMute, 1, 1}, {"Peak", kPeak, 1, kVolumeMaximum},
                {"Select", kSelect, static_cast<int>(sources_.size()), 1}};
  for (size_t i = 0; i < sources_.size(); i++)
    d.sources.push_back({sources_[i], {{"Volume", kFirstSource + static_cast<int>(i), 1, kVolumeMaximum}}});
  return {d};
}

bool SimMixer::GetValues(int id, std::vector<int32_t>* values) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (id <= 0 || id >= static_cast<int>(values_.size()) || values_[id].empty()) return false;
  *values = values_[id];
  return true;
}

bool SimMixer::SetValues(int id, const std::vector<int32_t>& values) {
  std::lock_guard<std::mutex> lock(lock_);
  if (id <= 0 || id >= static_cast<int>(values_.size()) || values_[id].empty()) return false;
  // Surplus values are ignored, and items without a new value keep the old one.
  for (size_t i = 0; i < values.size() && i < values_[id].size(); i++) values_[id][i] = values[i];
  return true;
}

}  // namespace platform::mixer
