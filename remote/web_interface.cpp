/*
 * Keeps at most one command server alive: start and stop take the same lock and share one
 * teardown, and a restart destroys the old server before building the next.
 */
#include "remote/web_interface.h"

#include <atomic>
#include <mutex>

#include "remote/test_access.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "remote/php_processor.h"

CPHP_lcd* gPhpServer = nullptr;

namespace {
std::atomic<int> gStarts{0};
std::atomic<int> gStops{0};
std::mutex gServerLock;  // start and stop may come from the UI thread and the panel's close

// Call with gServerLock held; with no server the delete does nothing.
void StopLocked() {
  CPHP_lcd* server = gPhpServer;
  // Cleared before the delete, which can serve window messages while it waits for the server's
  // threads: a handler run then finds null, not a half-destroyed server.
  gPhpServer = nullptr;
  delete server;
}
}  // namespace

int StartPHPInterface() {
  gStarts.fetch_add(1, std::memory_order_relaxed);
  const int port = ReadSettingInt("PHPENCODER", 1802);
  std::lock_guard<std::mutex> lock(gServerLock);
  StopLocked();
  if (port == 0) {
    LogPrintf("PHP Subsystem disabled\n");
    return 0;
  }
  gPhpServer = new CPHP_lcd(port);
  return 1;
}

int StopPHPInterface() {
  gStops.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(gServerLock);
  StopLocked();
  return 0;
}

int StartPHPInterfaceCountForTest() { return gStarts.load(std::memory_order_relaxed); }
int StopPHPInterfaceCountForTest() { return gStops.load(std::memory_order_relaxed); }
