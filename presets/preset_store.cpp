#include "presets/preset_store.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "platform/profile.h"
#include "presets/preset_dialog.h"
#include "presets/preset_keys.h"

std::atomic<int32_t> gPresetCurrentNum{-1};

namespace {

constexpr const char* kDefaultPresetName = "My preset";
// A stored value never holds a line end, so this default marks an absent key.
constexpr const char* kAbsent = "\n";

std::atomic<PresetAskFn> gAsk{nullptr};

bool IsFactory(const char* prefix) { return std::strcmp(prefix, kFactoryPresetPrefix) == 0; }

std::string ValueKey(const char* prefix, const char* key) { return std::string(prefix) + "_" + key; }

std::string SlotKey(int slot, const char* what) { return PresetSlotPrefix(slot) + what; }

std::string ReadText(const std::string& key, const char* defaultText) {
  std::array<char, 512> buffer{};
  ReadSettingString(key.c_str(), buffer.data(), defaultText);
  return buffer.data();
}

// The name of a used slot, or kAbsent when its Name key is missing.
std::string RawSlotName(int slot) { return ReadText(SlotKey(slot, "Name"), kAbsent); }

int LowestFreeSlot() {
  for (int s = 0; s < kPresetSlots; ++s)
    if (PresetSlotGroups(s) == 0) return s;
  return -1;
}

// The highest used slot with this name (a used slot without a Name key has every name), else the
// lowest free slot, else the last slot.
int TargetSlot(const std::string& name) {
  int named = -1;
  int firstFree = -1;
  for (int s = 0; s < kPresetSlots; ++s) {
    if (PresetSlotGroups(s) == 0) {
      if (firstFree < 0) firstFree = s;
      continue;
    }
    const std::string stored = RawSlotName(s);
    if (stored == kAbsent || stored == name) named = s;
  }
  if (named >= 0) return named;
  return firstFree >= 0 ? firstFree : kPresetSlots - 1;
}

// The value keys of a save: the value of each key of the group the program runs with (an absent key:
// its default).
void SaveGroup(const std::string& prefix, int32_t group, std::vector<SettingWrite>* writes) {
  for (const PresetKey& k : PresetGroupKeys(group)) {
    const std::string value =
        k.text ? ReadText(k.key, PresetDefaultText(k)) : std::to_string(ReadSettingInt(k.key, PresetDefaultInt(k)));
    writes->push_back({ValueKey(prefix.c_str(), k.key), value});
  }
}

// The live keys of a load: each key of the group from the slot, or its default when the slot is the
// factory set (which leaves the installation's keys alone: where the decoder is). False, with the
// missing keys named, when
// the slot lacks any of them: such a slot was cut short by a save that did not finish, and loading it
// would write defaults over live settings.
bool LoadGroup(const char* prefix, int32_t group, std::vector<SettingWrite>* writes, std::string* missing) {
  const bool factory = IsFactory(prefix);
  bool whole = true;
  for (const PresetKey& k : PresetGroupKeys(group)) {
    if (factory) {
      if (k.installation) continue;
      writes->push_back({k.key, k.text ? std::string(PresetDefaultText(k)) : std::to_string(PresetDefaultInt(k))});
      continue;
    }
    const std::string valueKey = ValueKey(prefix, k.key);
    const std::string stored = ReadText(valueKey, kAbsent);
    if (stored == kAbsent) {
      if (!missing->empty()) *missing += ", ";
      *missing += valueKey;
      whole = false;
      continue;
    }
    // Whole-number keys are copied as their readers read them: "7.0" loads as 7.
    int32_t number = PresetDefaultInt(k);
    if (!k.text) platform::ParseProfileInt(stored, &number);
    writes->push_back({k.key, k.text ? stored : std::to_string(number)});
  }
  return whole;
}

}  // namespace

std::string PresetSlotPrefix(int slot) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "_Preset_%d_", slot);
  return prefix;
}

int32_t PresetSlotGroups(int slot) { return ReadSettingInt(SlotKey(slot, "Present").c_str(), 0); }

std::string PresetSlotName(int slot) { return ReadText(SlotKey(slot, "Name"), kDefaultPresetName); }

int32_t SavePresetInt(const char* prefix, const char* key, int32_t defaultValue) {
  if (IsFactory(prefix)) return defaultValue;
  const int32_t value = ReadSettingInt(key, defaultValue);
  WriteSettingInt(ValueKey(prefix, key).c_str(), value);
  return value;
}

std::string SavePresetString(const char* prefix, const char* key, const char* defaultText) {
  if (IsFactory(prefix)) return defaultText;
  std::string value = ReadText(key, defaultText);
  WriteSettingString(ValueKey(prefix, key).c_str(), value.c_str());
  return value;
}

int32_t LoadPresetInt(const char* prefix, const char* key, int32_t defaultValue) {
  const int32_t value = IsFactory(prefix) ? defaultValue : ReadSettingInt(ValueKey(prefix, key).c_str(), defaultValue);
  WriteSettingInt(key, value);
  return value;
}

std::string LoadPresetString(const char* prefix, const char* key, const char* defaultText) {
  std::string value = IsFactory(prefix) ? std::string(defaultText) : ReadText(ValueKey(prefix, key), defaultText);
  WriteSettingString(key, value.c_str());
  return value;
}

int PresetValueDiffers(const char* prefix, const char* key) {
  return ReadText(key, "") != ReadText(ValueKey(prefix, key), "") ? 1 : 0;
}

void SetPresetAsk(PresetAskFn fn) { gAsk = fn; }

namespace {

// Writes the live settings of the groups into the slot under the name. The slot's marks and every
// value are written in one replacement of the settings file, so a save cut short (the process killed,
// the disk full) leaves the slot as it was.
int WriteSlot(int target, const std::string& name, int32_t groups, std::string* why) {
  const std::string prefix = PresetSlotPrefix(target);
  std::vector<SettingWrite> writes = {{SlotKey(target, "Present"), std::to_string(groups)},
                                      {SlotKey(target, "Name"), name}};
  for (int32_t group : kPresetCopyOrder)
    if ((groups & group) != 0) SaveGroup(prefix, group, &writes);
  if (WriteSettings(writes) == 0) {
    const std::string reason = "preset " + std::to_string(target) + " \"" + name + "\" was not saved: " + SettingsWriteFailure();
    LogPrintf("%s", reason.c_str());
    if (why != nullptr) *why = reason;
    return 0;
  }
  return 1;
}

}  // namespace

int SavePreset(int slot, int fromSlot, std::string* why) {
  // The start slot (the one asked for, else the current preset, else the lowest free one) gives the
  // initial name and groups.
  int start = slot >= 0 ? slot : gPresetCurrentNum.load();
  if (start < 0 || start >= kPresetSlots) start = LowestFreeSlot();
  int32_t groups = kPresetAllGroups;
  std::string name = kDefaultPresetName;
  if (start >= 0 && start < kPresetSlots) {
    groups = PresetSlotGroups(start);
    if (groups == 0) groups = kPresetAllGroups;
    name = PresetSlotName(start);
  }
  // fromSlot 0: the name and groups come from the ones in memory instead.
  if (fromSlot == 0) {
    name = gPresetName.Get();
    groups = gPresetGroups.load();
  }
  // Without a slot the user is asked for the name and groups (a cancel saves nothing).
  if (slot < 0) {
    gPresetName.Set(name);
    gPresetGroups = groups;
    const PresetAskFn ask = gAsk.load();
    if ((ask != nullptr ? ask() : RunSavePresetDialog()) == 0) return 0;
    name = gPresetName.Get();
    groups = gPresetGroups.load();
  }
  return WriteSlot(TargetSlot(name), name, groups, why);
}

int SavePresetIntoSlot(int slot, std::string* why) {
  if (slot < 0 || slot >= kPresetSlots) {
    const std::string reason = "preset " + std::to_string(slot) + " is not a slot 0.." + std::to_string(kPresetSlots - 1);
    if (why != nullptr) *why = reason;
    return 0;
  }
  // A save of no group would mark the slot free: a preset stored there would be lost, and nothing
  // would be saved.
  const int32_t groups = gPresetGroups.load();
  if (groups == 0) {
    const std::string reason = "preset " + std::to_string(slot) +
                               ": no group is chosen to save (PresetPresent is 0): nothing was saved";
    if (why != nullptr) *why = reason;
    return 0;
  }
  return WriteSlot(slot, gPresetName.Get(), groups, why);
}

int LoadPresetInternal(int slot, std::string* why) {
  LogPrintf("LoadPresetInternal called %d", slot);
  std::string prefix = kFactoryPresetPrefix;
  int32_t groups = kPresetAllGroups;
  // A number outside the slots loads the nearest one; a refusal names both, so that the operator
  // sees which slot the number reached.
  const int asked = slot;
  if (slot != -1) {
    slot = slot < 0 ? 0 : (slot >= kPresetSlots ? kPresetSlots - 1 : slot);
    gPresetCurrentNum = slot;
    groups = PresetSlotGroups(slot);
    prefix = PresetSlotPrefix(slot);
    LogPrintf("LoadPresetInternal present=%d prefix=%s", slot, prefix.c_str());
  }
  if (groups == 0) {
    if (why != nullptr) {
      *why = "preset " + std::to_string(slot) + " is free";
      if (asked != slot)
        *why += " (" + std::to_string(asked) + " is not a slot 0.." + std::to_string(kPresetSlots - 1) +
                ": it loads the nearest, " + std::to_string(slot) + ")";
    }
    return 0;
  }
  std::vector<SettingWrite> writes;
  std::string missing;
  for (int32_t group : kPresetCopyOrder)
    if ((groups & group) != 0) LoadGroup(prefix.c_str(), group, &writes, &missing);
  std::string reason;
  if (!missing.empty()) {
    reason = "preset " + std::to_string(slot) + " \"" + PresetSlotName(slot) +
             "\" is incomplete and was not loaded; missing: " + missing;
  } else if (WriteSettings(writes) == 0) {
    reason = "preset " + std::to_string(slot) + " was not loaded: " + SettingsWriteFailure();
  }
  if (!reason.empty()) {
    LogPrintf("%s", reason.c_str());
    if (why != nullptr) *why = reason;
    return 0;
  }
  return 1;
}

void UpdatePresetCurrentNameInStore() {
  const int32_t n = ReadSettingInt("PresetCurrentNum", -1);
  if (n == -2) return;
  bool changed = true;
  if (n >= 0 && n < kPresetSlots) {
    const int32_t groups = PresetSlotGroups(n);
    changed = groups == 0;
    const std::string prefix = PresetSlotPrefix(n);
    for (int32_t group : {kPresetEncoding, kPresetNetworking, kPresetInputs}) {
      if ((groups & group) == 0) continue;
      for (const PresetKey& k : PresetGroupKeys(group))
        if (PresetValueDiffers(prefix.c_str(), k.key) != 0) changed = true;
    }
  }
  const std::string result = changed ? std::string("custom") : PresetSlotName(n);
  WriteSettingString("PresetCurrentName", result.c_str());
}
