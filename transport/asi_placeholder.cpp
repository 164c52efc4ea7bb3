// Stand-in for the DVB-ASI output until it is built: opening fails. Removed by its implementation.
#include "core/log.h"
#include "transport/transport_openers.h"

int ASI_Init(int) {
  LogPrintf("DVB-ASI output is not available\n");
  return 0;
}
int ASI_Close() { return 1; }
