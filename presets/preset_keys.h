// The settings a preset holds: the rows of the settings table (core/settings_values.h) that name a
// preset group. A key absent from the settings is saved, loaded and written by the factory set with
// its one default, the value the program runs with. Values are copied group by group in the order
// networking, encoding, inputs, and within a group in the order of the table.
#pragma once

#include <cstdint>
#include <span>

#include "core/settings_values.h"  // PresetGroup

struct PresetKey {
  const char* key;
  bool text;          // a text key (copied as text of at most 511 characters), else an integer
  bool installation;  // where the decoder is (its addresses and port): the factory set leaves it alone
};

// The keys of one group (kPresetEncoding, kPresetNetworking or kPresetInputs); empty for other values.
std::span<const PresetKey> PresetGroupKeys(int32_t group);

// The groups in the order in which values are copied: networking, encoding, inputs.
inline constexpr int32_t kPresetCopyOrder[3] = {kPresetNetworking, kPresetEncoding, kPresetInputs};

// The key's default as the program runs now (SettingDefaultInt, SettingDefaultText).
int32_t PresetDefaultInt(const PresetKey& k);
const char* PresetDefaultText(const PresetKey& k);
