// The n-th processor of the calling thread's allowed set, counted modulo the set's size.
#include <gtest/gtest.h>
#include <sched.h>

#include "platform/sync.h"

namespace {

TEST(AllowedProcessor, NthWrapsAroundTheAllowedSet) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int count = CPU_COUNT(&set);
  ASSERT_GT(count, 0);
  EXPECT_EQ(platform::NthAllowedProcessor(0), platform::FirstAllowedProcessor());
  for (int n = 0; n < count; ++n) {
    const int cpu = platform::NthAllowedProcessor(n);
    ASSERT_GE(cpu, 0);
    EXPECT_TRUE(CPU_ISSET(cpu, &set));
    EXPECT_EQ(platform::NthAllowedProcessor(n + count), cpu);
    if (n > 0) {
      EXPECT_GT(cpu, platform::NthAllowedProcessor(n - 1));
    }
  }
}

}  // namespace
