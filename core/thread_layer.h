// A small POSIX-style layer of threads, mutexes and conditions over the platform's threads, events
// and semaphores, for the code written in that style (the multi-path UDP transport, the bandwidth
// test client). Results follow POSIX: 0 for success, non-zero for failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

using CompatThreadRoutine = uint32_t (*)(void* arg);

// Detach state: 0 joinable, 1 detached.
struct CompatThreadAttr {
  int32_t detachState;
};

// One record per started thread. A joinable record lives until ThreadJoin frees it; a detached one
// belongs to its thread, which frees it when the routine returns.
struct CompatThread {
  int32_t* detachState;     // points at ownDetachState when started with an attribute, else null
  int32_t ownDetachState;
  CompatThreadRoutine routine;
  void* arg;
  uint32_t result;
  platform::Thread* thread;
  platform::Event* doneEvent;   // auto-reset; set when a joinable thread's routine has returned
  platform::Event* startEvent;  // auto-reset; set once the record is complete
};

// A platform mutex handle, passed by pointer. The owner creates it (MutexInit) before first use.
using CompatMutex = platform::Mutex*;

// A condition: its owner creates the handles (CondInit) before the first wait.
struct CompatCond {
  platform::Event* signalEvent;     // auto-reset
  platform::Event* broadcastEvent;  // manual-reset
  platform::Semaphore* lock;        // count 1, maximum 1: taken by one thread, released by another
  std::atomic<int32_t> waiters;
};

int ThreadAttrInit(CompatThreadAttr* attr);
// 0 for a state of 0 or 1 (stored); -1 for any other value (nothing stored).
int ThreadAttrSetDetached(CompatThreadAttr* attr, int32_t state);
// Starts a thread running routine(arg). Returns 0 when it started; *thread then holds the record of a
// joinable thread, or null for a detached one (its record is the thread's own, so there is nothing to
// join). Returns 1 when no record could be made or the platform refused the thread (*thread null).
int ThreadCreate(CompatThread** thread, const CompatThreadAttr* attr, CompatThreadRoutine routine, void* arg);
int ThreadCreateDetached(CompatThread** thread, CompatThreadRoutine routine, void* arg);
// Waits for the routine to return, stores its result when asked and frees the record: 0. -1 for a
// detached thread or a null record (nothing touched).
int ThreadJoin(CompatThread* thread, uint32_t* result);

// 0 when the mutex was taken; 1 when the wait did not end with it taken normally (abandoned, failed).
int MutexLock(CompatMutex* mutex);
// 0 when released; 1 when the platform refused (the caller did not hold it).
int MutexUnlock(CompatMutex* mutex);
// Waits for a broadcast (or signal) with the caller's mutex released; retakes it before returning 0.
int CondWait(CompatCond* cond, CompatMutex* mutex);
// Wakes every thread waiting now; threads arriving during the wake-up wait for the next one. 0.
int CondBroadcast(CompatCond* cond);

// Handle set-up for the owners of mutexes and conditions. 0, or 1 when a handle could not be made.
int MutexInit(CompatMutex* mutex);
void MutexDestroy(CompatMutex* mutex);
int CondInit(CompatCond* cond);
void CondDestroy(CompatCond* cond);

// Sleeps microseconds / 1000 whole milliseconds (under 1000 does not sleep). 0.
int SleepUs(uint32_t microseconds);
int SleepSec(uint32_t seconds);

struct CompatTimeval {
  int64_t tv_sec;
  int64_t tv_usec;
};
// The current UTC time since 1970-01-01 in seconds and microseconds. 0; nothing for a null time value.
int GetTimeOfDay(CompatTimeval* tv, void* unusedZone);
