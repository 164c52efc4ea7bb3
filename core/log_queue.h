// The log console's queue: a 1024-byte text buffer of the log texts not yet printed. A text that does
// not fit beside the queued ones replaces them all (the older texts are lost). The queue takes no lock:
// its owner guards it.
#pragma once

#include <cstddef>

class LogQueue {
 public:
  static constexpr size_t kSize = 1024;

  // Appends the text when length + text length + 1 < kSize, else replaces the content with the text
  // (cut to kSize - 1 characters).
  void Append(const char* text);
  // Moves the queued text into out (at most size - 1 characters and a NUL) and empties the queue.
  // Returns the number of characters moved.
  size_t TakeAll(char* out, size_t size);
  size_t Length() const { return length_; }
  const char* Text() const { return text_; }

 private:
  char text_[kSize] = {};
  size_t length_ = 0;
};
