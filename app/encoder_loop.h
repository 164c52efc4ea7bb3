// The program's status line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/wire_bytes.h"

// One line of figures since the previous line: pictures coded and dropped; the kbit/s that left the
// machine (what the transports wrote), followed by why nothing can leave when sending is off or no
// transport is open; packets waiting; then, after " | ", what the operator must know about the sources
// (core/source_condition.h), when there is anything.
class EncoderStatus {
 public:
  // The first line covers the time from startMs (the program clock, GetTimeMs).
  explicit EncoderStatus(uint32_t startMs) { sent_.Start(startMs); }
  // nowMs: the program clock (GetTimeMs) when the line is made.
  void Line(char* out, size_t size, uint32_t nowMs);

 private:
  double coded_ = 0;
  int64_t dropped_ = 0;
  WireRateMeter sent_{0};  // over the time since the previous line, however long
};
