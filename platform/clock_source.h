// The types of the clock sources the platform reads (monotonic and real nanoseconds), so that a
// replacement source can be named without the rest of the synchronisation layer.
#pragma once

#include <cstdint>

namespace platform {

using ClockFn = uint64_t (*)();
using RealClockFn = int64_t (*)();

}  // namespace platform
