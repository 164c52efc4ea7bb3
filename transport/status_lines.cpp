/*
 * Formats status text in a stack buffer and passes it synchronously to one atomically swappable
 * callback.
 */
#include "transport/status_lines.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<StatusLineSink> gStatusLineSink{nullptr};
}

void SetStatusLineSink(StatusLineSink sink) { gStatusLineSink.store(sink); }
StatusLineSink GetStatusLineSink() { return gStatusLineSink.load(); }

void TransportStatusLine(int line, const char* format, ...) {
  // Loaded once, so a concurrent removal cannot make it null between check and call.
  StatusLineSink sink = gStatusLineSink.load();
  if (!sink) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The text dies on return; a sink must copy what it keeps.
  sink(line, text);
}
