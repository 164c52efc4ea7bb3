/*
 * Finds settings files by trying to open them, and reads integer attributes from parsed documents
 * with the caller's default as fallback.
 */
#include "presets/settings_files.h"

#include <cstdio>

#include "core/helpers.h"
#include "core/log.h"
#include "platform/data_dir.h"
#include "presets/abn_messages.h"

platform::CriticalSection gXmlSettingsLock;

namespace {

bool OpensForReading(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

std::string LocateSettingsFile(const char* name, const char* extension) {
  const std::string full = std::string(name) + "." + extension;
  // The order is the precedence: a copy in the program folder hides one in the data folder.
  // gProgramFolder is joined without a separator, so it must bring its own.
  const std::string candidates[] = {gProgramFolder + full, full, platform::DataDir() + "/" + full};
  for (const std::string& path : candidates) {
    if (OpensForReading(path)) return path;
  }
  LogPrintf("ERROR: file not found - %s\n", full.c_str());
  return {};
}

int GetXmlItemInt(const CXmlDocument* doc, const char* stem, int index, const char* attribute, int defaultValue) {
  if (doc == nullptr) return defaultValue;
  std::lock_guard<platform::CriticalSection> lock(gXmlSettingsLock);
  char element[128];
  std::snprintf(element, sizeof(element), "%s_%d", stem, index);
  char defaultText[16];
  // The default travels as text so that found and missing values share one conversion: -1 becomes
  // "-1" and returns as -1. Sixteen bytes hold any 32-bit value with its sign.
  std::snprintf(defaultText, sizeof(defaultText), "%d", defaultValue);
  // A value too long for the output leaves it untouched: it must already hold the default then.
  char out[100];
  std::snprintf(out, sizeof(out), "%s", defaultText);
  XmlGetProfileString(*doc, element, attribute, defaultText, out, sizeof(out));
  return SaturatingAtoi(out);
}
