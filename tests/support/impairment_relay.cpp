/*
 * Two UDP relays that stand between a sender and a target and impair the traffic on the way. In
 * both, Start opens the sockets and launches one thread, whose poll loop decides the fate of each
 * arriving datagram, queues the survivors by release time and sends them when due; Stop wakes that
 * thread through an eventfd and joins it. ImpairmentRelay treats all traffic as one stream, while
 * PerSourceRelay keeps separate settings, random numbers and a socket for each source address. The
 * counts are shared with the caller under countsLock_.
 */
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
// Keeps fractions, because a datagram may occupy the link for less than a millisecond and whole
// numbers would lose that time.
double NowMsPrecise() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A link of a fixed rate with a queue in front of it: each datagram leaves when the link has sent
// the ones before it; one that would wait longer than the queue holds is dropped.
struct Bottleneck {
  double freeAtMs = 0;  // when the link has sent everything admitted so far
  // The time (ms) the datagram has left the link, or a negative value when it is dropped.
  double Admit(size_t bytes, uint32_t rateKbps, uint32_t queueMs) {
    const double now = NowMsPrecise();
    const double start = std::max(now, freeAtMs);
    // The queue is measured in waiting time, not bytes. A dropped datagram leaves freeAtMs as it
    // was, so it takes no link time.
    if (start - now > queueMs) return -1;
    // Bits divided by kbit/s give milliseconds: 972 bytes plus 28 make 8000 bits, which take 1 ms
    // at 8000 kbit/s. The rate must not be 0; callers ask only when it is above 0.
    freeAtMs = start + static_cast<double>(bytes + 28) * 8.0 / rateKbps;
    return freeAtMs;
  }
};
}  // namespace

bool ImpairmentRelay::Start(const ImpairmentConfig& config, uint16_t targetPort, const char* targetAddr) {
  // Ends an earlier run first, so its thread no longer reads config_ when it is replaced.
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
  // Port 0 lets the system choose. The address still holds port 0 at the second bind, so each
  // socket gets a port of its own, and getsockname then tells which one senders must use.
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
  // Connecting lets the loop use plain send, and makes the system pass on only datagrams that come
  // from the target.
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
    // An eventfd takes writes of exactly eight bytes. The join must come before the closing below,
    // as the thread still polls these descriptors.
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  // Setting each descriptor to -1 makes a second Stop harmless and lets Start call it after a
  // partial failure.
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

  Bottleneck link;
  // Under countsLock_.
  auto release = [&](std::vector<uint8_t> d) {
    uint64_t delay = config_.delayMs;
    // The draw is below 1, so a jitterMs of 5 adds 0 to 5 whole milliseconds. Datagrams with
    // different jitter can overtake one another.
    if (config_.jitterMs) delay += static_cast<uint64_t>(unit(rng) * (config_.jitterMs + 1));
    uint64_t at = NowMs();
    if (config_.rateKbps > 0) {
      const double left = link.Admit(d.size(), config_.rateKbps, config_.queueMs);
      if (left < 0) {
        counts_.dropped++;
        counts_.overflowed++;
        return;
      }
      // The delay is added to the time the datagram leaves the link, so waiting in the queue and
      // the configured delay add up.
      at = static_cast<uint64_t>(left);
    }
    // Entries with the same release time keep their order of insertion, so equal delays do not
    // reorder datagrams.
    due.emplace(at + delay, std::move(d));
  };

  for (;;) {
    // With nothing queued or held the loop sleeps until a socket or the eventfd is ready.
    int timeout = -1;
    {
      uint64_t now = NowMs();
      uint64_t next = UINT64_MAX;
      if (!due.empty()) next = due.begin()->first;
      // The time limit of a held datagram also wakes the loop, so one with no successor does not
      // stay behind.
      if (held) next = std::min(next, heldAt + 20);
      if (next != UINT64_MAX) timeout = next <= now ? 0 : static_cast<int>(next - now);
    }
    pollfd p[3] = {{inFd_, POLLIN, 0}, {outFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(p, 3, timeout) < 0) continue;
    // Datagrams still queued at this point are discarded with the thread's local state.
    if (p[2].revents) break;
    if (p[0].revents & POLLIN) {
      socklen_t len = sizeof sender;
      // Overwrites the previous sender, so replies go to whoever sent last.
      ssize_t n = recvfrom(inFd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &len);
      if (n >= 0) {
        haveSender = true;
        std::vector<uint8_t> d(buf.begin(), buf.begin() + n);
        // Held while the filter runs, so a dropFilter must not call Counts() on this relay: it
        // would wait for its own lock.
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_.received++;
        uint64_t i = index++;
        bool drop = config_.dropFilter && config_.dropFilter(d.data(), d.size(), i);
        // Draw every random number whatever the filter says, so a filter does not shift the sequence.
        double rDrop = unit(rng), rDup = unit(rng), rReorder = unit(rng), rBurst = unit(rng);
        // UINT64_MAX means no loss so far and is left alone, as adding one would wrap it to 0.
        // After a loss this counts datagrams, so with a minGap of 10 the next random loss can
        // start at the tenth datagram after the start of the last one.
        if (sinceLoss != UINT64_MAX) sinceLoss++;
        if (burstLeft > 0) {
          burstLeft--;
          drop = true;
        } else if (rDrop < config_.dropRate && (sinceLoss == UINT64_MAX || sinceLoss >= config_.minGap)) {
          // With burstMax 4 and a draw of 0.6 the burst is 1 + 2 = 3 datagrams: this one and
          // burstLeft = 2 more. A burstMax of 0 counts as 1.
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
            // Copied, not moved, because a duplicate of the same datagram may still go out at once
            // on the next lines.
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
      // Replies pass back without delay or loss. Those that arrive before any sender is known are
      // read and discarded.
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
      // The reference d points into the queue, so the entry is erased only after sending. A failed
      // send is not counted as forwarded and not tried again.
      if (send(outFd_, d.data(), d.size(), MSG_NOSIGNAL) >= 0) {
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_.forwarded++;
      }
      due.erase(due.begin());
    }
  }
}

}  // namespace qmtest

namespace qmtest {

// The state of one source address, created at its first datagram and used only by the relay's
// thread.
struct PerSourceRelay::Mapping {
  ImpairmentConfig config;
  std::mt19937 rng;
  Bottleneck link;
  int fd = -1;  // bound to the source's address, connected to the target
  // Updated with every datagram, so replies follow a source that changes its port.
  sockaddr_in source{};
  uint32_t burstLeft = 0;
  uint64_t sinceLoss = UINT64_MAX;
  uint64_t index = 0;
};

void PerSourceRelay::SetSource(const char* sourceAddr, const ImpairmentConfig& config) {
  in_addr a{};
  inet_pton(AF_INET, sourceAddr, &a);
  // The key is the address in network byte order, as recvfrom delivers it. Call this before Start:
  // the thread reads configs_ without a lock and copies a source's settings at its first datagram.
  configs_[a.s_addr] = config;
}

bool PerSourceRelay::Start(uint16_t targetPort, const char* targetAddr) {
  Stop();
  inFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target_.sin_family = AF_INET;
  target_.sin_port = htons(targetPort);
  if (inFd_ < 0 || wakeFd_ < 0 || bind(inFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      inet_pton(AF_INET, targetAddr, &target_.sin_addr) != 1) {
    Stop();
    return false;
  }
  int big = 4 << 20;
  setsockopt(inFd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  socklen_t len = sizeof a;
  getsockname(inFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Zero point of the blackhole times in the settings; set before the thread that reads it exists.
  startMs_ = static_cast<int64_t>(NowMs());
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PerSourceRelay::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  for (int* fd : {&inFd_, &wakeFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PerSourceRelay::Cut(int64_t forMs) {
  const int64_t now = static_cast<int64_t>(NowMs());
  // The end is stored before the start, so a thread that sees the new start also sees the new end.
  // Cut(0) ends a cut in progress.
  cutUntilMs_ = now + forMs;
  cutFromMs_ = now;
}

ImpairmentCounts PerSourceRelay::Counts(const char* sourceAddr) const {
  in_addr a{};
  inet_pton(AF_INET, sourceAddr, &a);
  std::lock_guard<std::mutex> lk(countsLock_);
  auto it = counts_.find(a.s_addr);
  // A source that has sent nothing yields zero counts.
  return it == counts_.end() ? ImpairmentCounts{} : it->second;
}

void PerSourceRelay::Run() {
  std::map<uint32_t, Mapping> maps;
  // Release time -> datagram: forward ones leave on their mapping's connected socket (fd), returning
  // ones on the relay's own socket to the source (key, the mapping's address).
  struct Due {
    int fd;
    uint32_t key;
    bool back;
    std::vector<uint8_t> data;
  };
  std::multimap<uint64_t, Due> due;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<uint8_t> buf(65536);

  auto mappingOf = [&](const sockaddr_in& from) -> Mapping* {
    auto it = maps.find(from.sin_addr.s_addr);
    if (it != maps.end()) return &it->second;
    Mapping m;
    auto c = configs_.find(from.sin_addr.s_addr);
    // A source without settings of its own gets the defaults of ImpairmentConfig.
    if (c != configs_.end()) m.config = c->second;
    // A generator per source keeps the traffic of one source from changing the losses of another.
    m.rng.seed(m.config.seed);
    m.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = from.sin_addr;
    int big = 4 << 20;
    setsockopt(m.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (m.fd < 0 || bind(m.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(m.fd, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
      if (m.fd >= 0) close(m.fd);
      return nullptr;
    }
    return &maps.emplace(from.sin_addr.s_addr, std::move(m)).first->second;
  };
  auto blackholed = [&](const Mapping& m) {
    const int64_t now = static_cast<int64_t>(NowMs());
    if (now >= cutFromMs_.load() && now < cutUntilMs_.load()) return true;
    const int64_t t = now - startMs_;
    // From 2000 for 500 covers 2000 to 2499 ms after Start. A negative start turns the blackhole
    // off, and a negative length makes it last.
    return m.config.blackholeFromMs >= 0 && t >= m.config.blackholeFromMs &&
           (m.config.blackholeForMs < 0 || t < m.config.blackholeFromMs + m.config.blackholeForMs);
  };

  for (;;) {
    int timeout = -1;
    if (!due.empty()) {
      const uint64_t now = NowMs();
      timeout = due.begin()->first <= now ? 0 : static_cast<int>(due.begin()->first - now);
    }
    // Rebuilt on each pass because mappings are added as sources appear. Entry 2 + k belongs to
    // keys[k]; a mapping made during this pass is polled from the next one on.
    std::vector<pollfd> p = {{inFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    std::vector<uint32_t> keys;
    for (auto& [key, m] : maps) {
      p.push_back({m.fd, POLLIN, 0});
      keys.push_back(key);
    }
    if (poll(p.data(), p.size(), timeout) < 0) continue;
    if (p[1].revents) break;
    if (p[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(inFd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      Mapping* m = n >= 0 ? mappingOf(from) : nullptr;
      if (m) {
        m->source = from;
        // All three are drawn even if unused, so the outcome for one datagram does not shift the
        // numbers of the next.
        const double rDrop = unit(m->rng), rBurst = unit(m->rng), rJitter = unit(m->rng);
        const uint64_t i = m->index++;
        // The filter sees every datagram (it may record them), blackholed ones included.
        bool drop = m->config.dropFilter && m->config.dropFilter(buf.data(), static_cast<size_t>(n), i);
        drop = blackholed(*m) || drop;
        if (m->sinceLoss != UINT64_MAX) m->sinceLoss++;
        if (m->burstLeft > 0) {
          m->burstLeft--;
          drop = true;
        } else if (rDrop < m->config.dropRate && (m->sinceLoss == UINT64_MAX || m->sinceLoss >= m->config.minGap)) {
          const uint32_t most = std::max<uint32_t>(m->config.burstMax, 1);
          m->burstLeft = std::min(1 + static_cast<uint32_t>(rBurst * most), most) - 1;
          m->sinceLoss = 0;
          drop = true;
        }
        std::lock_guard<std::mutex> lk(countsLock_);
        ImpairmentCounts& c = counts_[from.sin_addr.s_addr];
        c.received++;
        c.receivedBytes += static_cast<uint64_t>(n);
        uint64_t at = NowMs();
        // Datagrams already lost do not occupy the link.
        if (!drop && m->config.rateKbps > 0) {
          const double left = m->link.Admit(static_cast<size_t>(n), m->config.rateKbps, m->config.queueMs);
          if (left < 0) {
            drop = true;
            c.overflowed++;
          } else {
            at = static_cast<uint64_t>(left);
          }
        }
        if (drop) {
          c.dropped++;
        } else {
          uint64_t delay = m->config.delayMs;
          if (m->config.jitterMs) delay += static_cast<uint64_t>(rJitter * (m->config.jitterMs + 1));
          due.emplace(at + delay,
                      Due{m->fd, from.sin_addr.s_addr, false, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
        }
      }
    }
    for (size_t k = 0; k < keys.size(); k++) {
      if (!(p[2 + k].revents & POLLIN)) continue;
      Mapping& m = maps[keys[k]];
      const ssize_t n = recv(m.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) continue;
      // Losses on the way back are independent of one another; bursts and minGap apply only to the
      // forward direction. Both directions add to the same dropped count.
      const bool drop = blackholed(m) || unit(m.rng) < m.config.returnDropRate;
      std::lock_guard<std::mutex> lk(countsLock_);
      counts_[keys[k]].returnBytes += static_cast<uint64_t>(n);
      if (drop) {
        counts_[keys[k]].dropped++;
        continue;
      }
      if (m.config.returnDelayMs > 0) {
        due.emplace(NowMs() + m.config.returnDelayMs,
                    Due{inFd_, keys[k], true, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
        continue;
      }
      sendto(inFd_, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m.source),
             sizeof m.source);
      counts_[keys[k]].returned++;
    }
    const uint64_t now = NowMs();
    while (!due.empty() && due.begin()->first <= now) {
      Due& d = due.begin()->second;
      if (d.back) {
        // The address is looked up at sending time, so a delayed reply goes to the port the source
        // used last.
        const sockaddr_in to = maps[d.key].source;
        if (sendto(d.fd, d.data.data(), d.data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) >= 0) {
          std::lock_guard<std::mutex> lk(countsLock_);
          counts_[d.key].returned++;
        }
      } else if (send(d.fd, d.data.data(), d.data.size(), MSG_NOSIGNAL) >= 0) {
        std::lock_guard<std::mutex> lk(countsLock_);
        counts_[d.key].forwarded++;
      }
      due.erase(due.begin());
    }
  }
  // Mapping does not close its socket itself, so this is done once the loop has ended and nothing
  // queued can use it.
  for (auto& [key, m] : maps) close(m.fd);
}

}  // namespace qmtest
