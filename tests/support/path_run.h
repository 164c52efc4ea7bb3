// The qmencoder program streaming through an impaired path: in a network namespace of its own with one
// interface address besides loopback, everything it sends to its decoder passes a per-source relay
// (tests/support/impairment_relay.h) that loses datagrams both ways (at random or in bursts), caps the
// rate behind a queue, or cuts the path for a while at a chosen second. The decoder is MPUDP's test
// decoder, or over UDP a receiver that asks for every missing packet again (a resend request every
// 110 ms) until the latency has passed since it found the gap, as a decoder with "Enable IP Monitor" on
// does. What arrived is summed up per second of the run, from the first picture's arrival.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

struct PathConditions {
  std::string name;
  bool mpudp = true;        // else UDP with the decoder's resend requests ("Enable IP Monitor" 1)
  double loss = 0.0;        // share of the datagrams lost, both ways
  uint32_t burstMax = 1;    // 1: each loss one datagram; more: 1..burstMax in a row (the share stays `loss`)
  uint32_t capKbps = 0;     // a bottleneck of this rate (kbit/s of 1000 bits) behind a 100-ms queue; 0: none
  int outageAtS = -1;       // the path passes nothing either way from this second of the run ...
  int outageForMs = 0;      // ... for this long
  int latencyMs = 3000;     // the program's latency setting ("BufferSuze")
  int targetKbps = 4000;    // the program's "TargetBitrate"
  uint32_t seed = 1;        // the relay's losses
};

// One packet of the stream as the decoder first got it.
struct PathArrival {
  int64_t index;       // sequence number, unwrapped
  uint32_t timestamp;  // the encoder's clock, ms
  uint8_t type;
  size_t bytes;        // the stream packet, header included
  int64_t atMs;        // arrival, ms of the decoder's clock
};

struct PathRunFigures {
  std::vector<double> videoKbps;  // picture bytes arrived in each second of the run, kbit/s of 1024 bits
  std::vector<PathArrival> arrivals;  // in order of arrival
  // Sequence numbers from the first that arrived to the last that arrived a latency and a second before
  // the last arrival (what was lost later had no time for its resends before the stop); of them, those
  // that arrived, and those that arrived within the latency of the quickest packet.
  int64_t expected = 0;
  int64_t delivered = 0;
  int64_t inTime = 0;
  int64_t worstExtraMs = 0;    // the most a packet arriving after the run's fifth second was later than the quickest
  int64_t p99ExtraMs = 0;      // ... its 99th percentile
  std::string rateLog;         // the program log's lines on the bandwidth, openings and drops
  std::string log;             // the whole program log
  int64_t outageEndMs = -1;    // when the path came back, ms of the run (-1: no outage)
  bool namespaceMade = false;  // the run got its network namespace and interface
};

// Runs the program at `programPath` with fresh settings (in the current QM_DATA_DIR) on the path for
// `seconds` after its first coded picture. The namespace's interface has `encoderAddress` (a /32 on a
// veth pair). False, with the reason, when the namespace, the relay, the decoder or the program cannot
// be set up; the figures are then empty.
bool RunProgramOnPath(const PathConditions& conditions, int seconds, const std::string& programPath,
                      const std::string& encoderAddress, PathRunFigures* out, std::string* why);

// The mean of the per-second rates from second `from` up to (not including) `to`; the last second,
// cut short by the stop, is left out.
double MeanKbps(const PathRunFigures& f, size_t from, size_t to);

}  // namespace qmtest
