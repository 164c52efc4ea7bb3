// An MPUDP figure that others read: the bandwidth negotiation and the web commands (the smoothed
// latency). The open MPUDP opening keeps it. (The acknowledgement time-out the stream description
// carries is the session's: STREAM_INFO::ackTimeoutMs.)
#pragma once

#include <atomic>
#include <cstdint>

// The smoothed latency estimate of the open MPUDP opening in ms; 0 while MPUDP is not open (or before
// its first sample). Any thread.
int32_t MpudpLatencyMs();
