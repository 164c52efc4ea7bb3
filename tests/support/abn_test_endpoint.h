// A bandwidth-test endpoint on a loopback address, UDP port 2060: it counts the test datagrams and
// bytes of each test, checks their 8-byte head, and answers each 80-byte bitrate request as its mode
// says. A test ends at the request that follows its datagrams.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AbnTestEndpoint {
 public:
  enum class Mode {
    kFixed,         // answers the fixed rate
    kMeasured,      // answers the bytes after the first datagram over the pacing time, capped by a maximum
    kScripted,      // answers the scripted rates in turn, then the last one
    kSilent,        // never answers
    kOtherAddress,  // answers the fixed rate, but from another loopback address
    kBroken,        // answers a text that is no reply
  };

  struct TestRecord {
    int datagrams = 0;        // test datagrams received, the first included
    int64_t bytes = 0;        // their bytes, the first included
    int badHeads = 0;         // datagrams whose head is not 0 and one start time
    uint32_t startTime = 0;   // the start time in the first datagram's head
    int64_t pacingMs = 0;     // first to last datagram's arrival
  };

  // Binds address:2060 (and, for kOtherAddress, a socket on `otherAddress`) and starts answering.
  explicit AbnTestEndpoint(const char* address = "127.0.0.1", const char* otherAddress = "127.0.0.2");
  ~AbnTestEndpoint();
  AbnTestEndpoint(const AbnTestEndpoint&) = delete;
  AbnTestEndpoint& operator=(const AbnTestEndpoint&) = delete;

  bool Ok() const { return fd_ >= 0; }
  void SetFixed(int kbps);
  void SetMeasured(int maximumKbps);
  void SetScripted(std::vector<int> kbps);
  void SetMode(Mode mode);

  // One record per request answered or not; the datagrams of a test still running are not included.
  std::vector<TestRecord> Tests() const;
  int Requests() const;
  // Waits until `count` requests have come, at most `timeoutMs`; true when they did.
  bool WaitForRequests(int count, int timeoutMs) const;
  // Test datagrams received since the last request.
  int PendingDatagrams() const;

 private:
  void Run();
  std::string Answer(const TestRecord& test);

  int fd_ = -1;
  int otherFd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::kFixed;
  int fixedKbps_ = 0;
  int maximumKbps_ = 0;
  std::vector<int> script_;
  size_t scriptNext_ = 0;
  TestRecord current_;
  int64_t firstArrivalMs_ = 0;
  std::vector<TestRecord> tests_;
  std::thread thread_;
};
