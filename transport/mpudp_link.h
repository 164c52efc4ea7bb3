// MPUDP figures that the stream-description record reads. The MPUDP transport owns and sets them.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gMpudpAckTimeout;  // acknowledgement time-out in ms
