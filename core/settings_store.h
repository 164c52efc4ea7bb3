// The settings store: every persistent setting is a text value under one section of the profile file.
// Nothing is cached; each call reads or writes the file. Each single read or write is atomic with
// respect to the file: a reader sees a value from before or after a concurrent write, never a mixture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The section of every setting ("QM_HD_ENCODER") and the text put before every key name (empty).
extern const char* const gSettingsSection;
extern const char* const gSettingsKeyPrefix;

// Stores the value's "%d" text; non-zero on success.
int WriteSettingInt(const char* name, int32_t value);
// The stored text read as a decimal number from its start ("5.0" reads 5); the default when the key is
// absent or its value does not begin with a number.
int32_t ReadSettingInt(const char* name, int32_t defaultValue);
// Stores the text unchanged; non-zero on success. A null text removes the key. A text with a line end
// is refused (0): it would break the file's lines.
int WriteSettingString(const char* name, const char* text);
// buffer holds at least 512 characters; at most 511 are copied and the text is NUL-terminated.
char* ReadSettingString(const char* name, char* buffer, const char* defaultText);

// One value of a joint write: a setting name and its text, or no text to remove the setting.
struct SettingWrite {
  std::string name;
  std::optional<std::string> text;
};
// Writes all the values in one replacement of the settings file: a reader, and a process killed during
// the write, sees all of them or none. Non-zero on success; 0 when the file could not be written or a
// value holds a line end (then nothing is written).
int WriteSettings(std::span<const SettingWrite> writes);
// Called on the writing thread after each successful write, with the name of every setting written
// (removals too). One observer: the settings snapshot's (core/shared_settings.cpp), which publishes
// the settings the sending threads read again when one of them changes.
using SettingWrittenObserver = void (*)(const char* name);
void SetSettingWrittenObserver(SettingWrittenObserver observer);

// The reason of the last failed write of the calling thread, as the system gave it ("Permission
// denied"), with the settings file's path.
std::string SettingsWriteFailure();
