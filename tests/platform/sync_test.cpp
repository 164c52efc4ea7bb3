/*
 * Checks the waiting primitives through their return codes: a wait answers kWaitObject0, plus an
 * index when several events are watched, or kWaitTimeout. A timeout of 0 polls the state, so many
 * checks need no second thread. Where a thread or timer is involved, an event gates it, which
 * keeps the outcome independent of scheduling.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace platform;

TEST(Event, AutoResetIsConsumedByOneWait) {
  // The first argument selects manual reset, the second the initial state: this event starts set
  // and clears itself when a wait succeeds.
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
  // The successful wait consumed ev[1], so neither event is set now.
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 5), kWaitTimeout);
  SetEvent(ev[0]);
  SetEvent(ev[1]);
  // With both set, the lower index wins and ev[1] stays set for the next call.
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 0), kWaitObject0);
  EXPECT_EQ(WaitForAnyEvent(ev, 2, 0), kWaitObject0 + 1);
  CloseEvent(ev[0]);
  CloseEvent(ev[1]);
}

TEST(Semaphore, CountsUpToItsMaximum) {
  Semaphore* s = CreateSemaphore(1, 2);
  int prev = -1;
  // The count goes from 1 to 2 and prev receives the 1. A further release would make 3, above the
  // maximum, so it is refused and the count stays 2, as the two waits below show.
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
  cs.Leave();  // the hold try_lock took inside the check, which the lock analysis cannot see
}

TEST(Thread, ReturnsItsExitCodeAndHonoursTimeouts) {
  // Being static, the event can be used in the lambda without a capture.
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
  // The period is 1 ms, yet 5 ms of real time set nothing in manual mode.
  EXPECT_EQ(WaitForEvent(e, 5), kWaitTimeout);
  timer.Tick();
  EXPECT_EQ(WaitForEvent(e, 0), kWaitObject0);
  EXPECT_EQ(timer.Ticks(), 1u);
  timer.Stop();
  CloseEvent(e);
}
