/*
 * Checks who may hold and release a mutex, and how starting a thread can fail; each helper thread
 * is joined before its results are read.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"
#include "platform/test_access.h"

using namespace platform;

namespace {

TEST(Mutex, OwnerOnlyRecursiveWithTimeoutAndAbandonment) {
  Mutex* m = CreateMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForMutex(m, kInfinite), kWaitObject0);
  EXPECT_EQ(WaitForMutex(m, 0), kWaitObject0);  // recursive
  int other = -1;
  bool otherRelease = true;
  std::thread([&] {
    other = WaitForMutex(m, 10);
    otherRelease = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, kWaitTimeout);
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(m));
  // Two waits by the owner need two releases; the third finds nothing held.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));

  std::thread([&] { WaitForMutex(m, kInfinite); }).join();  // the owner ends holding it
  // The abandoned result still hands over ownership, so the release succeeds and the next wait is
  // an ordinary one.
  EXPECT_EQ(WaitForMutex(m, 100), kWaitAbandoned);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForMutex(m, 0), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseMutex(m);
  EXPECT_EQ(WaitForMutex(nullptr, 0), kWaitTimeout);
  EXPECT_FALSE(ReleaseMutex(nullptr));
}

TEST(Thread, RefusedStartReturnsNull) {
  // The failure covers one start only, so the next call works.
  FailNextThreadStartsForTest(1);
  EXPECT_EQ(StartThread([](void*) -> unsigned { return 0; }, nullptr), nullptr);
  Thread* t = StartThread([](void*) -> unsigned { return 4; }, nullptr);
  ASSERT_NE(t, nullptr);
  unsigned code = 0;
  EXPECT_EQ(WaitForThread(t, kInfinite, &code), kWaitObject0);
  EXPECT_EQ(code, 4u);
  CloseThread(t);
}

}  // namespace
