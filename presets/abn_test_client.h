// The bandwidth test client: paced UDP test traffic to the decoder's bandwidth-test endpoint, the
// bitrate request that asks the endpoint how fast it arrived, and the sequence of such tests that
// gives the measured bandwidth of the path.
#pragma once

#include <string>

#include <atomic>
#include <cstdint>

// Local port of every test socket and the endpoint's port.
inline constexpr uint16_t kABNClientPort = 2059;
inline constexpr uint16_t kABNEndpointPort = 2060;

// The test window in ABNTestClock milliseconds, set by each ABNRunTests.
extern std::atomic<int32_t> gABNStartTime;
extern std::atomic<int32_t> gABNEndTime;

// The test clock in milliseconds: the monotonic clock, so a window and the pacing keep their lengths.
// Take intervals as signed differences of the 32-bit values.
int32_t ABNTestClock();

// Updates the negotiation's time left from the window; with no time left gives it the stop command. 1
// when the running test must stop (no time left, a command to the negotiation, or the run's own stop
// flag set), else 0.
int ABNCheckTimeLeft(const std::atomic<int32_t>* stop = nullptr);

// Writes "brt = %d\n" to the standard output and returns the result.
int ABNFinishTest(int result);

// The test endpoint as the client uses it.
class CABNServer {
 public:
  // Resolves the host name to its first IPv4 address; when that fails, takes inet_addr of the text.
  void SetAddress(const char* host);
  uint32_t Address() const { return address_; }  // network byte order

  // One test: paces datagrams of `size` bytes at `target` kbit/s for `duration` ms, then asks for the
  // rate. The rate the endpoint reports (kbit/s, always positive), or -1. `stop` is the run's own stop
  // flag, checked beside the negotiation's command.
  int TestRate(int target, int size, int duration, const std::atomic<int32_t>* stop = nullptr);

 private:
  uint32_t address_ = 0;
};

// Runs tests against `host` starting at `maximum` kbit/s until `tests` succeeded, the window of
// setting "ABN_TIME" seconds ends, a command arrives or the failures end it. The mean of the successes
// times `scale`; -1 when the sequence failed; 0 when it stopped before any success.
int ABNRunTests(const char* host, int maximum, int tests, int size, int duration, double scale,
                const std::atomic<int32_t>* stop = nullptr);
// The last reply of the decoder that gave no rate (no rate in it, or one of 0 or less) since the start
// of the last ABNRunTests, with its control characters made spaces and cut to 80 characters; empty
// when every reply gave a rate or none came.
std::string ABNLastUnusableReply();

// ABNRunTests with 4 tests and a scale of 1.0.
int ABNTestBandwidth(const char* host, int maximum, int size, int duration,
                     const std::atomic<int32_t>* stop = nullptr);
