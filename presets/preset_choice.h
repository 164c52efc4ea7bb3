// What the next preset save takes: its name and its groups, set by the Save Preset dialog, the web
// commands and the save itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr size_t kPresetNameMax = 127;  // characters of gPresetName

// The name of the next save, shared by the save, its dialog and the web commands (at most 127
// characters; a longer text is cut).
class PresetNameText {
 public:
  std::string Get() const;
  void Set(std::string_view name);
  // The name in a buffer of the calling thread, valid until the thread's next call.
  const char* GetThreadCopy() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

extern PresetNameText gPresetName;
extern std::atomic<int32_t> gPresetGroups;  // PresetGroup bits of the next save
