// Synchronisation and thread services of the platform: events (auto and manual reset, waits on one or
// several), recursive critical sections, counting semaphores, threads with stack size, affinity and
// priority, the periodic millisecond timer that sets an event, and the clocks everything else reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock_source.h"
#include "platform/thread_annotations.h"

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = 258;   // a wait that ran out of time
inline constexpr int kWaitObject0 = 0;     // the first handle of a wait was signalled
inline constexpr int kWaitAbandoned = 0x80; // a mutex whose owner ended while holding it

// ---- clocks ---------------------------------------------------------------------------------------
// Monotonic nanoseconds and real (UTC) nanoseconds since 1970. Tests may replace either source
// (platform/test_access.h).
uint64_t MonotonicNs();
int64_t RealtimeNs();
uint64_t MonotonicFrequency();                 // ticks of MonotonicNs per second (1e9)
// True while a test has put another source in place of the monotonic clock: a wait for a time on it
// cannot sleep until then, it must look again now and then.
bool MonotonicSourceReplaced();

// ---- events ---------------------------------------------------------------------------------------
struct Event;
Event* CreateEvent(bool manualReset, bool initialState);
void CloseEvent(Event* e);
void SetEvent(Event* e);
void ResetEvent(Event* e);
// Returns kWaitObject0 or kWaitTimeout. An auto-reset event is consumed by the wait that sees it.
int WaitForEvent(Event* e, uint32_t timeoutMs);
// Waits until any of the events is set; returns kWaitObject0 + index, or kWaitTimeout.
int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs);

// ---- critical sections ----------------------------------------------------------------------------
// Recursive lock; usable with std::lock_guard. A lock that clang's thread-safety analysis knows: data
// it protects is marked GUARDED_BY it, and std::lock_guard over it (below) holds it for its scope.
class CAPABILITY("mutex") CriticalSection {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // The same lock taken and released without the analysis: a recursive take in one scope, which the
  // analysis cannot follow.
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// ---- mutexes --------------------------------------------------------------------------------------
// A recursive lock owned by the thread that took it: only the owner may release it, and a lock whose
// owner ended while holding it is handed to the next taker as abandoned.
struct Mutex;
Mutex* CreateMutex();
void CloseMutex(Mutex* m);
// Returns kWaitObject0, kWaitAbandoned (taken; the previous owner ended holding it) or kWaitTimeout.
int WaitForMutex(Mutex* m, uint32_t timeoutMs);
// Releases one level of the caller's hold; false when the caller does not hold the mutex.
bool ReleaseMutex(Mutex* m);

// ---- semaphores -----------------------------------------------------------------------------------
struct Semaphore;
Semaphore* CreateSemaphore(int initialCount, int maximumCount);
void CloseSemaphore(Semaphore* s);
int WaitForSemaphore(Semaphore* s, uint32_t timeoutMs);  // kWaitObject0 or kWaitTimeout
// Adds count; refuses (returns false, nothing added) when the maximum would be passed.
bool ReleaseSemaphore(Semaphore* s, int count, int* previous = nullptr);

// ---- threads --------------------------------------------------------------------------------------
struct Thread;
using ThreadRoutine = unsigned (*)(void* arg);
// Starts a thread; stackSize 0 takes the default. Returns null when the platform refuses.
Thread* StartThread(ThreadRoutine routine, void* arg, size_t stackSize = 0, const char* name = nullptr);
// Waits for the thread to end (kWaitObject0, exit code stored) or for the time-out (kWaitTimeout).
int WaitForThread(Thread* t, uint32_t timeoutMs, unsigned* exitCode = nullptr);
// Releases the handle; a running thread is detached and frees its own state when it ends.
void CloseThread(Thread* t);
bool IsCurrentThread(const Thread* t);
// Pins the calling thread to one processor; false when the processor is not allowed.
bool SetCurrentThreadProcessor(int cpu);
// The lowest processor the calling thread may run on; -1 when its mask cannot be read.
int FirstAllowedProcessor();
// The n-th processor (counting from 0, modulo the set's size) of the set the calling thread may run
// on; -1 when the set cannot be read.
int NthAllowedProcessor(int n);
// Thread priority, best effort: -2 lowest .. 0 normal .. 2 highest, 15 time critical.
bool SetCurrentThreadPriority(int priority);
// The highest real-time (FIFO) priority the process may take for the calling thread; false (the
// thread keeps its priority) when it may take none.
bool SetCurrentThreadRealtimeHighest();
void SleepMs(uint32_t ms);

// ---- the periodic millisecond timer ---------------------------------------------------------------
// Sets an event every period on a thread of its own, at absolute deadlines of CLOCK_MONOTONIC so the
// rate does not drift. In manual mode no thread runs: the test calls Tick().
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  bool Start(Event* target, uint32_t periodMs, bool manual = false);
  void Stop();
  void Tick();  // sets the event once (manual mode, or an extra tick)
  uint64_t Ticks() const { return ticks_.load(std::memory_order_relaxed); }
  bool Running() const { return running_.load(std::memory_order_relaxed); }

 private:
  static unsigned Run(void* self);
  Event* target_ = nullptr;
  uint32_t periodMs_ = 1;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> ticks_{0};
  Thread* thread_ = nullptr;
};

}  // namespace platform

// std::lock_guard over a CriticalSection, the same guard with the annotations clang's analysis needs
// to see that the lock is held from the guard's construction to the end of its scope (the standard
// library's own guard carries none). Every `std::lock_guard<platform::CriticalSection>` is this one.
template <>
class SCOPED_CAPABILITY std::lock_guard<platform::CriticalSection> {
 public:
  using mutex_type = platform::CriticalSection;
  explicit lock_guard(mutex_type& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(mutex_type& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~lock_guard() RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& m_;
};
