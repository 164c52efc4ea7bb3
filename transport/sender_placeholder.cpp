// Stand-in for the sender thread until it is built: no thread runs and packets wait in the ring,
// where tests drain them. Replaced (this file removed) by the sender's implementation.
#include "transport/sender.h"

int StartSenderThread(int) { return 1; }
void RequestSenderStop() {}
int IsSenderThreadRunning() { return 0; }
void ReleaseSenderThread() {}
