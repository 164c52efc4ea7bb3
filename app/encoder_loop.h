// The steps of the main window's timer that the program runs on its own loop, and its status line.
#pragma once

#include <cstddef>
#include <cstdint>

// Restarts the encoder when one was requested, or when one is pending and 7000 ms have passed since
// the last restart. Returns 1 when it restarted.
int EncoderTimerTick(uint32_t nowMs);

// One line of figures since the previous line: pictures coded and dropped, kbit/s sent.
class EncoderStatus {
 public:
  void Line(char* out, size_t size);

 private:
  double coded_ = 0;
  int64_t dropped_ = 0;
};
