/*
 * Exercises a helper that runs one function with one argument, and a wait that hands back its
 * result. The tests share the helper's state, so their order matters.
 */
#include "codec/decoder/codec_helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> gRelease{false};

int32_t SlowTriple(int32_t x) {
  while (!gRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 3 * x;
}

int32_t Negate(int32_t x) { return -x; }

TEST(CodecHelperThread, WaitWithoutAHelperReturnsZeroAtOnce) {
  // Must run first in this program: no helper has been started yet.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitCodecHelperThread(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(CodecHelperThread, WaitReturnsTheFunctionsResult) {
  // Holds SlowTriple in its loop until the releaser fires about 20 ms later, so the wait has to
  // block for the result, 3 * 14 = 42.
  gRelease = false;
  ASSERT_EQ(StartCodecHelperThread(&SlowTriple, 14), 1);
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gRelease = true;
  });
  EXPECT_EQ(WaitCodecHelperThread(), 42);
  releaser.join();
  EXPECT_EQ(WaitCodecHelperThread(), 42) << "waiting again returns the kept result";
  ASSERT_EQ(StartCodecHelperThread(&Negate, 5), 1);
  EXPECT_EQ(WaitCodecHelperThread(), -5);
  // A null function is refused with 0 and leaves the last result, -5, in place.
  EXPECT_EQ(StartCodecHelperThread(nullptr, 1), 0);
  EXPECT_EQ(WaitCodecHelperThread(), -5);
}

}  // namespace
