#include "core/thread_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/sync.h"
#include "platform/test_access.h"
#include "tests/support/process_census.h"
#include "tests/support/wait_until.h"

namespace {

using qmtest::WaitUntil;

// The scheduler state letter of one of this process's threads ('S' sleeping in a wait, 'R' running),
// or 0 when it cannot be read.
char ThreadState(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[512];
  char state = 0;
  if (fgets(line, sizeof line, f)) {
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    if (const char* close = strrchr(line, ')'); close && close[1] == ' ') state = close[2];
  }
  fclose(f);
  return state;
}

// ---- attributes -----------------------------------------------------------------------------------
TEST(ThreadAttr, AcceptsOnlyJoinableOrDetached) {
  CompatThreadAttr attr{99};
  EXPECT_EQ(ThreadAttrInit(&attr), 0);
  EXPECT_EQ(attr.detachState, 0);
  struct {
    int32_t state;
    int result;
    int32_t stored;
  } cases[] = {{1, 0, 1}, {0, 0, 0}, {2, -1, 0}, {-1, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ThreadAttrSetDetached(&attr, c.state), c.result) << c.state;
    EXPECT_EQ(attr.detachState, c.stored) << c.state;
  }
}

// ---- create and join ------------------------------------------------------------------------------
uint32_t ReturnArg(void* arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

TEST(ThreadJoin, HandsBackTheRoutinesResult) {
  CompatThreadAttr joinable;
  ThreadAttrInit(&joinable);
  struct {
    const char* what;
    const CompatThreadAttr* attr;
    uintptr_t value;
  } cases[] = {{"no attribute", nullptr, 7}, {"joinable attribute", &joinable, 0xFFFFFFFFu}, {"zero", nullptr, 0}};
  for (const auto& c : cases) {
    CompatThread* t = nullptr;
    ASSERT_EQ(ThreadCreate(&t, c.attr, ReturnArg, reinterpret_cast<void*>(c.value)), 0) << c.what;
    ASSERT_NE(t, nullptr);
    uint32_t result = 1234;
    EXPECT_EQ(ThreadJoin(t, &result), 0) << c.what;  // the record is freed (the leak check sees it)
    EXPECT_EQ(result, static_cast<uint32_t>(c.value)) << c.what;
  }
  CompatThread* t = nullptr;
  ASSERT_EQ(ThreadCreate(&t, nullptr, ReturnArg, nullptr), 0);
  EXPECT_EQ(ThreadJoin(t, nullptr), 0);  // no place for the result
}

TEST(ThreadJoin, WaitsForARoutineThatIsStillRunning) {
  static platform::Event* release;
  static std::atomic<bool> returning;
  release = platform::CreateEvent(true, false);
  returning = false;
  CompatThread* t = nullptr;
  ASSERT_EQ(ThreadCreate(&t, nullptr, [](void*) -> uint32_t {
              platform::WaitForEvent(release, platform::kInfinite);
              returning = true;
              return 9;
            }, nullptr), 0);
  std::atomic<pid_t> joinerTid{0};
  bool returnedBeforeJoin = false;
  uint32_t result = 0;
  std::thread joiner([&] {
    joinerTid = gettid();
    ThreadJoin(t, &result);
    returnedBeforeJoin = returning.load();
  });
  // The joiner is asleep in the join before the routine may return.
  ASSERT_TRUE(WaitUntil([&] { return joinerTid.load() != 0 && ThreadState(joinerTid.load()) == 'S'; }, 5000));
  platform::SetEvent(release);
  joiner.join();
  EXPECT_TRUE(returnedBeforeJoin) << "the join returned before the routine did";
  EXPECT_EQ(result, 9u);
  platform::CloseEvent(release);
}

std::atomic<int> gDetachedDone{0};
platform::Event* gDetachedGate = nullptr;
uint32_t DetachedRoutine(void*) {
  platform::WaitForEvent(gDetachedGate, platform::kInfinite);
  ++gDetachedDone;
  return 5;
}

TEST(ThreadJoin, RefusesADetachedThreadWhichFreesItsOwnRecord) {
  gDetachedGate = platform::CreateEvent(true, false);
  gDetachedDone = 0;
  // A sanitizer runtime starts a helper thread of its own with the first thread the process makes:
  // make one first, so the census below is taken after it.
  std::thread([] {}).join();
  const qmtest::ProcessCensus census;
  CompatThreadAttr detached;
  ThreadAttrInit(&detached);
  ThreadAttrSetDetached(&detached, 1);
  CompatThread* a = reinterpret_cast<CompatThread*>(0x1);
  CompatThread* b = reinterpret_cast<CompatThread*>(0x1);
  ASSERT_EQ(ThreadCreateDetached(&a, DetachedRoutine, nullptr), 0);
  ASSERT_EQ(ThreadCreate(&b, &detached, DetachedRoutine, nullptr), 0);
  // Nothing to join: the records belong to the threads.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ThreadJoin(a, nullptr), -1);  // before the routines end
  platform::SetEvent(gDetachedGate);
  ASSERT_TRUE(WaitUntil([] { return gDetachedDone.load() == 2; }, 5000));
  EXPECT_EQ(ThreadJoin(b, nullptr), -1);  // and after; the sanitizer build checks no freed record is read
  // The records are freed by the threads as they end: wait until both are gone.
  EXPECT_TRUE(WaitUntil([&] { return census.NewThreads() == 0; }, 5000)) << census.Describe();
  platform::CloseEvent(gDetachedGate);
}

TEST(ThreadCreate, APlatformRefusalIsReportedAndLeavesNothingToJoin) {
  platform::FailNextThreadStartsForTest(2);
  CompatThread* t = reinterpret_cast<CompatThread*>(0x1);
  EXPECT_EQ(ThreadCreate(&t, nullptr, ReturnArg, nullptr), 1);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(ThreadJoin(t, nullptr), -1);  // returns at once instead of waiting for ever
  EXPECT_EQ(ThreadCreateDetached(&t, ReturnArg, nullptr), 1);
  EXPECT_EQ(t, nullptr);
  // The next start works again.
  ASSERT_EQ(ThreadCreate(&t, nullptr, ReturnArg, reinterpret_cast<void*>(3)), 0);
  uint32_t r = 0;
  EXPECT_EQ(ThreadJoin(t, &r), 0);
  EXPECT_EQ(r, 3u);
  EXPECT_EQ(ThreadCreate(nullptr, nullptr, ReturnArg, nullptr), 1);
}

// ---- mutexes --------------------------------------------------------------------------------------
TEST(Mutex, LocksRecursivelyAndRefusesAReleaseByANonOwner) {
  CompatMutex m = nullptr;
  ASSERT_EQ(MutexInit(&m), 0);
  EXPECT_EQ(MutexLock(&m), 0);
  EXPECT_EQ(MutexLock(&m), 0);
  int otherUnlock = -1;
  std::thread([&] { otherUnlock = MutexUnlock(&m); }).join();
  EXPECT_EQ(otherUnlock, 1);
  EXPECT_EQ(MutexUnlock(&m), 0);
  EXPECT_EQ(MutexUnlock(&m), 0);
  EXPECT_EQ(MutexUnlock(&m), 1);  // not held any more
  CompatMutex none = nullptr;
  EXPECT_EQ(MutexLock(&none), 1);
  EXPECT_EQ(MutexUnlock(&none), 1);
  MutexDestroy(&m);
}

TEST(Mutex, LockLeftByAThreadThatEndedIsReportedAsAbnormal) {
  CompatMutex m = nullptr;
  ASSERT_EQ(MutexInit(&m), 0);
  std::thread([&] { MutexLock(&m); }).join();  // ends holding it
  EXPECT_EQ(MutexLock(&m), 1);                  // taken, but not normally
  EXPECT_EQ(MutexUnlock(&m), 0);
  EXPECT_EQ(MutexLock(&m), 0);
  EXPECT_EQ(MutexUnlock(&m), 0);
  MutexDestroy(&m);
}

// ---- conditions -----------------------------------------------------------------------------------
struct CondFixture {
  CompatCond cond;
  CompatMutex mutex = nullptr;
  std::atomic<int> returned{0};
  CondFixture() {
    CondInit(&cond);
    MutexInit(&mutex);
  }
  ~CondFixture() {
    CondDestroy(&cond);
    MutexDestroy(&mutex);
  }
  void Waiter() {
    MutexLock(&mutex);
    CondWait(&cond, &mutex);
    ++returned;
    MutexUnlock(&mutex);
  }
  bool LockFree() {
    if (platform::WaitForSemaphore(cond.lock, 0) != platform::kWaitObject0) return false;
    platform::ReleaseSemaphore(cond.lock, 1);
    return true;
  }
};

TEST(CondBroadcast, WakesTheWaitersPresentAndNotALateOne) {
  struct {
    int waiters;
  } cases[] = {{0}, {1}, {3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiters);
    CondFixture f;
    std::vector<std::thread> threads;
    for (int i = 0; i < c.waiters; ++i) threads.emplace_back([&] { f.Waiter(); });
    ASSERT_TRUE(WaitUntil([&] { return f.cond.waiters.load() == c.waiters; }, 5000));
    // A waiter counts itself before it lets go of the mutex: holding the mutex proves all are waiting.
    MutexLock(&f.mutex);
    MutexUnlock(&f.mutex);
    EXPECT_EQ(CondBroadcast(&f.cond), 0);
    // A fourth waiter arriving during the wake-up must wait for the next broadcast.
    std::thread late([&] { f.Waiter(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.returned.load(), c.waiters);
    ASSERT_TRUE(WaitUntil([&] { return f.cond.waiters.load() == 1; }, 5000));
    // The late waiter counts itself only once the broadcast is closed again, so nothing can wake it.
    EXPECT_EQ(platform::WaitForEvent(f.cond.broadcastEvent, 0), platform::kWaitTimeout) << "the broadcast stayed open";
    EXPECT_EQ(f.returned.load(), c.waiters) << "the late waiter was woken";
    MutexLock(&f.mutex);
    MutexUnlock(&f.mutex);
    EXPECT_EQ(CondBroadcast(&f.cond), 0);
    late.join();
    EXPECT_EQ(f.returned.load(), c.waiters + 1);
    EXPECT_EQ(f.cond.waiters.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return f.LockFree(); }, 5000)) << "the last waiter releases the lock";
  }
}

TEST(CondBroadcast, WithoutWaitersLeavesTheLockFree) {
  CondFixture f;
  EXPECT_EQ(CondBroadcast(&f.cond), 0);
  EXPECT_TRUE(f.LockFree());
  EXPECT_EQ(platform::WaitForEvent(f.cond.broadcastEvent, 0), platform::kWaitTimeout);
}

// ---- the time of day -----------------------------------------------------------------------------
std::atomic<int64_t> gRealNs{0};
int64_t FakeRealtime() { return gRealNs.load(); }

TEST(GetTimeOfDay, SplitsUtcSince1970IntoSecondsAndMicroseconds) {
  platform::SetRealtimeSourceForTest(FakeRealtime);
  struct {
    int64_t ns;
    int64_t sec;
    int64_t usec;
  } cases[] = {
      {500000000, 0, 500000},
      {0, 0, 0},
      {1700000000LL * 1000000000LL + 123456789, 1700000000, 123456},
      {4102444800LL * 1000000000LL + 999999999, 4102444800LL, 999999},  // 2100: past 32-bit seconds
  };
  for (const auto& c : cases) {
    gRealNs = c.ns;
    CompatTimeval tv{-1, -1};
    EXPECT_EQ(GetTimeOfDay(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, c.sec) << c.ns;
    EXPECT_EQ(tv.tv_usec, c.usec) << c.ns;
  }
  EXPECT_EQ(GetTimeOfDay(nullptr, nullptr), 0);
  platform::SetRealtimeSourceForTest(nullptr);
}

}  // namespace
