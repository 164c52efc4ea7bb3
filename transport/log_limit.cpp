#include "transport/log_limit.h"

#include <atomic>

#include "core/rate_limiter.h"

namespace {

// Replaced, never freed, by the reset: a thread may still be inside the old one.
std::atomic<CRateLimiter*> gLimiter{new CRateLimiter};

}  // namespace

bool TransportLogAllowed(const char* key) {
  // An interval of 0 whole seconds lets a key pass again once a full second has passed.
  return gLimiter.load()->Allow(key, 0);
}

void ResetTransportLogLimitsForTest() { gLimiter.store(new CRateLimiter); }
