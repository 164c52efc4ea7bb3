/*
 * Reads and writes settings as texts in one section of the profile file, building the key anew for
 * each call. An integer is turned into text and takes the same path as a string write. A
 * successful write reports its names to the observer; a failed one leaves its errno with the
 * calling thread, where SettingsWriteFailure finds it until that thread's next failed write.
 */
#include "core/settings_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/profile.h"

const char* const gSettingsSection = "QM_HD_ENCODER";
const char* const gSettingsKeyPrefix = "";

namespace {

constexpr size_t kKeySize = 1024;
thread_local int tLastWriteError = 0;
constexpr size_t kReadSize = 512;
std::atomic<SettingWrittenObserver> gWrittenObserver{nullptr};

void Written(const char* name) {
  // The pointer is loaded once, so the observer tested is the one called even when another thread
  // replaces it in between.
  if (SettingWrittenObserver observer = gWrittenObserver.load()) observer(name);
}

// Prefix and name in a 1024-byte buffer; a longer name is cut.
void ComposeKey(const char* name, char (&key)[kKeySize]) {
  snprintf(key, sizeof key, "%s%s", gSettingsKeyPrefix, name ? name : "");
}

}  // namespace

int WriteSettingInt(const char* name, int32_t value) {
  char text[1024];
  snprintf(text, sizeof text, "%d", value);
  return WriteSettingString(name, text);
}

int32_t ReadSettingInt(const char* name, int32_t defaultValue) {
  char key[kKeySize];
  ComposeKey(name, key);
  return platform::ProfileGetInt(gSettingsSection, key, defaultValue);
}

int WriteSettingString(const char* name, const char* text) {
  char key[kKeySize];
  ComposeKey(name, key);
  // Cleared first, so that a failure which sets no errno stores 0 and not the reason of some
  // earlier call.
  errno = 0;
  const int ok = platform::ProfileWriteString(gSettingsSection, key, text);
  if (ok == 0)
    tLastWriteError = errno;
  else
    Written(name);
  return ok;
}

int WriteSettings(std::span<const SettingWrite> writes) {
  std::vector<platform::ProfileValue> values;
  values.reserve(writes.size());
  for (const SettingWrite& w : writes) {
    char key[kKeySize];
    ComposeKey(w.name.c_str(), key);
    values.push_back({key, w.text});
  }
  errno = 0;
  const int ok = platform::ProfileWriteValues(gSettingsSection, values);
  if (ok == 0) {
    tLastWriteError = errno;
    return ok;
  }
  // Reported only after the joint write has succeeded, so the observer never hears of a value that
  // was not stored.
  for (const SettingWrite& w : writes) Written(w.name.c_str());
  return ok;
}

void SetSettingWrittenObserver(SettingWrittenObserver observer) { gWrittenObserver.store(observer); }

std::string SettingsWriteFailure() {
  std::string text = "cannot write the settings file " + platform::ProfilePath();
  // A file that is no settings text says so; other failures by the system's reason.
  const std::string notSettings = tLastWriteError == EILSEQ ? platform::ProfileUnreadableReason() : std::string();
  // With neither reason at hand the message ends after the path.
  if (!notSettings.empty())
    text += ": " + notSettings;
  else if (tLastWriteError != 0)
    text += std::string(": ") + std::strerror(tLastWriteError);
  return text;
}

char* ReadSettingString(const char* name, char* buffer, const char* defaultText) {
  if (!buffer) return buffer;
  char key[kKeySize];
  ComposeKey(name, key);
  platform::ProfileGetString(gSettingsSection, key, defaultText, buffer, kReadSize);
  return buffer;
}
