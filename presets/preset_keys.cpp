/*
 * Sorts the settings table into one key list per preset group on first use and hands out views of
 * them. The lists do not change afterwards, so the spans stay valid and threads can share them.
 */
#include "presets/preset_keys.h"

#include <vector>

namespace {

PresetKey KeyOf(const SettingRow& row) { return {row.key, row.type == SettingType::kText, row.installation}; }

// The group's keys, taken from the settings table once.
struct Groups {
  std::vector<PresetKey> encoding, networking, inputs;
  Groups() {
    for (const SettingRow& row : SettingRows()) {
      if (row.presetGroup == kPresetEncoding) encoding.push_back(KeyOf(row));
      if (row.presetGroup == kPresetNetworking) networking.push_back(KeyOf(row));
      if (row.presetGroup == kPresetInputs) inputs.push_back(KeyOf(row));
    }
  }
};

const Groups& TheGroups() {
  static const Groups groups;
  return groups;
}

}  // namespace

std::span<const PresetKey> PresetGroupKeys(int32_t group) {
  switch (group) {
    case kPresetEncoding:
      return TheGroups().encoding;
    case kPresetNetworking:
      return TheGroups().networking;
    case kPresetInputs:
      return TheGroups().inputs;
    default:
      // Combined bits match no case: 1 | 2 = 3 gives an empty span, so callers ask for one group
      // at a time.
      return {};
  }
}

int32_t PresetDefaultInt(const PresetKey& k) { return SettingDefaultInt(k.key); }

const char* PresetDefaultText(const PresetKey& k) { return SettingDefaultText(k.key); }
