// Writes a used preset slot that holds every value of its groups, each its default, in one write:
// the form a finished save leaves, for tests that need a slot to load.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings_store.h"
#include "presets/preset_keys.h"
#include "presets/preset_store.h"

inline void FillPresetSlot(int slot, int groups, const char* name) {
  const std::string prefix = PresetSlotPrefix(slot);
  std::vector<SettingWrite> writes = {{prefix + "Present", std::to_string(groups)}, {prefix + "Name", name}};
  for (int32_t group : kPresetCopyOrder) {
    if ((groups & group) == 0) continue;
    for (const PresetKey& k : PresetGroupKeys(group))
      writes.push_back({prefix + "_" + k.key, k.text ? std::string(PresetDefaultText(k)) : std::to_string(PresetDefaultInt(k))});
  }
  ASSERT_NE(WriteSettings(writes), 0);
}
