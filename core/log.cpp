/*
 * Formats log text into fixed 512-byte buffers and hands it on. LogPrintf passes its line to the
 * log file code and, while the console runs, to the console's queue; LogPrintfRaw bypasses the
 * file. ApplyLogSetting opens or closes the file to match the "LOG" setting and sends the banner
 * through LogPrintf.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "core/log_console.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/data_dir.h"

namespace {

constexpr const char* kLogFileName = "qmencoder_log.txt";
constexpr size_t kTextSize = 512;
constexpr size_t kBannerRuleLength = 61;  // the banner's first line: a row of dollar signs

// Serialises ApplyLogSetting callers (start-up and the log menu command). Never destroyed.
std::mutex& ApplyLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void FormatText(char* text, size_t size, const char* format, va_list ap) {
  // A negative result is a formatting error that may leave the buffer unusable, so the text
  // becomes empty.
  if (vsnprintf(text, size, format, ap) < 0) text[0] = '\0';
}

}  // namespace

void LogPrintf(const char* format, ...) {
  if (!format) return;
  // One byte of the 512 is kept for the "\n" the console copy gets.
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
  // With size 511 the text holds at most 510 characters, so the newline lands at index 510 at the
  // latest and the terminator at 511.
  FormatText(text, kTextSize - 1, format, ap);
  va_end(ap);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  LogToFile(text);
  if (!gLogConsoleRunning.load()) return;
  text[n] = '\n';
  text[n + 1] = '\0';
  QueueLogConsoleText(text, false);
}

void LogPrintfRaw(const char* format, ...) {
  if (!format) return;
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
  FormatText(text, sizeof text, format, ap);
  va_end(ap);
  if (gLogConsoleRunning.load()) {
    QueueLogConsoleText(text, true);
  } else {
    FILE* out = LogConsoleOutput();
    fputs(text, out);
    fflush(out);
  }
}

void ApplyLogSetting() {
  std::lock_guard<std::mutex> apply(ApplyLock());
  if (ReadSettingInt("LOG", 0) != 0) {
    // An open file means the setting is already applied; returning here keeps the banner from
    // repeating.
    if (LogFileOpen()) return;
    if (platform::EnsureDataDir()) OpenLogFile(platform::DataFilePath(kLogFileName).c_str());
    char rule[kBannerRuleLength + 1];
    memset(rule, '$', kBannerRuleLength);
    rule[kBannerRuleLength] = '\0';
    LogPrintf("%s", rule);
    LogPrintf("Quillmark Encoder LOG started.");
    LogPrintf("VERSION: %s BLD DATE:%s", GetVersionText(), GetBuildDateText());
    return;
  }
  CloseLogFile();
}
