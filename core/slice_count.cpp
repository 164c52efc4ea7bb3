/*
 * Changes the slice count in one guarded sequence: a request is checked first, then compared with
 * the current count and applied under a lock, with the handler called before the new count is
 * stored.
 */
#include "core/slice_count.h"

#include <mutex>

#include "core/log.h"
#include "core/settings_store.h"
#include "platform/sync.h"

std::atomic<int> Enable2Slice{0};

namespace {

std::atomic<SliceCountChangeFn> gSliceCountChangeHandler{nullptr};

// Serialises changes so that two threads never run the handler for the same change. Created once and
// never destroyed.
platform::CriticalSection& ChangeLock() {
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

}  // namespace

void SetSliceCountChangeHandler(SliceCountChangeFn fn) { gSliceCountChangeHandler.store(fn); }
SliceCountChangeFn GetSliceCountChangeHandler() { return gSliceCountChangeHandler.load(); }

void SetEnable2Slice(int count) {
  if (count != 0 && count != 2 && count != 4 && count != 8) {
    LogPrintf("Enable2Slice=%d refused: 0, 2, 4 or 8 slices", count);
    return;
  }
  std::lock_guard<platform::CriticalSection> guard(ChangeLock());
  // Read under the lock: if two threads ask for 4 while the count is 0, the second finds 4 and
  // returns.
  int old = Enable2Slice.load();
  if (count == old) return;
  LogPrintf("---------- Changing Enable2Slice old=%d new=%d", old, count);
  // Enable2Slice still holds the old count while the handler runs.
  if (SliceCountChangeFn fn = gSliceCountChangeHandler.load()) fn(old, count);
  Enable2Slice.store(count);
  WriteSettingInt("Enable2Slice", count);
}
