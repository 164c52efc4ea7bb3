#include "tests/support/log_capture.h"

#include <unistd.h>

#include "core/log_console.h"
#include "platform/sync.h"

LogConsoleCapture::LogConsoleCapture() : file_(tmpfile()) { SetLogConsoleOutput(file_); }

LogConsoleCapture::~LogConsoleCapture() {
  StopLogConsole();
  SetLogConsoleOutput(nullptr);
  if (file_) fclose(file_);
}

std::string LogConsoleCapture::Text() const {
  if (!file_) return {};
  fflush(file_);
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

bool LogConsoleCapture::WaitFor(const std::string& needle, int timeoutMs) const {
  for (int waited = 0;; waited += 5) {
    if (Text().find(needle) != std::string::npos) return true;
    if (waited >= timeoutMs) return false;
    platform::SleepMs(5);
  }
}
