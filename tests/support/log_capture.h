// Sends the log console's output (and the standard-output texts of LogPrintfRaw) to a temporary file
// for the life of the object, so that tests can read what the console printed.
#pragma once

#include <cstdio>
#include <string>

class LogConsoleCapture {
 public:
  LogConsoleCapture();
  ~LogConsoleCapture();
  LogConsoleCapture(const LogConsoleCapture&) = delete;
  LogConsoleCapture& operator=(const LogConsoleCapture&) = delete;

  // Everything printed so far.
  std::string Text() const;
  // Waits up to timeoutMs for the printed text to contain needle.
  bool WaitFor(const std::string& needle, int timeoutMs = 3000) const;

 private:
  FILE* file_;
};
