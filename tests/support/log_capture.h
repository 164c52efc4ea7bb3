// Sends the log console's output (and the standard-output texts of LogPrintfRaw) to a temporary file
// for the life of the object, so that tests can read what the console printed, and taps the console's
// queue so that they can also read every text queued for it, also those an overflow of its queue
// cost the console. One capture at a time.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class LogConsoleCapture {
 public:
  LogConsoleCapture();
  ~LogConsoleCapture();
  LogConsoleCapture(const LogConsoleCapture&) = delete;
  LogConsoleCapture& operator=(const LogConsoleCapture&) = delete;

  // Everything the console printed so far (a burst that overflowed its queue is missing there).
  std::string Text() const;
  // Waits up to timeoutMs for the printed text to contain needle.
  bool WaitFor(const std::string& needle, int timeoutMs = 3000) const;

  // Every text queued for the console so far, in queue order, printed or not.
  std::string QueuedText() const;
  // Waits up to timeoutMs for the queued texts to contain needle.
  bool WaitForQueued(const std::string& needle, int timeoutMs = 3000) const;

 private:
  static void Tap(const char* text, void* self);

  FILE* file_;
  mutable std::mutex queuedLock_;
  std::string queued_;  // under queuedLock_
};
