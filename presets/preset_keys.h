// The settings a preset holds: the rows of the settings table (core/settings_values.h) that name a
// preset group, with the defaults used when a key being read is absent. Values are copied group by
// group in the order networking, encoding, inputs, and within a group in the order of the table.
#pragma once

#include <cstdint>
#include <span>

#include "core/settings_values.h"  // PresetGroup

// What default a key takes when it is loaded (or written by the factory set).
using PresetLoadDefault = SettingPresetLoad;

struct PresetKey {
  const char* key;
  bool text;  // a text key (copied as text of at most 511 characters), else an integer
  int32_t saveInt;
  const char* saveText;
  PresetLoadDefault load;
  int32_t loadInt;
  const char* loadText;
  bool address;  // one of the addresses the factory set leaves alone
};

// The keys of one group (kPresetEncoding, kPresetNetworking or kPresetInputs); empty for other values.
std::span<const PresetKey> PresetGroupKeys(int32_t group);

// The groups in the order in which values are copied: networking, encoding, inputs.
inline constexpr int32_t kPresetCopyOrder[3] = {kPresetNetworking, kPresetEncoding, kPresetInputs};

// The save default of a text entry.
const char* PresetSaveText(const PresetKey& k);
// The load defaults of an entry, the AJA rule applied at the time of the call.
int32_t PresetLoadInt(const PresetKey& k);
const char* PresetLoadText(const PresetKey& k);
