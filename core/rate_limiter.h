// A keyed rate limiter: for a key text and an interval in whole seconds, allows the first action of a
// key and later ones only once more than the interval has passed since the last allowed one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/clock.h"
#include "platform/sync.h"

class CRateLimiter {
 public:
  CRateLimiter() = default;
  CRateLimiter(const CRateLimiter&) = delete;
  CRateLimiter& operator=(const CRateLimiter&) = delete;

  // True for a key not seen before, or when the whole seconds since its last allowed time (truncated)
  // exceed intervalSeconds; the last allowed time is then renewed. False leaves the entry unchanged.
  // With an interval of 1 an action passes again only after 2 full seconds.
  bool Allow(const char* key, int32_t intervalSeconds);
  // Forgets every key: the next action of each is allowed.
  void Clear();

 private:
  struct Entry {
    FILETIME lastAllowed;
    std::string key;
  };
  platform::CriticalSection lock_;
  std::map<std::string, Entry> entries_;  // ordered by the key's bytes; entries are never removed
};
