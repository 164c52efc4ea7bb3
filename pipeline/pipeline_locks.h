// The pipeline's two locks, created once per process and never destroyed: the running session's frame
// slots with their counters and capture statistics, and which session runs for a thread outside it
// (gAVBufferLock), and every submission to the net layer (gSendLock).
// Both are recursive and held only for short copies, counter updates and one submission.
#pragma once

#include "platform/sync.h"

extern platform::CriticalSection gAVBufferLock;
extern platform::CriticalSection gSendLock;
