// Waiting for an event a test cannot be told of directly (a state another thread sets, a line in a
// log file, a packet on a socket): poll a predicate with a short sleep until it holds or a deadline
// passes. The deadline is generous, it only ends a hung test; the short poll lets the test go on as
// soon as the event has happened, so no test depends on the machine's speed. Where the code under
// test signals a condition variable, wait on that instead.
#pragma once

#include <chrono>
#include <thread>

namespace qmtest {

inline constexpr int kWaitUntilTimeoutMs = 10000;
inline constexpr std::chrono::milliseconds kWaitUntilPoll{2};

// Calls done() until it returns true or timeoutMs has passed, sleeping `poll` between calls; true
// when done() held. done() is called at least once, and once more after the sleep that passes the
// deadline, so an event that came during that last sleep still counts.
template <class Done>
bool WaitUntil(Done&& done, int timeoutMs = kWaitUntilTimeoutMs, std::chrono::milliseconds poll = kWaitUntilPoll) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qmtest
