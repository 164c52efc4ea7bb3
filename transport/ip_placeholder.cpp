// Stand-in for the IP transport until it is built: opening fails. Removed by its implementation.
#include "core/log.h"
#include "transport/transport_openers.h"

int IP_Init(const char*, const char*, int) {
  LogPrintf("IP transport is not available\n");
  return 0;
}
int IP_Close() { return 1; }
