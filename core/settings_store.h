// The settings store: every persistent setting is a text value under one section of the profile file.
// Nothing is cached; each call reads or writes the file.
#pragma once

#include <cstdint>

int WriteSettingInt(const char* name, int32_t value);
int32_t ReadSettingInt(const char* name, int32_t defaultValue);
int WriteSettingString(const char* name, const char* text);
// buffer holds at least 512 characters; at most 511 are copied and the text is NUL-terminated.
char* ReadSettingString(const char* name, char* buffer, const char* defaultText);
