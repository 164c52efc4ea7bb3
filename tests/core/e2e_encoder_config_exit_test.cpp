// The published settings snapshot at the process's end: threads that still read and amend it while
// the process exits (an encoder a fuzz target leaves running, a thread the shutdown has not joined yet)
// keep seeing a whole record, never one the exit's destructors have taken apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/encoder_config.h"
#include "tests/support/child_process.h"

namespace {

std::atomic<int64_t> gReads{0};

// Runs after the destructors of every static object made after it was registered: the reader must
// go on reading whole records. A reader stopped by a sanitizer's report (the process then ends with
// the sanitizer's status) or one that stalls fails the run.
void AfterTheStaticDestructors() {
  const int64_t before = gReads.load();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (gReads.load() < before + 10000) {
    if (std::chrono::steady_clock::now() > end) std::_Exit(4);
    std::this_thread::yield();
  }
  std::_Exit(0);
}

// Reads and amends the snapshot on two threads, then exits while they run on.
int ExitWhileThreadsUseTheSnapshot(const std::string&) {
  std::atexit(&AfterTheStaticDestructors);  // before the snapshot's first use: it runs after its end
  PublishTargetKbps(1500);
  std::thread([] {
    for (;;) {
      const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
      if (config == nullptr || config->targetKbps < 1500 || config->targetKbps > 30000) std::_Exit(3);
      gReads.fetch_add(1);
    }
  }).detach();
  std::thread([] {
    for (int32_t kbps = 1500;; kbps = kbps < 30000 ? kbps + 1 : 1500) PublishTargetKbps(kbps);
  }).detach();
  while (gReads.load() < 1000) std::this_thread::yield();
  std::exit(0);  // the static objects' destructors run while both threads go on
}

const ChildRole kExitRole("encoder-config-exit", &ExitWhileThreadsUseTheSnapshot);

TEST(EncoderConfigSnapshot, ThreadsStillUsingItWhenTheProcessExitsSeeAWholeRecord) {
  for (int run = 0; run < 3; ++run) {
    const pid_t child = StartChildRole("encoder-config-exit", "");
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitChild(child, 60000), 0) << "run " << run;
  }
}

}  // namespace
