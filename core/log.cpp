#include "core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <sched.h>

#include "core/log_console.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/test_access.h"
#include "platform/data_dir.h"
#include "platform/sync.h"

namespace {

constexpr const char* kLogFileName = "qmencoder_log.txt";
constexpr size_t kTextSize = 512;
constexpr size_t kLineSize = 1024;
constexpr size_t kBannerRuleLength = 61;  // the banner's first line: a row of dollar signs

// gLogFile is read and replaced only while gLogWriteBusy is held. A writer waits its turn (lines of
// several threads never interleave and none is lost), and ApplyLogSetting waits for it too, so it
// never closes a file under a writer.
std::atomic<FILE*> gLogFile{nullptr};
std::atomic<bool> gLogWriteBusy{false};
std::atomic<uint32_t> gLogWriteDelayMs{0};  // tests: hold the write guard this long on every line

void TakeWriteGuard() {
  while (gLogWriteBusy.exchange(true, std::memory_order_acquire)) sched_yield();
}

void ReleaseWriteGuard() { gLogWriteBusy.store(false, std::memory_order_release); }

// Serialises ApplyLogSetting callers (start-up and the log menu command). Never destroyed.
std::mutex& ApplyLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void FormatText(char* text, size_t size, const char* format, va_list ap) {
  if (vsnprintf(text, size, format, ap) < 0) text[0] = '\0';
}

}  // namespace

int FormatLogLine(char* out, size_t size, const struct tm& localTime, const char* text) {
  char clock[16];
  if (strftime(clock, sizeof clock, "%H:%M:%S", &localTime) == 0) clock[0] = '\0';
  return snprintf(out, size, "%s: %s\r\n", clock, text ? text : "");
}

void SetLogWriteDelayForTest(uint32_t ms) { gLogWriteDelayMs.store(ms); }

bool LogWriteGuardHeldForTest() { return gLogWriteBusy.load(); }

bool LogFileOpen() { return gLogFile.load() != nullptr; }

void LogToFile(const char* text) {
  if (!gLogFile.load(std::memory_order_relaxed)) return;
  TakeWriteGuard();
  if (FILE* f = gLogFile.load(std::memory_order_relaxed)) {
    if (uint32_t delay = gLogWriteDelayMs.load(std::memory_order_relaxed)) platform::SleepMs(delay);
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) memset(&local, 0, sizeof local);
    char line[kLineSize];
    int n = FormatLogLine(line, sizeof line, local, text);
    if (n > 0) {
      size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
      (void)fwrite(line, 1, len, f);
      (void)fflush(f);
    }
  }
  ReleaseWriteGuard();
}

void LogPrintf(const char* format, ...) {
  if (!format) return;
  // One byte of the 512 is kept for the "\n" the console copy gets.
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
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
    if (gLogFile.load()) return;
    FILE* f = nullptr;
    if (platform::EnsureDataDir()) f = fopen(platform::DataFilePath(kLogFileName).c_str(), "abe");
    if (f) {
      TakeWriteGuard();
      gLogFile.store(f);
      ReleaseWriteGuard();
    }
    char rule[kBannerRuleLength + 1];
    memset(rule, '$', kBannerRuleLength);
    rule[kBannerRuleLength] = '\0';
    LogPrintf("%s", rule);
    LogPrintf("Quillmark Encoder LOG started.");
    LogPrintf("VERSION: %s BLD DATE:%s", GetVersionText(), GetBuildDateText());
    return;
  }
  TakeWriteGuard();
  FILE* f = gLogFile.exchange(nullptr);
  if (f) fclose(f);
  ReleaseWriteGuard();
}
