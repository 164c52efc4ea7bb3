/*
 * Packs texts end to end in a fixed buffer until one call takes them all.
 */
#include "core/log_queue.h"

#include <cstring>

void LogQueue::Append(const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  // With 1000 characters queued, 22 more fit; 23 reach 1024 and replace them.
  if (length_ + n + 1 >= kSize) {
    length_ = 0;
    if (n > kSize - 1) n = kSize - 1;
  }
  memcpy(text_ + length_, text, n);
  length_ += n;
  text_[length_] = '\0';
}

size_t LogQueue::TakeAll(char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = length_ < size - 1 ? length_ : size - 1;
  memcpy(out, text_, n);
  out[n] = '\0';
  length_ = 0;
  text_[0] = '\0';
  return n;
}
