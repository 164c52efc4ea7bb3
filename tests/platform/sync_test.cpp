#include "platform/sync.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

TEST(Event, AutoResetIsConsumedByOneWait) {
  Event* e = CreateEvent(false, true);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitTimeout);
  CloseEvent(e);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event* e = CreateEvent(true, false);
  EXPECT_EQ(WaitForEvent(e, 1), kWaitTimeout);
  SetEvent(e);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  ResetEvent(e);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitTimeout);
  CloseEvent(e);
}

TEST(Event, WaitOnTwoReturnsTheIndexSetFromAnotherThread) {
  Event* ev[2] = {CreateEvent(false, false), CreateEvent(false, false)};
  std::thread t([&] {
    SleepMs(20);
    SetEvent(ev[1]);
  });
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 2000), kWaitObject0 + 1);
  t.join();
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 5), kWaitTimeout);
  SetEvent(ev[0]);
  SetEvent(ev[1]);
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 0), kWaitObject0);
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 0), kWaitObject0 + 1);
  CloseEvent(ev[0]);
  CloseEvent(ev[1]);
}

// A thread of the test that waits on an event until released, and shows when it sleeps in that wait.
class Waiting {
 public:
  explicit Waiting(Event* e) : e_(e), thread_([this] {
      tid_ = static_cast<pid_t>(syscall(SYS_gettid));
      entering_ = true;
      result_ = WaitForEvent(e_, kInfinite);
      done_ = true;
    }) {}
  // A wait the test did not end is ended here, so that a failing check does not hang the test.
  ~Waiting() {
    while (!done_) {
      SetEvent(e_);
      SleepMs(1);
    }
    thread_.join();
  }
  // True once the thread sleeps in its wait: it has entered the wait, and the kernel shows it sleeping
  // (the wait is the only place it can sleep after entering). Polls with a generous deadline.
  bool Asleep() const {
    return Within([this] { return entering_ && State() == 'S'; });
  }
  // True once the wait returned (polls with a generous deadline).
  bool Ends() const {
    return Within([this] { return done_.load(); });
  }
  bool Done() const { return done_; }
  int Result() const { return result_; }

 private:
  template <typename Pred>
  static bool Within(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      SleepMs(1);
    }
    return true;
  }
  char State() const {
    std::ifstream f("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  }
  Event* e_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> entering_{false}, done_{false};
  std::atomic<int> result_{-1};
  std::thread thread_;
};

// Set while threads wait, an auto-reset event releases the one that waited longest and stays unset: a
// thread that polls the event in a loop (as the sender polls the 1-ms tick) cannot take the signal
// from one that waits for every set (as the program clock does), which would stop the clock.
TEST(Event, ASetGoesToTheLongestWaitingThreadNotToALaterCaller) {
  Event* e = CreateEvent(false, false);
  {
    Waiting first(e);
    ASSERT_TRUE(first.Asleep());
    Waiting second(e);
    ASSERT_TRUE(second.Asleep());
    SetEvent(e);
    EXPECT_EQ(WaitForEvent(e, 0), kWaitTimeout);  // the set was the first waiter's
    ASSERT_TRUE(first.Ends());
    EXPECT_EQ(first.Result(), kWaitObject0);
    EXPECT_FALSE(second.Done());
    SetEvent(e);
    EXPECT_EQ(WaitForEvent(e, 0), kWaitTimeout);
    ASSERT_TRUE(second.Ends());
    EXPECT_EQ(second.Result(), kWaitObject0);
  }
  // With nobody waiting the set stays for the next wait, and a wait that timed out leaves no claim.
  EXPECT_EQ(WaitForEvent(e, 1), kWaitTimeout);
  SetEvent(e);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  EXPECT_EQ(WaitForEvent(e, 0), kWaitTimeout);
  CloseEvent(e);
}

TEST(Semaphore, CountsUpToItsMaximum) {
  Semaphore* s = CreateSemaphore(1, 2);
  int prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1));
  EXPECT_EQ(WaitForSemaphore(s, 0), kWaitObject0);
  EXPECT_EQ(WaitForSemaphore(s, 0), kWaitObject0);
  EXPECT_EQ(WaitForSemaphore(s, 1), kWaitTimeout);
  EXPECT_EQ(CreateSemaphore(3, 2), nullptr);
  CloseSemaphore(s);
}

TEST(CriticalSection, IsRecursive) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Leave();
  cs.Leave();
  EXPECT_TRUE(cs.try_lock());
  cs.unlock();
}

TEST(Thread, ReturnsItsExitCodeAndHonoursTimeouts) {
  static Event* gate = CreateEvent(true, false);
  ResetEvent(gate);  // closed again when the test repeats
  Thread* t = StartThread([](void*) -> unsigned { WaitForEvent(gate, kInfinite); return 42u; }, nullptr,
                          256 * 1024, "test");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForThread(t, 10), kWaitTimeout);
  SetEvent(gate);
  unsigned code = 0;
  EXPECT_EQ(WaitForThread(t, kInfinite, &code), kWaitObject0);
  EXPECT_EQ(code, 42u);
  CloseThread(t);
}

TEST(PeriodicTimer, ManualModeTicksOnlyWhenTold) {
  Event* e = CreateEvent(false, false);
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(e, 1, true));
  EXPECT_EQ(WaitForEvent(e, 5), kWaitTimeout);
  timer.Tick();
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  EXPECT_EQ(timer.Ticks(), 1u);
  timer.Stop();
  CloseEvent(e);
}
