// The settings store: every persistent setting is a text value under one section of the profile file.
// Nothing is cached; each call reads or writes the file. Each single read or write is atomic with
// respect to the file: a reader sees a value from before or after a concurrent write, never a mixture.
#pragma once

#include <cstdint>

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
