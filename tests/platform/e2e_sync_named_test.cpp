// Named events between this test program and a child process of it: create-or-open, set, reset,
// test, wait with time-out, and the name's removal with the last close.
#include "platform/sync_named.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/sync.h"
#include "tests/support/child_process.h"

using namespace platform;

namespace {

// The child: opens "PING", waits for it, resets it and answers by setting "PONG"; exits 3 when PING
// never came.
int PingPongChild(const std::string& scope) {
  // The parent passes its own scope string, so both processes' "PING" and "PONG" name the same
  // events.
  SetNamedEventScope(scope.c_str());
  bool created = true;
  NamedEvent* ping = CreateNamedEvent("PING", false, &created);
  NamedEvent* pong = CreateNamedEvent("PONG", false);
  if (ping == nullptr || pong == nullptr) return 2;
  const int rc = WaitForNamedEvent(ping, 10000) == kWaitObject0 ? 0 : 3;
  // PING is reset before PONG is set, so a parent woken by PONG finds PING already cleared. Both
  // calls also run after a time-out: the parent still wakes, and exit code 3 tells it what
  // happened.
  ResetNamedEvent(ping);
  SetNamedEvent(pong);
  CloseNamedEvent(ping);
  CloseNamedEvent(pong);
  return rc;
}
const ChildRole kPingPong("named-event-pingpong", &PingPongChild);

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from sharing events. The child
    // has another id, so it must be given this string rather than build its own.
    scope_ = "qmtest-" + std::to_string(getpid());
    SetNamedEventScope(scope_.c_str());
  }
  void TearDown() override { SetNamedEventScope(nullptr); }
  std::string scope_;
};

TEST_F(NamedEventTest, CreateOrOpenSharesOneStateAndTheLastCloseRemovesTheName) {
  bool created = false;
  NamedEvent* a = CreateNamedEvent("ONE_LCD", true, &created);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(created);
  NamedEvent* b = CreateNamedEvent("ONE_LCD", false, &created);  // opens: the state stays set
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(created);
  EXPECT_TRUE(IsNamedEventSet(b));
  ResetNamedEvent(a);
  EXPECT_FALSE(IsNamedEventSet(b));
  EXPECT_EQ(WaitForNamedEvent(b, 20), kWaitTimeout);
  SetNamedEvent(b);
  EXPECT_EQ(WaitForNamedEvent(a, 0), kWaitObject0);
  EXPECT_EQ(WaitForNamedEvent(a, 0), kWaitObject0);  // manual reset: still set
  CloseNamedEvent(a);
  EXPECT_TRUE(IsNamedEventSet(b));
  CloseNamedEvent(b);
  EXPECT_EQ(OpenNamedEvent("ONE_LCD"), nullptr);
  // The event was still set at its last close, so finding this one unset shows that a new event
  // was made and no old state came back.
  NamedEvent* c = CreateNamedEvent("ONE_LCD", false, &created);
  EXPECT_TRUE(created);
  EXPECT_FALSE(IsNamedEventSet(c));
  CloseNamedEvent(c);
}

TEST_F(NamedEventTest, BadNamesAndNullHandlesAreRefused) {
  EXPECT_EQ(CreateNamedEvent("", false), nullptr);
  EXPECT_EQ(CreateNamedEvent(nullptr, false), nullptr);
  EXPECT_EQ(CreateNamedEvent("a/b", false), nullptr);
  EXPECT_EQ(CreateNamedEvent(std::string(201, 'x').c_str(), false), nullptr);
  SetNamedEvent(nullptr);
  EXPECT_FALSE(IsNamedEventSet(nullptr));
  EXPECT_EQ(WaitForNamedEvent(nullptr, 0), kWaitTimeout);
  CloseNamedEvent(nullptr);
}

TEST_F(NamedEventTest, AWaiterWakesWhenAnotherThreadSets) {
  NamedEvent* e = CreateNamedEvent("WAKE", false);
  std::thread t([&] {
    NamedEvent* mine = OpenNamedEvent("WAKE");
    // The pause lets the main thread reach its wait first. Should it be slower, the event stays
    // set and the wait still succeeds.
    SleepMs(30);
    SetNamedEvent(mine);
    CloseNamedEvent(mine);
  });
  EXPECT_EQ(WaitForNamedEvent(e, 10000), kWaitObject0);
  t.join();
  CloseNamedEvent(e);
}

TEST_F(NamedEventTest, AChildProcessSeesTheSetAndAnswers) {
  // Both events exist before the child starts, and these handles keep them alive. PING may
  // therefore be set before the child has opened it: the child finds it set and does not wait.
  NamedEvent* ping = CreateNamedEvent("PING", false);
  NamedEvent* pong = CreateNamedEvent("PONG", false);
  ASSERT_NE(ping, nullptr);
  const pid_t child = StartChildRole("named-event-pingpong", scope_);
  ASSERT_GT(child, 0);
  SetNamedEvent(ping);
  EXPECT_EQ(WaitForNamedEvent(pong, 10000), kWaitObject0);
  // Exit code 0 means the child saw PING; 2 means it could not get an event.
  EXPECT_EQ(WaitChild(child, 10000), 0);
  EXPECT_FALSE(IsNamedEventSet(ping));  // the child reset it
  CloseNamedEvent(ping);
  CloseNamedEvent(pong);
}

}  // namespace
