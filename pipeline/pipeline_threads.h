// How the pipeline starts its threads: 4 MB stacks, a priority (best effort) and, for the slice
// threads, one pinning attempt to a processor of the allowed set.
#pragma once

#include <cstddef>

#include "platform/sync.h"

inline constexpr size_t kEncodingThreadStack = 4u << 20;
inline constexpr int kPriorityAboveNormal = 1;
inline constexpr int kPriorityHighest = 2;

// Starts routine(arg) with a 4 MB stack; the thread sets its priority itself (SetPipelineThreadPriority).
platform::Thread* StartPipelineThread(platform::ThreadRoutine routine, void* arg, const char* name);
void SetPipelineThreadPriority(int priority);
// Pins the calling thread to the index-th processor of its allowed set (modulo the set's size) in one
// attempt; a failure is logged with the thread's name and the thread runs unpinned.
void PinPipelineThread(int index, const char* name);
