/*
 * Offers two views of the log console for tests: printed text is read back from a temporary file,
 * and queued text is gathered in a string by a callback. Both waits share one polling helper that
 * fetches the whole text again every 5 ms until the needle appears or time runs out.
 */
#include "tests/support/log_capture.h"

#include <unistd.h>

#include <functional>

#include "core/log_console.h"
#include "tests/support/wait_until.h"

namespace {

bool WaitUntilFound(const std::string& needle, int timeoutMs, const std::function<std::string()>& text) {
  return qmtest::WaitUntil([&] { return text().find(needle) != std::string::npos; }, timeoutMs,
                           std::chrono::milliseconds(5));
}

}  // namespace

LogConsoleCapture::LogConsoleCapture() : file_(tmpfile()) {
  SetLogConsoleOutput(file_);
  SetLogConsoleTap(&LogConsoleCapture::Tap, this);
}

LogConsoleCapture::~LogConsoleCapture() {
  // The console is stopped before its tap and output are taken away, and the file is closed only
  // once the console no longer points at it.
  StopLogConsole();
  SetLogConsoleTap(nullptr, nullptr);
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
    // pread leaves the descriptor's offset alone, so reading from the start does not move where
    // the console writes next.
    ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

bool LogConsoleCapture::WaitFor(const std::string& needle, int timeoutMs) const {
  return WaitUntilFound(needle, timeoutMs, [this] { return Text(); });
}

void LogConsoleCapture::Tap(const char* text, void* self) {
  auto* capture = static_cast<LogConsoleCapture*>(self);
  std::lock_guard<std::mutex> lk(capture->queuedLock_);
  capture->queued_ += text ? text : "";
}

std::string LogConsoleCapture::QueuedText() const {
  std::lock_guard<std::mutex> lk(queuedLock_);
  return queued_;
}

bool LogConsoleCapture::WaitForQueued(const std::string& needle, int timeoutMs) const {
  return WaitUntilFound(needle, timeoutMs, [this] { return QueuedText(); });
}
