#include "transport/log_limit.h"

#include "core/rate_limiter.h"
#include "transport/test_access.h"

namespace {

CRateLimiter& Limiter() {
  static auto* limiter = new CRateLimiter;  // never destroyed: threads may log during exit
  return *limiter;
}

}  // namespace

bool TransportLogAllowed(const char* key) {
  // An interval of 0 whole seconds lets a key pass again once a full second has passed.
  return Limiter().Allow(key, 0);
}

void ResetTransportLogLimitsForTest() { Limiter().Clear(); }
