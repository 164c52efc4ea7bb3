/*
 * Plays the far end of a bandwidth test over UDP: one background thread receives datagrams, adds
 * them up in current_ and, when a request arrives, moves that record to tests_ and sends the
 * answer the mode calls for. Test code sets the mode and reads the records from its own thread, so
 * mutex_ guards the mode, rates, script and records. The mode is looked at when the request
 * arrives, not when its datagrams do, so it has to be set before the request.
 */
#include "tests/support/abn_test_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "tests/support/socket_buffers.h"

namespace {

constexpr uint16_t kEndpointPort = 2060;
constexpr size_t kRequestBytes = 80;

// Uses the wall clock because the kernel's receive stamps come from it too; ReceiveTimed falls
// back to this value, and a monotonic clock could not be compared with those stamps.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Receives one datagram with the kernel's arrival time (ms), so a slow endpoint thread on a loaded
// machine does not change the measured pacing.
ssize_t ReceiveTimed(int fd, unsigned char* buffer, size_t size, sockaddr_in* from, socklen_t* fromLen,
                     int64_t* arrivalMs) {
  iovec iov{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_name = from;
  msg.msg_namelen = *fromLen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(fd, &msg, 0);
  *fromLen = msg.msg_namelen;
  *arrivalMs = NowMs();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
      *arrivalMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
  }
  return n;
}

int BindUdp(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  qmtest::SetLargeReceiveBuffer(fd, 8 << 20);
  // Asked for before bind, so no datagram is queued without a stamp. The result is not checked:
  // without stamps ReceiveTimed keeps its NowMs value.
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string ReplyText(int kbps) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"" + std::to_string(kbps) + "\"/></body>";
}

}  // namespace

AbnTestEndpoint::AbnTestEndpoint(const char* address, const char* otherAddress) {
  fd_ = BindUdp(address, kEndpointPort);
  otherFd_ = BindUdp(otherAddress, 0);
  if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

AbnTestEndpoint::~AbnTestEndpoint() {
  // The thread is joined before the sockets close, so Run never polls a closed descriptor. It
  // looks at the flag again after at most one 20 ms poll when no traffic comes.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  if (otherFd_ >= 0) close(otherFd_);
}

void AbnTestEndpoint::SetFixed(int kbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = Mode::kFixed;
  fixedKbps_ = kbps;
}

void AbnTestEndpoint::SetMeasured(int maximumKbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = Mode::kMeasured;
  maximumKbps_ = maximumKbps;
}

void AbnTestEndpoint::SetScripted(std::vector<int> kbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = Mode::kScripted;
  script_ = std::move(kbps);
  scriptNext_ = 0;
}

// Keeps the rates and the script position: SetFixed(500) followed by SetMode(kOtherAddress) still
// answers 500.
void AbnTestEndpoint::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

std::vector<AbnTestEndpoint::TestRecord> AbnTestEndpoint::Tests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tests_;
}

int AbnTestEndpoint::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(tests_.size());
}

bool AbnTestEndpoint::WaitForRequests(int count, int timeoutMs) const {
  // The count runs from construction, so requests that came before the call satisfy it at once.
  // The wait releases the mutex, which Run needs to add a record.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<int>(tests_.size()) >= count; });
}

int AbnTestEndpoint::PendingDatagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.datagrams;
}

// Called under the lock.
std::string AbnTestEndpoint::Answer(const TestRecord& test) {
  switch (mode_) {
    case Mode::kFixed:
    case Mode::kOtherAddress:
      return ReplyText(fixedKbps_);
    case Mode::kMeasured: {
      // The bytes after the first datagram over the time from the first to the last, in kbit/s of
      // 1,024 bits.
      const int64_t first = test.datagrams > 0 ? test.bytes / test.datagrams : 0;
      // Ten datagrams of 1000 bytes over 72 ms: 9000 * 8000 / 72 / 1024 gives 976. The mean size
      // stands for the first datagram's, which is exact when all are equal. A pacing time of 0, as
      // after a single datagram, gives 0.
      int64_t kbps = test.pacingMs > 0 ? (test.bytes - first) * 8000 / test.pacingMs / 1024 : 0;
      if (maximumKbps_ > 0) kbps = std::min<int64_t>(kbps, maximumKbps_);
      return ReplyText(static_cast<int>(kbps));
    }
    case Mode::kScripted: {
      if (script_.empty()) return ReplyText(0);
      // The script {300, 500} answers 300, 500, 500 and so on, as the index is held at the last
      // entry.
      const int kbps = script_[std::min(scriptNext_, script_.size() - 1)];
      ++scriptNext_;
      return ReplyText(kbps);
    }
    case Mode::kBroken:
      return "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"900\"/><open></body>";
    case Mode::kSilent:
      break;
  }
  return {};
}

void AbnTestEndpoint::Run() {
  std::vector<unsigned char> buffer(65536);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    int64_t now = 0;
    const ssize_t n = ReceiveTimed(fd_, buffer.data(), buffer.size(), &from, &fromLen, &now);
    if (n <= 0) continue;
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Both marks are needed: any other datagram, even one of 80 bytes that starts differently,
      // counts as test traffic.
      const bool request = static_cast<size_t>(n) == kRequestBytes && buffer[0] == '<';
      if (!request) {
        const uint32_t start = n >= 8 ? ReadLe32(&buffer[4]) : 0;
        if (current_.datagrams == 0) {
          current_.startTime = start;
          firstArrivalMs_ = now;
        }
        // The length test comes first, so bytes left in the buffer by an earlier datagram are not
        // taken for a short one's head.
        if (n < 8 || ReadLe32(&buffer[0]) != 0 || start != current_.startTime) ++current_.badHeads;
        ++current_.datagrams;
        current_.bytes += n;
        current_.pacingMs = now - firstArrivalMs_;
        continue;
      }
      // Answered before current_ is reset, as kMeasured computes from it. Record and answer are
      // handled under one lock, so a test that sees the request counted knows that sending was
      // already attempted.
      answer = Answer(current_);
      tests_.push_back(current_);
      current_ = TestRecord{};
      if (mode_ == Mode::kSilent) answer.clear();
      const int out = mode_ == Mode::kOtherAddress ? otherFd_ : fd_;
      if (!answer.empty() && out >= 0)
        sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);
    }
    changed_.notify_all();
  }
}
