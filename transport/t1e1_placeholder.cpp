// Stand-in for the T1/E1 transport until it is built: opening fails. Removed by its implementation.
#include "core/log.h"
#include "transport/transport_openers.h"

int T1E1_Init(int, int, int) {
  LogPrintf("T1/E1 transport is not available\n");
  return 0;
}
int T1E1_Close() { return 1; }
