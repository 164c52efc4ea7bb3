// The bandwidth test client. Every test opens and closes its own socket; only the window and the
// running result live on in the shared negotiation state.
#include "presets/abn_test_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "presets/abn_messages.h"

std::atomic<int32_t> gABNStartTime{0};
std::atomic<int32_t> gABNEndTime{0};

namespace {

constexpr int kReplyAttempts = 15;
constexpr int kReplyWaitMs = 1000;
constexpr size_t kMaxReply = 2047;
constexpr size_t kTestHead = 8;

// Closes the test socket on every way out of a test.
class TestSocket {
 public:
  TestSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~TestSocket() {
    if (fd_ >= 0) close(fd_);
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool StopRequested(const std::atomic<int32_t>* stop) {
  return gNegotiation.Command() != 0 || (stop != nullptr && stop->load() != 0);
}

int32_t Elapsed(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

void SleepOneMs() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

// The paced test datagram: 0, then the low 32 bits of the test's start time, little-endian; zero
// filler. It is never shorter than its 8-byte head.
std::vector<unsigned char> MakeTestDatagram(int size, uint32_t startSeconds) {
  std::vector<unsigned char> d(std::max(static_cast<size_t>(std::max(size, 0)), kTestHead), 0);
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<unsigned char>(startSeconds >> (8 * i));
  return d;
}

// The last reply of the endpoint that gave no rate (cut to 80 characters, control characters as
// blanks), for the report of a test that measured nothing; empty when none came.
std::mutex gUnusableReplyLock;
std::string gUnusableReply;

void SetUnusableReply(const char* reply) {
  std::string shown(reply, strnlen(reply, 80));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::lock_guard<std::mutex> lock(gUnusableReplyLock);
  gUnusableReply = shown;
}

// Waits up to one second for a datagram from the endpoint. Datagrams from other addresses are
// discarded and the wait goes on for the rest of that second. The received length (>= 0) when one
// came, -2 when the second passed (or the wait failed), -1 when the receive itself failed.
int WaitForReply(int fd, uint32_t endpoint, char* buffer) {
  const int32_t start = ABNTestClock();
  for (;;) {
    const int32_t left = kReplyWaitMs - Elapsed(ABNTestClock(), start);
    if (left <= 0) return -2;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, left);
    if (ready <= 0) return -2;
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = recvfrom(fd, buffer, kMaxReply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n > 0 && from.sin_addr.s_addr != endpoint) continue;
    if (n <= 0) return -1;
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
}

}  // namespace

int32_t ABNTestClock() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int ABNCheckTimeLeft(const std::atomic<int32_t>* stop) {
  const int32_t now = ABNTestClock();
  int32_t left = Elapsed(gABNEndTime.load(), now) / 1000;
  if (left < 0) left = 0;
  gNegotiation.SetTimeLeft(left);
  if (left == 0) {
    // A run that has been told to stop no longer owns the shared command.
    if (stop == nullptr || stop->load() == 0) gNegotiation.SetCommand(kNegotiationStop);
    return 1;
  }
  return StopRequested(stop) ? 1 : 0;
}

int ABNFinishTest(int result) {
  std::printf("brt = %d\n", result);
  std::fflush(stdout);
  return result;
}

void CABNServer::SetAddress(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (host != nullptr && getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    address_ = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return;
  }
  if (found != nullptr) freeaddrinfo(found);
  address_ = host != nullptr ? inet_addr(host) : INADDR_NONE;
}

int CABNServer::TestRate(int target, int size, int duration, const std::atomic<int32_t>* stop) {
  TestSocket sock;
  if (sock.fd() < 0) return -1;
  // Linux reports no connection resets on UDP receives, so there is nothing to switch off.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kABNClientPort);
  if (bind(sock.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    std::printf("ABN can't bind\n");
    std::fflush(stdout);
  }
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr.s_addr = address_;
  dest.sin_port = htons(kABNEndpointPort);
  const auto* to = reinterpret_cast<const sockaddr*>(&dest);

  const int32_t start = ABNTestClock();
  const uint32_t t0 = static_cast<uint32_t>(time(nullptr));
  const std::vector<unsigned char> datagram = MakeTestDatagram(size, t0);
  int64_t bytes = 0;
  bool sent = false;
  int32_t firstSend = 0;

  for (;;) {
    if (ABNCheckTimeLeft(stop) == 1) return -1;
    const int32_t now = ABNTestClock();
    int64_t rate = 0;
    // The rate so far; within the first millisecond it counts as one whole millisecond, or every
    // datagram sent before the clock moves would see a rate of 0 and go out at once as a burst.
    if (sent) rate = (bytes * 8000 / std::max<int64_t>(1, Elapsed(now, firstSend))) >> 10;
    if (rate > target) {
      SleepOneMs();
      continue;
    }
    sendto(sock.fd(), datagram.data(), datagram.size(), 0, to, sizeof(dest));
    const int32_t after = ABNTestClock();
    if (!sent) {
      sent = true;
      firstSend = after;
    } else {
      bytes += static_cast<int64_t>(datagram.size());
    }
    if (Elapsed(after, start) > duration) break;
  }

  std::vector<char> reply(kMaxReply + 1);
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    if (ABNCheckTimeLeft(stop) == 1) return -1;
    const std::string request = ABNBuildBitrateRequest();
    if (ABNCheckTimeLeft(stop) == 1) return -1;
    sendto(sock.fd(), request.data(), request.size(), 0, to, sizeof(dest));
    const int n = WaitForReply(sock.fd(), address_, reply.data());
    if (n == -2) continue;
    if (n < 0) return -1;
    std::printf("reply = %s\n", reply.data());
    // No reply, a reply that does not parse and a rate of 0 or less all fail the test: a negative
    // rate would otherwise make the next target negative.
    const int kbps = ABNParseReply(reply.data());
    if (kbps <= 0) {
      SetUnusableReply(reply.data());
      std::fflush(stdout);
      return -1;
    }
    std::printf("count = %d\n", attempt);
    std::fflush(stdout);
    return kbps;
  }
  return -1;
}

std::string ABNLastUnusableReply() {
  std::lock_guard<std::mutex> lock(gUnusableReplyLock);
  return gUnusableReply;
}

int ABNRunTests(const char* host, int maximum, int tests, int size, int duration, double scale,
                const std::atomic<int32_t>* stop) {
  SetUnusableReply("");
  CABNServer server;
  server.SetAddress(host);

  const int32_t start = ABNTestClock();
  const int32_t abnTime = ReadSettingInt("ABN_TIME", 60);
  gABNStartTime.store(start);
  gABNEndTime.store(static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(abnTime) * 1000u));
  gNegotiation.SetTimeLeft(abnTime);

  int64_t rate = maximum;
  int64_t budget = static_cast<int64_t>(abnTime) * 1000;
  int64_t sum = 0;
  int done = 0;
  int successes = 0;
  int failuresInRow = 0;
  bool haveFailureTime = false;
  uint32_t lastFailureTime = 0;
  int32_t last = start;
  auto mean = [&]() { return static_cast<int>(static_cast<double>(sum / successes) * scale); };

  if (tests <= 0) return ABNFinishTest(0);
  for (;;) {
    if (StopRequested(stop)) break;
    std::printf("ABN TIME LEFT %d Bitrate=%d test_duration=%d\n", gNegotiation.TimeLeft(), gNegotiation.Bitrate(),
                duration);
    std::fflush(stdout);
    const int32_t now = ABNTestClock();
    budget -= Elapsed(now, last);
    last = now;
    if (budget - duration < 0) return ABNFinishTest(successes > 0 ? mean() : -1);

    const int r = server.TestRate(static_cast<int>(rate), size, duration, stop);
    std::printf("brate1 = %d failed_count=%d\n", r, failuresInRow);
    std::fflush(stdout);
    if (r <= 0) {
      ++failuresInRow;
      const uint32_t tick = GetTimeMs();
      if (!haveFailureTime) {
        haveFailureTime = true;
        lastFailureTime = tick;
      }
      // A success does not reset the last failure time: a failure more than 10 s after the previous
      // one ends the sequence.
      if (failuresInRow > 10 || tick - lastFailureTime > 10000u) return ABNFinishTest(-1);
      lastFailureTime = tick;
    } else {
      sum += r;
      rate = std::min<int64_t>(2 * static_cast<int64_t>(r), maximum);
      ++done;
      ++successes;
      failuresInRow = 0;
    }
    if (done >= tests) return ABNFinishTest(mean());
    if (successes > 0) gNegotiation.SetBitrate(mean());
  }
  return ABNFinishTest(successes > 0 ? mean() : 0);
}

int ABNTestBandwidth(const char* host, int maximum, int size, int duration, const std::atomic<int32_t>* stop) {
  return ABNRunTests(host, maximum, 4, size, duration, 1.0, stop);
}
