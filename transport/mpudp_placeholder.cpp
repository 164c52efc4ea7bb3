// Stand-in for the MPUDP transport until it is built: opening fails. Removed by its implementation.
#include <atomic>
#include <cstdint>

#include "core/log.h"
#include "transport/mpudp_link.h"
#include "transport/transport_openers.h"

std::atomic<int32_t> gMpudpAckTimeout{0};

int IP_E_MPUDP_InitSocket(const char*, const char*, int) {
  LogPrintf("MPUDP transport is not available\n");
  return 0;
}
int IP_E_MPUDP_Close() { return 1; }
void IP_E_MPUDP_WakeUp() {}
int IP_E_MPUDP_IsIdle() { return 1; }
