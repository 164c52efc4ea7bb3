// The pipeline's two locks, created once per process and never destroyed: the running session's frame
// slots with their counters and capture statistics, and which session runs for a thread outside it
// (gAVBufferLock), and every submission to the net layer (gSendLock), which the AJA capture front end
// also takes around the board's opening and identification, its capture thread's start and the
// board's deletion (capture/aja_board.cpp, capture/aja_capture.cpp).
// Both are recursive. gAVBufferLock is held only for short copies, counter updates and one submission;
// gSendLock for one submission or one of the board's steps.
#pragma once

#include "platform/sync.h"

extern platform::CriticalSection gAVBufferLock;
extern platform::CriticalSection gSendLock;
