// The MPUDP receiver (transport/mpudp_receiver.h, the one tools/mpudp_receive runs) behind the
// tests' impairments: per source address it can lose datagrams on arrival and acknowledgements on the
// way back (seeded), delay or withhold acknowledgements, and blackhole the source from a given time
// (for good or for a while); it records every datagram and the stream packets in the order they first
// arrived; on command it sends a reset request.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "transport/mpudp_receiver.h"

namespace qmtest {

// A datagram as the receiver saw it (arrival from the kernel's stamp, steady clock, from the start),
// and what the test's impairments made of it.
struct MpudpDatagramRecord : MpudpDatagram {
  bool lost = false;         // dropped on arrival (loss or blackhole)
  bool ackSent = false;      // an acknowledgement for it was sent (not withheld, not lost)
  int64_t ackTimeUs = -1;    // when that acknowledgement left
};

struct MpudpSourceConfig {
  uint32_t seed = 1;
  double lossRate = 0.0;       // datagrams lost on arrival
  double ackLossRate = 0.0;    // acknowledgements lost on the way back
  int ackDelayMs = 0;          // every acknowledgement leaves this much later
  bool withholdAcks = false;   // no acknowledgement at all (datagrams still reach the output)
  int64_t blackholeFromMs = -1;  // from this time on (ms from the start) nothing of it arrives ...
  int64_t blackholeForMs = -1;   // ... for this long (-1: for good)
  int loseFirst = 0;             // its first datagrams lost on arrival (a new path's first probes)
};

class MpudpTestDecoder {
 public:
  MpudpTestDecoder() = default;
  ~MpudpTestDecoder() { Stop(); }
  MpudpTestDecoder(const MpudpTestDecoder&) = delete;
  MpudpTestDecoder& operator=(const MpudpTestDecoder&) = delete;

  // Binds ip on an ephemeral port and starts. batchIds > 1 gathers up to that many ids (for at most
  // 5 ms) into one N-id acknowledgement per source.
  bool Start(const char* ip = "127.0.0.1", int batchIds = 1);
  void Stop() { rx_.Stop(); }
  uint16_t Port() const { return rx_.Port(); }

  // Settings for one source address (network order); sources without settings are unimpaired.
  void Configure(uint32_t sourceAddr, const MpudpSourceConfig& config);
  // A 5-byte reset request (byte 2 = 1) to a flow's socket.
  void SendReset(const sockaddr_in& to);

  int64_t NowMs() const;
  int64_t NowUs() const;  // the time base of the records: steady clock, from the decoder's start
  std::vector<MpudpDatagramRecord> Records() const;
  // The stream packets in the order they first arrived.
  std::vector<std::vector<uint8_t>> Output() const;
  // When each packet of Output() arrived (the same time base as NowUs()).
  std::vector<int64_t> OutputArrivalsUs() const;
  size_t OutputCount() const;
  uint64_t Duplicates() const;
  // Waits until pred holds over the records (checked at each arrival and every 10 ms).
  bool WaitFor(const std::function<bool(const std::vector<MpudpDatagramRecord>&)>& pred, int timeoutMs) const;
  bool WaitForOutput(size_t count, int timeoutMs) const;

 private:
  struct Source {
    MpudpSourceConfig config;
    std::mt19937 rng;
    bool configured = false;
    int arrived = 0;  // datagrams seen from it
  };
  MpudpVerdict Decide(const MpudpDatagram& d);

  MpudpReceiver rx_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<uint32_t, Source> sources_;
  std::vector<MpudpDatagramRecord> records_;
  std::vector<std::vector<uint8_t>> output_;
  std::vector<int64_t> outputUs_;
};

}  // namespace qmtest
