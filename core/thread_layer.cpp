#include "core/thread_layer.h"

#include <new>

#include "core/clock.h"

namespace {
bool IsDetached(const CompatThread* t) { return t->detachState && *t->detachState != 0; }

void FreeRecord(CompatThread* t) {
  platform::CloseThread(t->thread);
  platform::CloseEvent(t->doneEvent);
  platform::CloseEvent(t->startEvent);
  delete t;
}

unsigned ThreadTrampoline(void* p) {
  auto* t = static_cast<CompatThread*>(p);
  // Hold the routine back until the creator has finished the record.
  platform::WaitForEvent(t->startEvent, platform::kInfinite);
  uint32_t result = t->routine(t->arg);
  if (IsDetached(t)) {
    FreeRecord(t);
  } else {
    t->result = result;
    platform::SetEvent(t->doneEvent);
  }
  return 0;
}
}  // namespace

int ThreadAttrInit(CompatThreadAttr* attr) {
  if (attr) attr->detachState = 0;
  return 0;
}

int ThreadAttrSetDetached(CompatThreadAttr* attr, int32_t state) {
  if (!attr || (state != 0 && state != 1)) return -1;
  attr->detachState = state;
  return 0;
}

int ThreadCreate(CompatThread** out, const CompatThreadAttr* attr, CompatThreadRoutine routine, void* arg) {
  if (out) *out = nullptr;
  if (!out || !routine) return 1;
  auto* t = new (std::nothrow) CompatThread{};
  if (!t) return 1;
  if (attr) {
    t->ownDetachState = attr->detachState;
    t->detachState = &t->ownDetachState;
  }
  t->routine = routine;
  t->arg = arg;
  t->doneEvent = platform::CreateEvent(false, false);
  t->startEvent = platform::CreateEvent(false, false);
  const bool detached = IsDetached(t);
  t->thread = platform::StartThread(ThreadTrampoline, t);
  if (!t->thread) {
    // Nothing runs on this record: free it and report the failure so no one waits on it.
    FreeRecord(t);
    return 1;
  }
  // A detached thread frees its record as soon as its routine returns: hand back nothing to join.
  if (!detached) *out = t;
  platform::SetEvent(t->startEvent);  // the last touch of a detached record by this thread
  return 0;
}

int ThreadCreateDetached(CompatThread** out, CompatThreadRoutine routine, void* arg) {
  CompatThreadAttr attr;
  ThreadAttrInit(&attr);
  ThreadAttrSetDetached(&attr, 1);
  return ThreadCreate(out, &attr, routine, arg);
}

int ThreadJoin(CompatThread* t, uint32_t* result) {
  if (!t || IsDetached(t)) return -1;
  platform::WaitForEvent(t->doneEvent, platform::kInfinite);
  if (result) *result = t->result;
  // The trampoline may still be leaving SetEvent: wait for the platform thread before freeing.
  platform::WaitForThread(t->thread, platform::kInfinite);
  FreeRecord(t);
  return 0;
}

int MutexLock(CompatMutex* mutex) {
  if (!mutex || !*mutex) return 1;
  return platform::WaitForMutex(*mutex, platform::kInfinite) == platform::kWaitObject0 ? 0 : 1;
}

int MutexUnlock(CompatMutex* mutex) {
  if (!mutex || !*mutex) return 1;
  return platform::ReleaseMutex(*mutex) ? 0 : 1;
}

int CondWait(CompatCond* cond, CompatMutex* mutex) {
  platform::WaitForSemaphore(cond->lock, platform::kInfinite);
  cond->waiters.fetch_add(1);
  platform::ReleaseSemaphore(cond->lock, 1);

  MutexUnlock(mutex);

  platform::Event* events[2] = {cond->signalEvent, cond->broadcastEvent};
  int woken = platform::WaitForAnyEvent(events, 2, platform::kInfinite);
  if (woken == platform::kWaitObject0) {
    cond->waiters.fetch_sub(1);
    platform::ReleaseSemaphore(cond->lock, 1);
  } else if (cond->waiters.fetch_sub(1) == 1) {
    // The last woken waiter closes the broadcast and lets new waiters count themselves in again.
    platform::ResetEvent(cond->broadcastEvent);
    platform::ReleaseSemaphore(cond->lock, 1);
  }

  MutexLock(mutex);
  return 0;
}

int CondBroadcast(CompatCond* cond) {
  platform::WaitForSemaphore(cond->lock, platform::kInfinite);
  if (cond->waiters.load() != 0)
    platform::SetEvent(cond->broadcastEvent);  // the lock stays taken until the last waiter leaves
  else
    platform::ReleaseSemaphore(cond->lock, 1);
  return 0;
}

int MutexInit(CompatMutex* mutex) {
  if (!mutex) return 1;
  *mutex = platform::CreateMutex();
  return *mutex ? 0 : 1;
}

void MutexDestroy(CompatMutex* mutex) {
  if (!mutex) return;
  platform::CloseMutex(*mutex);
  *mutex = nullptr;
}

int CondInit(CompatCond* cond) {
  if (!cond) return 1;
  cond->signalEvent = platform::CreateEvent(false, false);
  cond->broadcastEvent = platform::CreateEvent(true, false);
  cond->lock = platform::CreateSemaphore(1, 1);
  cond->waiters.store(0);
  return cond->lock ? 0 : 1;
}

void CondDestroy(CompatCond* cond) {
  if (!cond) return;
  platform::CloseEvent(cond->signalEvent);
  platform::CloseEvent(cond->broadcastEvent);
  platform::CloseSemaphore(cond->lock);
  cond->signalEvent = cond->broadcastEvent = nullptr;
  cond->lock = nullptr;
}

int SleepUs(uint32_t microseconds) {
  platform::SleepMs(microseconds / 1000);
  return 0;
}

int SleepSec(uint32_t seconds) {
  // In steps, so that a long sleep's milliseconds never overflow 32 bits.
  for (uint32_t left = seconds; left > 0;) {
    uint32_t step = left > 1000000 ? 1000000 : left;
    platform::SleepMs(step * 1000);
    left -= step;
  }
  return 0;
}

int GetTimeOfDay(CompatTimeval* tv, void*) {
  if (!tv) return 0;
  FILETIME ft;
  GetFileTimeNow(&ft);
  uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t us = static_cast<int64_t>(units / 10) - 11644473600000000LL;
  tv->tv_sec = us / 1000000;
  tv->tv_usec = us % 1000000;
  return 0;
}
