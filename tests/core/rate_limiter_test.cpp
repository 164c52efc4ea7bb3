/*
 * Tests a limiter that allows a key again only when more whole seconds than the interval have
 * passed since its last allowed call. A fake clock replaces the real one, so time moves only
 * through Advance and results do not depend on the machine's speed.
 */
#include "core/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/test_access.h"

namespace rate_limiter_test {

namespace {

// Atomic because the threads of the last test read it concurrently through the limiter.
std::atomic<int64_t> gNowNs{0};
int64_t FakeRealtime() { return gNowNs.load(); }

class RateLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting 0.1234567 s into a second matters: 1.9 s later the clock's second count has risen
    // by 2, yet only 1 whole second has passed. Comparing truncated clock readings would wrongly
    // allow that call.
    gNowNs = 1700000000LL * 1000000000LL + 123456700;  // an arbitrary phase within the second
    platform::SetRealtimeSourceForTest(FakeRealtime);
  }
  void TearDown() override { platform::SetRealtimeSourceForTest(nullptr); }
  // Adding 0.5 rounds to the nearest nanosecond, so a step cannot fall just short of a whole
  // second.
  static void Advance(double seconds) { gNowNs += static_cast<int64_t>(seconds * 1e9 + 0.5); }
};

struct Step {
  double after;  // seconds since the previous call
  bool allowed;
};

TEST_F(RateLimiterTest, AllowsOnlyOnceMoreThanTheIntervalHasPassedInWholeSeconds) {
  struct {
    const char* what;
    int32_t interval;
    std::vector<Step> steps;
  } cases[] = {
      {"first call, then an immediate one", 1, {{0, true}, {0, false}}},
      // 1.9 s is 1 whole second: no; the last allowed time stays, so 0.1 s later (2.0 s) passes.
      {"interval 1 at 1.9 s and 2.0 s", 1, {{0, true}, {1.9, false}, {0.1, true}}},
      {"interval 1 at exactly 2.0 s", 1, {{0, true}, {2.0, true}, {1.0, false}, {1.0, true}}},
      {"interval 0 with calls 1 s apart", 0, {{0, true}, {1.0, true}, {1.0, true}}},
      {"interval 0 with calls 0.5 s apart", 0, {{0, true}, {0.5, false}, {0.5, true}, {0.5, false}}},
      {"interval 5", 5, {{0, true}, {5.9, false}, {0.1, true}}},
      {"negative interval allows every call", -1, {{0, true}, {0, true}}},
  };
  for (const auto& c : cases) {
    // All cases use the same key, so each needs a fresh limiter.
    CRateLimiter limiter;
    int i = 0;
    for (const Step& s : c.steps) {
      Advance(s.after);
      EXPECT_EQ(limiter.Allow("IP_E_MPUDP_Close", c.interval), s.allowed) << c.what << ", step " << i;
      ++i;
    }
  }
}

TEST_F(RateLimiterTest, KeysAreLimitedIndependently) {
  CRateLimiter limiter;
  EXPECT_TRUE(limiter.Allow("a", 1));
  Advance(1.0);
  EXPECT_TRUE(limiter.Allow("ab", 1));  // a prefix is a different key
  // Only 1 s has passed for "a", and 1 is not more than the interval. At 2 s it passes, while
  // "ab", allowed at 1 s, is refused.
  EXPECT_FALSE(limiter.Allow("a", 1));
  Advance(1.0);
  EXPECT_TRUE(limiter.Allow("a", 1));
  EXPECT_FALSE(limiter.Allow("ab", 1));
  EXPECT_TRUE(limiter.Allow("", 1));
  EXPECT_FALSE(limiter.Allow(nullptr, 1));  // no key counts as the empty key
}

TEST_F(RateLimiterTest, ManyThreadsGetExactlyOneYesForANewKey) {
  CRateLimiter limiter;
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k)
        if (limiter.Allow("shared", 1)) ++yes;
    });
  for (auto& t : threads) t.join();
  // The clock stands still, so of 1600 calls only the first may pass. A second yes would mean that
  // checking and recording the time are not one step.
  EXPECT_EQ(yes.load(), 1);
}

}  // namespace

}  // namespace rate_limiter_test
