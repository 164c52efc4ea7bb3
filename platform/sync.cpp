/*
 * Implements events, mutexes, semaphores, threads, clocks and a periodic timer on pthreads and
 * Linux calls. Events, semaphores and thread ends share one pattern: a state guarded by a mutex, a
 * condition variable, and a wait that re-checks the state until a steady-clock deadline. Waits on
 * several events add a waiter object that SetEvent wakes, with the event's lock always taken
 * before the waiter's. The timer builds on the rest: its thread comes from StartThread, and each
 * tick calls SetEvent. Replacing a clock source changes only MonotonicNs and RealtimeNs, not the
 * time-outs of the waits.
 */
#include "platform/sync.h"
#include "platform/test_access.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <vector>

namespace platform {

// ---- clocks ---------------------------------------------------------------------------------------
namespace {
std::atomic<ClockFn> gMonoSource{nullptr};
std::atomic<RealClockFn> gRealSource{nullptr};

uint64_t ReadClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

uint64_t MonotonicNs() {
  // The pointer is loaded once and then called, so a source removed in between cannot turn into a
  // call through null.
  if (ClockFn fn = gMonoSource.load(std::memory_order_acquire)) return fn();
  return ReadClock(CLOCK_MONOTONIC);
}
int64_t RealtimeNs() {
  if (RealClockFn fn = gRealSource.load(std::memory_order_acquire)) return fn();
  return static_cast<int64_t>(ReadClock(CLOCK_REALTIME));
}
// Storing null brings the system clock back.
void SetMonotonicSourceForTest(ClockFn fn) { gMonoSource.store(fn, std::memory_order_release); }
void SetRealtimeSourceForTest(RealClockFn fn) { gRealSource.store(fn, std::memory_order_release); }
uint64_t MonotonicFrequency() { return 1000000000ull; }
bool MonotonicSourceReplaced() { return gMonoSource.load(std::memory_order_acquire) != nullptr; }

// ---- events ---------------------------------------------------------------------------------------
// A multi-event wait registers a waiter with every event it waits on; setting an event wakes the
// event's own waiters and every registered multi-waiter, which then re-checks its events.
namespace {
// Lives on the stack of WaitForAnyEvent, while events hold plain pointers to it; it must be out of
// every waiter list before that function returns. woken is guarded by m and remembers a wake-up
// that comes before the wait begins.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
};

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}
}  // namespace

struct Event {
  std::mutex m;
  std::condition_variable cv;
  bool manual = false;
  bool signaled = false;
  std::vector<Waiter*> waiters;
};

Event* CreateEvent(bool manualReset, bool initialState) {
  auto* e = new Event;
  e->manual = manualReset;
  e->signaled = initialState;
  return e;
}

// No thread may still be waiting on the event or setting it, since its mutex and waiter list are
// destroyed with it.
void CloseEvent(Event* e) { delete e; }

void SetEvent(Event* e) {
  if (!e) return;
  std::lock_guard<std::mutex> lk(e->m);
  e->signaled = true;
  if (e->manual)
    e->cv.notify_all();
  else
    e->cv.notify_one();
  // Every multi-waiter is woken, even for an auto-reset event. The first thread to take the
  // event's lock consumes the signal; the others find it clear and wait again.
  for (Waiter* w : e->waiters) {
    std::lock_guard<std::mutex> wl(w->m);
    w->woken = true;
    w->cv.notify_one();
  }
}

void ResetEvent(Event* e) {
  if (!e) return;
  std::lock_guard<std::mutex> lk(e->m);
  e->signaled = false;
}

int WaitForEvent(Event* e, uint32_t timeoutMs) {
  if (!e) return kWaitTimeout;
  std::unique_lock<std::mutex> lk(e->m);
  auto ready = [e] { return e->signaled; };
  if (timeoutMs == kInfinite) {
    e->cv.wait(lk, ready);
  } else if (!e->cv.wait_until(lk, Deadline(timeoutMs), ready)) {
    return kWaitTimeout;
  }
  // Still under the lock, so one set of an auto-reset event lets exactly one wait through.
  if (!e->manual) e->signaled = false;
  return kWaitObject0;
}

// Scans the events in order, so the lowest index wins when several are set, and only that one is
// consumed. The first scan also registers the waiter, under the same lock as the check: a later
// SetEvent must find it in the list, so no set falls between check and sleep.
int WaitForAnyEvent(Event* const* events, int count, uint32_t timeoutMs) {
  if (count <= 0) return kWaitTimeout;
  if (count == 1) return WaitForEvent(events[0], timeoutMs);
  Waiter w;
  // For an infinite wait this value is a placeholder that is not used.
  auto deadline = Deadline(timeoutMs == kInfinite ? 0 : timeoutMs);
  int result = kWaitTimeout;
  bool registered = false;
  for (;;) {
    for (int i = 0; i < count && result == kWaitTimeout; ++i) {
      Event* e = events[i];
      std::lock_guard<std::mutex> lk(e->m);
      if (e->signaled) {
        if (!e->manual) e->signaled = false;
        result = kWaitObject0 + i;
      } else if (!registered) {
        e->waiters.push_back(&w);
      }
    }
    if (result != kWaitTimeout) break;
    registered = true;
    std::unique_lock<std::mutex> wl(w.m);
    if (timeoutMs == kInfinite) {
      w.cv.wait(wl, [&] { return w.woken; });
    } else if (!w.cv.wait_until(wl, deadline, [&] { return w.woken; })) {
      // SetEvent locks the event first and then the waiter; holding the waiter while locking
      // events below would reverse that order and could deadlock.
      wl.unlock();
      // One last look so a set that raced the time-out is not lost.
      for (int i = 0; i < count && result == kWaitTimeout; ++i) {
        std::lock_guard<std::mutex> lk(events[i]->m);
        if (events[i]->signaled) {
          if (!events[i]->manual) events[i]->signaled = false;
          result = kWaitObject0 + i;
        }
      }
      break;
    }
    // Cleared before the next scan, so a set that arrives during the scan raises it again and the
    // following wait returns at once.
    w.woken = false;
  }
  if (registered || result != kWaitTimeout) {
    for (int i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> lk(events[i]->m);
      auto& v = events[i]->waiters;
      // Removes every entry for this waiter, also when the same event was passed twice. Taking the
      // event's lock also waits for a SetEvent that is still using the waiter.
      v.erase(std::remove(v.begin(), v.end(), &w), v.end());
    }
  }
  return result;
}

// ---- mutexes --------------------------------------------------------------------------------------
// A robust recursive pthread mutex: the kernel records the owner, refuses an unlock by another thread
// (EPERM) and reports an owner that died holding it (EOWNERDEAD).
struct Mutex {
  pthread_mutex_t m;
};

Mutex* CreateMutex() {
  auto* mx = new Mutex;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&mx->m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete mx;
    return nullptr;
  }
  return mx;
}

void CloseMutex(Mutex* m) {
  if (!m) return;
  pthread_mutex_destroy(&m->m);
  delete m;
}

int WaitForMutex(Mutex* m, uint32_t timeoutMs) {
  if (!m) return kWaitTimeout;
  int rc;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(&m->m);
  } else {
    // The deadline is on the monotonic clock so that a change of the wall clock cannot stretch it.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before the multiplication, then split with a carry: 900,000,000 ns plus
    // 1500 ms is 2,400,000,000 ns, which adds 2 s and leaves 400,000,000 ns.
    uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + static_cast<uint64_t>(timeoutMs) * 1000000ull;
    ts.tv_sec += static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    rc = pthread_mutex_clocklock(&m->m, CLOCK_MONOTONIC, &ts);
  }
  if (rc == 0) return kWaitObject0;
  if (rc == EOWNERDEAD) {
    // The lock is already held here. Without this call the next unlock would make the mutex
    // permanently unusable.
    pthread_mutex_consistent(&m->m);
    return kWaitAbandoned;
  }
  // Any other error of the lock call is reported as a time-out too; the caller does not hold the
  // mutex.
  return kWaitTimeout;
}

bool ReleaseMutex(Mutex* m) { return m && pthread_mutex_unlock(&m->m) == 0; }

// ---- semaphores -----------------------------------------------------------------------------------
struct Semaphore {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  int maximum = 1;
};

Semaphore* CreateSemaphore(int initialCount, int maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  auto* s = new Semaphore;
  s->count = initialCount;
  s->maximum = maximumCount;
  return s;
}

void CloseSemaphore(Semaphore* s) { delete s; }

int WaitForSemaphore(Semaphore* s, uint32_t timeoutMs) {
  if (!s) return kWaitTimeout;
  std::unique_lock<std::mutex> lk(s->m);
  auto ready = [s] { return s->count > 0; };
  if (timeoutMs == kInfinite) {
    s->cv.wait(lk, ready);
  } else if (!s->cv.wait_until(lk, Deadline(timeoutMs), ready)) {
    return kWaitTimeout;
  }
  --s->count;
  return kWaitObject0;
}

bool ReleaseSemaphore(Semaphore* s, int count, int* previous) {
  if (!s || count <= 0) return false;
  std::lock_guard<std::mutex> lk(s->m);
  // Filled in before the limit check, so the caller gets the current count even when the release
  // is refused.
  if (previous) *previous = s->count;
  // Written as a subtraction because count + s->count could overflow. With 3 of 5 in use as the
  // count, adding 3 is refused (3 > 2) and adding 2 is accepted (3 > 3 is false).
  if (s->count > s->maximum - count) return false;
  s->count += count;
  for (int i = 0; i < count; ++i) s->cv.notify_one();
  return true;
}

// ---- threads --------------------------------------------------------------------------------------
// The thread state is shared by the handle and the running thread; whichever lets go last frees it.
struct Thread {
  pthread_t id{};
  ThreadRoutine routine = nullptr;
  void* arg = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  unsigned exitCode = 0;
  // One reference for the handle, given up by CloseThread, and one for the running thread, given
  // up at the end of ThreadEntry.
  int refs = 2;
};

namespace {
void Release(Thread* t) {
  bool last;
  {
    std::lock_guard<std::mutex> lk(t->m);
    last = --t->refs == 0;
  }
  // Deleted only after the guard is gone, because the mutex it unlocks is a member of t.
  if (last) delete t;
}

void* ThreadEntry(void* p) {
  auto* t = static_cast<Thread*>(p);
  unsigned code = t->routine(t->arg);
  {
    std::lock_guard<std::mutex> lk(t->m);
    t->exitCode = code;
    t->done = true;
    // The result is published before the thread gives up its reference, so a waiter holding the
    // handle can still read exitCode afterwards.
    t->cv.notify_all();
  }
  Release(t);
  return nullptr;
}
}  // namespace

namespace {
std::atomic<int> gFailThreadStarts{0};
}  // namespace

void FailNextThreadStartsForTest(int count) { gFailThreadStarts.store(count); }

Thread* StartThread(ThreadRoutine routine, void* arg, size_t stackSize, const char* name) {
  // Takes one pending failure per call. A failed exchange reloads n, so concurrent starts each use
  // up their own and the counter does not drop below 0.
  for (int n = gFailThreadStarts.load(); n > 0;)
    if (gFailThreadStarts.compare_exchange_weak(n, n - 1)) return nullptr;
  auto* t = new Thread;
  t->routine = routine;
  t->arg = arg;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; WaitForThread watches the done flag instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) {
    // pthread_attr_setstacksize rejects sizes under the minimum, so small requests are raised to
    // it.
    size_t sz = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, sz);
  }
  int rc = pthread_create(&t->id, &attr, ThreadEntry, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to drop the second reference, so the state is deleted directly.
    delete t;
    return nullptr;
  }
  if (name) {
    // Linux limits thread names to 15 characters plus the NUL and refuses longer ones, hence the
    // cut.
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(t->id, shortName);
  }
  return t;
}

int WaitForThread(Thread* t, uint32_t timeoutMs, unsigned* exitCode) {
  // A null handle counts as a thread that has already ended; exitCode is left untouched.
  if (!t) return kWaitObject0;
  std::unique_lock<std::mutex> lk(t->m);
  auto ready = [t] { return t->done; };
  if (timeoutMs == kInfinite) {
    t->cv.wait(lk, ready);
  } else if (!t->cv.wait_until(lk, Deadline(timeoutMs), ready)) {
    return kWaitTimeout;
  }
  if (exitCode) *exitCode = t->exitCode;
  return kWaitObject0;
}

void CloseThread(Thread* t) {
  if (t) Release(t);
}

bool IsCurrentThread(const Thread* t) { return t && pthread_equal(t->id, pthread_self()); }

int FirstAllowedProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) return i;
  return -1;
}

int NthAllowedProcessor(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return -1;
  // With processors 2, 3 and 6 allowed, n = 4 gives 4 % 3 = 1 and so processor 3; n = -1 gives -1,
  // corrected to 2, and so processor 6. The loop below counts want down only on allowed
  // processors.
  int want = n % count;
  if (want < 0) want += count;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set) && want-- == 0) return i;
  return -1;
}

bool SetCurrentThreadProcessor(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool SetCurrentThreadPriority(int priority) {
  // Linux threads share one SCHED_OTHER class; the nice value of the thread carries the priority.
  int nice = priority >= 15 ? -15 : -priority * 5;
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

bool SetCurrentThreadRealtimeHighest() {
  int top = sched_get_priority_max(SCHED_FIFO);
  sched_param p{};
  p.sched_priority = top;
  if (top > 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) return true;
  // Without the privilege the resource limit tells how high the process may go.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  // A limit of 20 under a maximum of 99 asks for 20.
  p.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(top)));
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so an interrupted sleep resumes with the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- the periodic millisecond timer ---------------------------------------------------------------
bool PeriodicTimer::Start(Event* target, uint32_t periodMs, bool manual) {
  // The old thread must be gone first, because Run reads periodMs_ and target_ without a lock.
  Stop();
  target_ = target;
  periodMs_ = periodMs ? periodMs : 1;
  // Set before the thread starts; Run would otherwise see false and leave at once. The tick count
  // carries on from an earlier run.
  running_.store(true);
  if (manual) return true;
  thread_ = StartThread(&PeriodicTimer::Run, this, 0, "qm-mmtimer");
  if (!thread_) {
    running_.store(false);
    return false;
  }
  return true;
}

// Returns only when the thread's routine has ended, so the target event may be closed afterwards
// but not before. A sleeping thread notices the flag after its current period, and may set the
// event once more until then.
void PeriodicTimer::Stop() {
  running_.store(false);
  if (thread_) {
    WaitForThread(thread_, kInfinite);
    CloseThread(thread_);
    thread_ = nullptr;
  }
}

void PeriodicTimer::Tick() {
  ticks_.fetch_add(1, std::memory_order_relaxed);
  SetEvent(target_);
}

unsigned PeriodicTimer::Run(void* self) {
  auto* timer = static_cast<PeriodicTimer*>(self);
  SetCurrentThreadPriority(15);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long periodNs = static_cast<long>(timer->periodMs_) * 1000000L;
  while (timer->running_.load(std::memory_order_relaxed)) {
    next.tv_nsec += periodNs;
    // tv_nsec must stay below one second: 999,500,000 plus a 1 ms period gives 1,000,500,000,
    // carried to the next second with 500,000. It is a loop because a period may span several
    // seconds.
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    // After a long stall, start again from now instead of firing a burst of late ticks.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Compares whole seconds, so it acts from a difference of 2 in tv_sec. Shorter delays keep the
    // old schedule, and the missed ticks follow one another without sleeping until it has caught
    // up.
    if (now.tv_sec - next.tv_sec > 1) next = now;
    timer->Tick();
  }
  return 0;
}

}  // namespace platform
