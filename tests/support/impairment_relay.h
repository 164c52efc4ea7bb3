// A user-space UDP relay on loopback that impairs the datagrams passing through it: seeded drop,
// duplicate, reorder and delay. The sender sends to Port(); the relay forwards to the target. Datagrams
// that the target sends back to the relay go, unimpaired, to the address the last forward came from, so
// a back channel (resend requests) works through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <map>
#include <mutex>
#include <thread>

namespace qmtest {

struct ImpairmentConfig {
  uint32_t seed = 1;
  double dropRate = 0.0;       // probability that a loss starts at a forward datagram
  uint32_t burstMax = 1;       // a loss takes 1..burstMax consecutive datagrams (uniform)
  uint32_t minGap = 0;         // datagrams after a loss starts before the next may start
  double duplicateRate = 0.0;  // probability that it is sent twice
  double reorderRate = 0.0;    // probability that it is held back and sent after the next one
  uint32_t delayMs = 0;        // every forward datagram is delayed by this ...
  uint32_t jitterMs = 0;       // ... plus a uniform 0..jitterMs
  // A bottleneck before the delay: forward datagrams leave at most at rateKbps (kbit/s of 1000 bits,
  // each counted with 28 bytes of UDP and IP header) from a queue that holds queueMs of them; one
  // that would wait longer is dropped (counted in `overflowed`). 0: no limit.
  uint32_t rateKbps = 0;
  uint32_t queueMs = 100;
  // Optional: return true to drop this datagram (index counts forward datagrams from 0); applied
  // before the random decisions.
  std::function<bool(const uint8_t* data, size_t size, uint64_t index)> dropFilter;
  // Per-source relay only: the share of datagrams lost on the way back, the delay of every datagram
  // on the way back, the time (ms from the relay's start) from which nothing passes either way, and
  // for how long (-1: for good).
  double returnDropRate = 0.0;
  uint32_t returnDelayMs = 0;
  int64_t blackholeFromMs = -1;
  int64_t blackholeForMs = -1;
};

struct ImpairmentCounts {
  uint64_t received = 0;
  uint64_t forwarded = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t returned = 0;  // back-channel datagrams passed to the sender
  uint64_t overflowed = 0;  // dropped because the bottleneck's queue was full (also in `dropped`)
  // Per-source relay only: the bytes the source sent and the bytes the target sent back to it (lost
  // ones included), i.e. what the path carried both ways.
  uint64_t receivedBytes = 0;
  uint64_t returnBytes = 0;
};

class ImpairmentRelay {
 public:
  ImpairmentRelay() = default;
  ~ImpairmentRelay() { Stop(); }
  ImpairmentRelay(const ImpairmentRelay&) = delete;
  ImpairmentRelay& operator=(const ImpairmentRelay&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and starts relaying to targetAddr:targetPort.
  bool Start(const ImpairmentConfig& config, uint16_t targetPort, const char* targetAddr = "127.0.0.1");
  void Stop();
  uint16_t Port() const { return port_; }
  ImpairmentCounts Counts() const;

 private:
  void Run();

  ImpairmentConfig config_;
  int inFd_ = -1;    // receives from the sender, returns the back channel to it
  int outFd_ = -1;   // connected to the target
  int wakeFd_ = -1;  // eventfd that ends the loop
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex countsLock_;
  ImpairmentCounts counts_;
};

// A relay that keeps one mapping per source address: each source gets its own outbound socket (bound
// to the source's own address, so the target sees which path a datagram took) and its own seeded
// settings (drop with bursts, delay both ways, return-path drop, blackhole for good or for a while; no
// duplication or reordering). The
// target's answers to a mapping's socket go back to the source address and port that last used it.
class PerSourceRelay {
 public:
  PerSourceRelay() = default;
  ~PerSourceRelay() { Stop(); }
  PerSourceRelay(const PerSourceRelay&) = delete;
  PerSourceRelay& operator=(const PerSourceRelay&) = delete;

  // Settings of a source address (dotted); sources without settings pass unimpaired. Call before Start.
  void SetSource(const char* sourceAddr, const ImpairmentConfig& config);
  bool Start(uint16_t targetPort, const char* targetAddr = "127.0.0.1");
  void Stop();
  uint16_t Port() const { return port_; }
  ImpairmentCounts Counts(const char* sourceAddr) const;
  // Cuts every source's path both ways from now on for forMs (a link that goes down while the
  // stream runs, at a moment the caller picks).
  void Cut(int64_t forMs);

 private:
  struct Mapping;
  void Run();

  std::map<uint32_t, ImpairmentConfig> configs_;
  sockaddr_in target_{};
  int inFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  int64_t startMs_ = 0;
  std::atomic<int64_t> cutFromMs_{-1}, cutUntilMs_{-1};  // steady ms of a Cut
  std::thread thread_;
  mutable std::mutex countsLock_;
  std::map<uint32_t, ImpairmentCounts> counts_;
};

}  // namespace qmtest
