// An MPUDP figure that others read: the bandwidth negotiation and the web commands (the smoothed
// latency). The MPUDP transport owns and sets it. (The acknowledgement time-out the stream description
// carries is the session's: STREAM_INFO::ackTimeoutMs.)
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gMpudpLatency;     // smoothed latency estimate in ms
