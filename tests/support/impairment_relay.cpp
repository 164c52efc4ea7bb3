#include "tests/support/impairment_relay.h"
#include "tests/support/socket_buffers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace qmtest {

namespace {
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace

bool ImpairmentRelay::Start(const ImpairmentConfig& config, uint16_t targetPort, const char* targetAddr) {
  Stop();
  config_ = config;
  counts_ = {};
  inFd_ = socket(AF_INET, SOCK_DGRAM, 0);
  outFd_ = socket(AF_INET, SOCK_DGRAM, 0);
  wakeFd_ = eventfd(0, 0);
  if (inFd_ < 0 || outFd_ < 0 || wakeFd_ < 0) {
    Stop();
    return false;
  }
  SetLargeReceiveBuffer(inFd_, 32 << 20);
  SetLargeReceiveBuffer(outFd_, 32 << 20);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(inFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      bind(outFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Stop();
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(inFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  sockaddr_in t{};
  t.sin_family = AF_INET;
  t.sin_port = htons(targetPort);
  if (inet_pton(AF_INET, targetAddr, &t.sin_addr) != 1 ||
      connect(outFd_, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ImpairmentRelay::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  for (int* fd : {&inFd_, &outFd_, &wakeFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

ImpairmentCounts ImpairmentRelay::Counts() const {
  std::lock_guard<std::mutex> lk(countsLock_);
  return counts_;
}

void ImpairmentRelay::Run() {
  std::mt19937 rng(config_.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::multimap<uint64_t, std::vector<uint8_t>> due;  // release time -> datagram, in arrival order
  std::optional<std::vector<uint8_t>> held;           // a datagram held back for reordering
  uint64_t heldAt = 0;                                 // a held datagram goes out after 20 ms at most
  sockaddr_in sender{};
  bool haveSender = false;
  uint64_t index = 0;
  uint32_t burstLeft = 0;         // datagrams still to drop of the current loss
  uint64_t sinceLoss = UINT64_MAX;  // datagrams since the current loss started
  std::vector<uint8_t> buf(65536);

  auto release = [&](std::vector<uint8_t> d) {
    uint64_t delay = config_.delayMs;
    if (config_.jitterMs) delay += static_cast<uint64_t>(unit(rng) * (config_.jitterMs + 1));
    due.emplace(NowMs() + delay, std::move(d));
  };

  for (;;) {
    int timeout = -1;
    {
      uint64_t now = NowMs();
      uint64_t next = UINT64_MAX;
      if (!due.empty()) next = due.begin()->first;
      if (held) next = std::min(next, heldAt + 20);
      if (next != UINT64_MAX) timeout = next <= now ? 0 : static_cast<int>(next - now);
    }
    pollfd p[3] = {{inFd_, POLLIN, 0}, {outFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(p, 3, timeout) < 0) continue;
    if (p[2].revents) break;
    if (p[0].revents & POLLIN) {
      socklen_t len = sizeof sender;
      ssize_t n = recvfrom(inFd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &len);
      if (n >= 0) {
        haveSender = true;
        std::vector<uint8_t> d(buf.begin(), buf.begin() + n);
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_.received++;
        uint64_t i = index++;
        bool drop = config_.dropFilter && config_.dropFilter(d.data(), d.size(), i);
        // Draw every random number whatever the filter says, so a filter does not shift the sequence.
        double rDrop = unit(rng), rDup = unit(rng), rReorder = unit(rng), rBurst = unit(rng);
        if (sinceLoss != UINT64_MAX) sinceLoss++;
        if (burstLeft > 0) {
          burstLeft--;
          drop = true;
        } else if (rDrop < config_.dropRate && (sinceLoss == UINT64_MAX || sinceLoss >= config_.minGap)) {
          uint32_t burst = 1 + static_cast<uint32_t>(rBurst * std::max<uint32_t>(config_.burstMax, 1));
          burstLeft = std::min(burst, std::max<uint32_t>(config_.burstMax, 1)) - 1;
          sinceLoss = 0;
          drop = true;
        }
        if (drop) {
          counts_.dropped++;
        } else {
          bool dup = rDup < config_.duplicateRate;
          if (held) {
            // The held datagram goes out after this one.
            release(d);
            if (dup) release(d);
            release(std::move(*held));
            held.reset();
          } else if (rReorder < config_.reorderRate) {
            counts_.reordered++;
            held = d;
            heldAt = NowMs();
            if (dup) release(d);
          } else {
            release(d);
            if (dup) release(d);
          }
          if (dup) counts_.duplicated++;
        }
      }
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = recv(outFd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n >= 0 && haveSender) {
        sendto(inFd_, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sender),
               sizeof sender);
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_.returned++;
      }
    }
    uint64_t now = NowMs();
    if (held && now >= heldAt + 20) {
      release(std::move(*held));
      held.reset();
    }
    while (!due.empty() && due.begin()->first <= now) {
      auto& d = due.begin()->second;
      if (send(outFd_, d.data(), d.size(), MSG_NOSIGNAL) >= 0) {
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_.forwarded++;
      }
      due.erase(due.begin());
    }
  }
}

}  // namespace qmtest
