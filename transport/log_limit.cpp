#include "transport/log_limit.h"

#include <atomic>
#include <string>

#include "core/rate_limiter.h"
#include "transport/test_access.h"

namespace {

CRateLimiter& Limiter() {
  static auto* limiter = new CRateLimiter;  // never destroyed: threads may log during exit
  return *limiter;
}

// Keys carry the generation, so a reset makes every key new without touching the limiter.
std::atomic<uint32_t> gGeneration{0};

}  // namespace

bool TransportLogAllowed(const char* key) {
  const std::string k = std::to_string(gGeneration.load()) + ":" + key;
  // An interval of 0 whole seconds lets a key pass again once a full second has passed.
  return Limiter().Allow(k.c_str(), 0);
}

void ResetTransportLogLimitsForTest() { gGeneration.fetch_add(1); }
