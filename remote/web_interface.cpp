#include "remote/web_interface.h"

#include <atomic>

namespace {
std::atomic<int> gStarts{0};
std::atomic<int> gStops{0};
}  // namespace

int StartPHPInterface() {
  gStarts.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int StopPHPInterface() {
  gStops.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int StartPHPInterfaceCountForTest() { return gStarts.load(std::memory_order_relaxed); }
int StopPHPInterfaceCountForTest() { return gStops.load(std::memory_order_relaxed); }
