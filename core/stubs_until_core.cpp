// Placeholders for the core services until the settings store and the log land.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/settings_store.h"

void LogPrintf(const char*, ...) {}
void LogPrintfRaw(const char*, ...) {}
int WriteSettingInt(const char*, int32_t) { return 0; }
int32_t ReadSettingInt(const char*, int32_t d) { return d; }
int WriteSettingString(const char*, const char*) { return 0; }
char* ReadSettingString(const char*, char* buffer, const char* d) {
  snprintf(buffer, 512, "%s", d ? d : "");
  return buffer;
}
