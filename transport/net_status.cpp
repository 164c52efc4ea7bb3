/*
 * Guards the status text with one mutex, so GetNetStatusText does not copy a text SetNetStatusText
 * has half written.
 */
#include "transport/net_status.h"

#include <cstdio>
#include <mutex>

char gNetStatusText[kNetStatusTextSize] = {};

namespace {
std::mutex& StatusLock() {
  // Allocated on first use and not deleted, so threads still running during static destruction can
  // lock it.
  static std::mutex* m = new std::mutex();
  return *m;
}
}  // namespace

void SetNetStatusText(const char* text) {
  std::lock_guard<std::mutex> lock(StatusLock());
  std::snprintf(gNetStatusText, sizeof gNetStatusText, "%s", text ? text : "");
}

void GetNetStatusText(char* out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> lock(StatusLock());
  std::snprintf(out, size, "%s", gNetStatusText);
}
