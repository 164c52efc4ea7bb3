// The three restart words of the encoder. The shell's timer, the encoder restart and the restart
// requesters set and clear them; lower layers only read them (IsRestarting).
#pragma once

#include <atomic>
#include <cstdint>

// A restart is wanted once 7 s have passed since the last one.
extern std::atomic<int32_t> gRestartPending;
// A restart is requested for the next timer tick: 0 none, 2 from the web command "restart", else 1.
extern std::atomic<int32_t> gRestartRequest;
// An encoder restart is running.
extern std::atomic<int32_t> gRestartInProgress;
