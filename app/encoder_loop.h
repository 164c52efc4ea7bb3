// The program's status line.
#pragma once

#include <cstddef>
#include <cstdint>

// One line of figures since the previous line: pictures coded and dropped, kbit/s sent; then, after " | ",
// what the operator must know about the sources (core/source_condition.h), when there is anything.
class EncoderStatus {
 public:
  void Line(char* out, size_t size);

 private:
  double coded_ = 0;
  int64_t dropped_ = 0;
};
