#include "presets/preset_store.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/settings_store.h"
#include "presets/preset_dialog.h"
#include "presets/preset_keys.h"

PresetNameText gPresetName;
std::atomic<int32_t> gPresetGroups{0};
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

void SaveGroup(const char* prefix, int32_t group) {
  for (const PresetKey& k : PresetGroupKeys(group)) {
    if (k.text)
      SavePresetString(prefix, k.key, PresetSaveText(k));
    else
      SavePresetInt(prefix, k.key, k.saveInt);
  }
}

void LoadGroup(const char* prefix, int32_t group) {
  const bool factory = IsFactory(prefix);
  for (const PresetKey& k : PresetGroupKeys(group)) {
    if (factory && k.address) continue;
    if (k.text)
      LoadPresetString(prefix, k.key, PresetLoadText(k));
    else
      LoadPresetInt(prefix, k.key, PresetLoadInt(k));
  }
}

}  // namespace

std::string PresetNameText::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void PresetNameText::Set(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.assign(name.substr(0, kPresetNameMax));
}

const char* PresetNameText::GetThreadCopy() const {
  thread_local std::array<char, kPresetNameMax + 1> copy{};
  const std::string text = Get();
  std::snprintf(copy.data(), copy.size(), "%s", text.c_str());
  return copy.data();
}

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

int SavePreset(int slot, int fromSlot) {
  // 1-3: the start slot gives the initial name and groups.
  int start = slot >= 0 ? slot : gPresetCurrentNum.load();
  if (start < 0 || start >= kPresetSlots) start = LowestFreeSlot();
  int32_t groups = kPresetAllGroups;
  std::string name = kDefaultPresetName;
  if (start >= 0 && start < kPresetSlots) {
    groups = PresetSlotGroups(start);
    if (groups == 0) groups = kPresetAllGroups;
    name = PresetSlotName(start);
  }
  // 4.
  if (fromSlot == 0) {
    name = gPresetName.Get();
    groups = gPresetGroups.load();
  }
  // 5.
  if (slot < 0) {
    gPresetName.Set(name);
    gPresetGroups = groups;
    const PresetAskFn ask = gAsk.load();
    if ((ask != nullptr ? ask() : RunSavePresetDialog()) == 0) return 0;
    name = gPresetName.Get();
    groups = gPresetGroups.load();
  }
  // 6-7.
  const int target = TargetSlot(name);
  const std::string prefix = PresetSlotPrefix(target);
  WriteSettingInt(SlotKey(target, "Present").c_str(), groups);
  WriteSettingString(SlotKey(target, "Name").c_str(), name.c_str());
  for (int32_t group : kPresetCopyOrder)
    if ((groups & group) != 0) SaveGroup(prefix.c_str(), group);
  return 1;
}

int LoadPresetInternal(int slot) {
  LogPrintf("LoadPresetInternal called %d", slot);
  std::string prefix = kFactoryPresetPrefix;
  int32_t groups = kPresetAllGroups;
  if (slot != -1) {
    slot = slot < 0 ? 0 : (slot >= kPresetSlots ? kPresetSlots - 1 : slot);
    gPresetCurrentNum = slot;
    groups = PresetSlotGroups(slot);
    prefix = PresetSlotPrefix(slot);
    LogPrintf("LoadPresetInternal present=%d prefix=%s", slot, prefix.c_str());
  }
  if (groups == 0) return 0;
  for (int32_t group : kPresetCopyOrder)
    if ((groups & group) != 0) LoadGroup(prefix.c_str(), group);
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
