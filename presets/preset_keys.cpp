#include "presets/preset_keys.h"

#include <cstdlib>
#include <vector>

#include "core/shell_state.h"

namespace {

using L = PresetLoadDefault;

PresetKey KeyOf(const SettingRow& row) {
  const bool text = row.type == SettingType::kText;
  const char* saved = row.presetDefault != nullptr ? row.presetDefault : row.defaultText;
  const int32_t savedInt = text ? 0 : static_cast<int32_t>(std::atoi(saved));
  const char* loaded = row.presetLoad == L::kOwn ? row.presetLoadDefault : nullptr;
  return {row.key,
          text,
          savedInt,
          text ? saved : nullptr,
          row.presetLoad,
          row.presetLoad == L::kOwn && !text ? static_cast<int32_t>(std::atoi(loaded)) : 0,
          text ? loaded : nullptr,
          row.kind == SettingValueKind::kAddress};
}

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
      return {};
  }
}

int32_t PresetLoadInt(const PresetKey& k) {
  switch (k.load) {
    case L::kOwn:
      return k.loadInt;
    case L::kAjaAudio:
      return gAjaCapture.load() != 0 ? 1 : 0;
    case L::kSame:
      break;
  }
  return k.saveInt;
}

const char* PresetSaveText(const PresetKey& k) { return k.saveText != nullptr ? k.saveText : ""; }

const char* PresetLoadText(const PresetKey& k) { return k.load == L::kOwn ? k.loadText : PresetSaveText(k); }
