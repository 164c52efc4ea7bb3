// Bandwidth-negotiation state. The presets and bandwidth negotiation own and set these. The transport
// reads gABNState and the pass's limits (gABNMaxDelay, gABNMinBitrate, gABNTimeLeft, for the stream
// description); the others are the negotiation's, read by the shell, the front panel and the command
// port, and kept beside them. They outlive the net layer's openings: a negotiation restarts the
// encoder between its passes and drives those restarts from this state.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gABNState;       // 0 while no negotiation runs
extern std::atomic<int32_t> gABNMaxDelay;    // latency limit of the current pass, ms
extern std::atomic<int32_t> gABNMinBitrate;  // minimum bit rate of the current pass
extern std::atomic<int32_t> gABNTimeLeft;    // seconds left
extern std::atomic<int32_t> gABNCommand;     // nonzero: a command to the running negotiation
extern std::atomic<int32_t> gABNBitrate;     // the negotiation's running result, kbit/s
extern std::atomic<int32_t> gABNLatency;     // the latency the negotiation last measured, ms
