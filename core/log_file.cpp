#include "core/log_file.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <sched.h>

#include "core/test_access.h"
#include "platform/sync.h"

namespace {

constexpr size_t kLineSize = 1024;

// gLogFile is read and replaced only while gLogWriteBusy is held. A writer waits its turn (lines of
// several threads never interleave and none is lost), and the open and close wait for it too, so a
// file is never closed under a writer.
std::atomic<FILE*> gLogFile{nullptr};
std::atomic<bool> gLogWriteBusy{false};
std::atomic<uint32_t> gLogWriteDelayMs{0};  // tests: hold the write guard this long on every line

void TakeWriteGuard() {
  while (gLogWriteBusy.exchange(true, std::memory_order_acquire)) sched_yield();
}

void ReleaseWriteGuard() { gLogWriteBusy.store(false, std::memory_order_release); }

}  // namespace

int FormatLogLine(char* out, size_t size, const struct tm& localTime, const char* text) {
  char clock[16];
  if (strftime(clock, sizeof clock, "%H:%M:%S", &localTime) == 0) clock[0] = '\0';
  return snprintf(out, size, "%s: %s\r\n", clock, text ? text : "");
}

void SetLogWriteDelayForTest(uint32_t ms) { gLogWriteDelayMs.store(ms); }

bool LogWriteGuardHeldForTest() { return gLogWriteBusy.load(); }

bool LogFileOpen() { return gLogFile.load() != nullptr; }

bool OpenLogFile(const char* path) {
  FILE* f = fopen(path, "abe");
  if (!f) return false;
  TakeWriteGuard();
  FILE* old = gLogFile.exchange(f);
  ReleaseWriteGuard();
  if (old) fclose(old);
  return true;
}

void CloseLogFile() {
  TakeWriteGuard();
  FILE* f = gLogFile.exchange(nullptr);
  if (f) fclose(f);
  ReleaseWriteGuard();
}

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
