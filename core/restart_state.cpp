/*
 * Defines the encoder's restart words, which start at 0: nothing wanted, requested or running.
 */
#include "core/restart_state.h"

std::atomic<int32_t> gRestartPending{0};
std::atomic<int32_t> gRestartRequest{0};
std::atomic<int32_t> gRestartInProgress{0};
