// The ceiling that what the path carried puts on the bitrate, for the automatic bandwidth control of a
// transport that hears from the decoder (MPUDP's acknowledgements, the resend requests of IP with the
// monitor on). The encoding thread samples the transport's counters (Net_Layer_PathCounters) about
// once a second. The transport falls behind the stream when, over that second, it gave up packets (too
// late for the latency, or a resend the rate leaves no room for), when the bytes it has still to make
// good (MPUDP's timed-out packets) grew beyond half a second of what was delivered, or when the share
// of packets lost at their first sending rose 3 points above the least share of the last 20 seconds
// (0 before the first second) and is 5 % or more: a path's own steady loss is made good by resends and is no reason to slow
// down, a share that grows with the rate is the path's limit. Then the bitrate is held at 90 % of what
// reached the decoder over that second (what MPUDP saw acknowledged; over IP what the decoder did not
// ask for again), the rest being room for the resends. Within 2 s of a fall behind only packets given
// up lower the ceiling again (a lower rate takes a moment to show); from 10 s after the last fall
// behind the hold is let go by 2 % a second, and it ends at the configured rate. Without such a
// transport there is no ceiling.
#pragma once

#include <cstdint>

#include "transport/net_layer.h"

class PathCeiling {
 public:
  // The ceiling in kbit/s (1024 bits) after a look at the counters at nowMs; 0 when there is none.
  int64_t Update(uint32_t nowMs, const NET_PATH_COUNTERS& counters, int32_t configuredKbps);
  int64_t ceiling() const { return ceilingKbps_; }
  // Why the last fall behind was seen ("" when none yet).
  const char* reason() const { return reason_; }

 private:
  static constexpr int kHistory = 20;  // seconds of first-sending loss shares kept
  bool sampled_ = false;
  uint32_t atMs_ = 0;
  NET_PATH_COUNTERS last_;
  int64_t ceilingKbps_ = 0;
  uint32_t behindAtMs_ = 0;
  double shares_[kHistory] = {};
  int shareCount_ = 0;
  int shareNext_ = 0;
  const char* reason_ = "";
};
