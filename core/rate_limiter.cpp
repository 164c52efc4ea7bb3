/*
 * Remembers for each key when its action last passed and refuses it until more than the interval
 * has gone by.
 */
#include "core/rate_limiter.h"

#include <mutex>

bool CRateLimiter::Allow(const char* key, int32_t intervalSeconds) {
  std::string k = key ? key : "";
  std::lock_guard<platform::CriticalSection> lk(lock_);
  auto it = entries_.find(k);
  if (it == entries_.end()) {
    Entry e;
    GetFileTimeNow(&e.lastAllowed);
    e.key = k;
    entries_.emplace(std::move(k), std::move(e));
    return true;
  }
  FILETIME now;
  GetFileTimeNow(&now);
  // Strictly greater: with an interval of 5, a difference of 5 is refused and 6 passes.
  if (FileTimeDiffSeconds(&now, &it->second.lastAllowed) > intervalSeconds) {
    it->second.lastAllowed = now;
    return true;
  }
  return false;
}

void CRateLimiter::Clear() {
  std::lock_guard<platform::CriticalSection> lk(lock_);
  entries_.clear();
}
