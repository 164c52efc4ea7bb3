/*
 * Keeps the next save's name under a mutex and its groups in a separate atomic, so the two are not
 * updated as one.
 */
#include "presets/preset_choice.h"

#include <array>
#include <cstdio>

PresetNameText gPresetName;
std::atomic<int32_t> gPresetGroups{0};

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
  // One byte longer than the longest name, for the terminator.
  const std::string text = Get();
  std::snprintf(copy.data(), copy.size(), "%s", text.c_str());
  return copy.data();
}
