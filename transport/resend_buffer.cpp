// The resend queue's storage: a fixed block of entries linked oldest first.
#include "transport/resend_buffer.h"

#include <cstring>
#include <new>

// Copies packets into fixed slots that Push links at the tail and Pop frees from the head; nothing
// here locks, so callers must serialize access. If the allocation fails, entries_ stays null and
// both do nothing.
ResendQueue::ResendQueue() {
  entries_ = new (std::nothrow) uint8_t[kEntries][kResendEntrySize];
}

ResendQueue::~ResendQueue() { delete[] entries_; }

void ResendQueue::Push(const uint8_t* packet, int length) {
  if (!entries_ || length <= 0) return;
  if (length > kResendEntrySize) length = kResendEntrySize;
  const int32_t e = writeIndex_;
  std::memcpy(entries_[e], packet, static_cast<size_t>(length));
  length_[e] = length;
  next_[e] = -1;
  if (count_ == 0) {
    head_ = tail_ = e;
  } else {
    next_[tail_] = e;
    tail_ = e;
  }
  // With 6144 already waiting, the new packet took the one spare of 6145 slots; dropping the head
  // frees the slot the next Push writes.
  if (count_ >= kResendQueueCapacity) {
    dropped_ += length_[head_];
    head_ = next_[head_];  // the oldest entry is dropped
  } else {
    count_++;
  }
  writeIndex_ = (writeIndex_ + 1) % kEntries;
}

int64_t ResendQueue::WaitingBytes() const {
  int64_t bytes = 0;
  for (int32_t e = head_, n = 0; n < count_; e = next_[e], n++) bytes += length_[e];
  return bytes;
}

// writeIndex_ can stay where it is: with nothing waiting, every slot is free.
void ResendQueue::Clear() {
  head_ = tail_ = -1;
  count_ = 0;
}

// Resetting the sum lets Net_Layer_PushResend subtract each dropped byte only once.
int32_t ResendQueue::TakeDroppedBytes() {
  const int32_t d = dropped_;
  dropped_ = 0;
  return d;
}

int ResendQueue::Pop(uint8_t* dst, int32_t* length) {
  if (!entries_ || count_ == 0) return 0;
  const int32_t e = head_;
  std::memcpy(dst, entries_[e], static_cast<size_t>(length_[e]));
  *length = length_[e];
  if (head_ == tail_) {
    head_ = tail_ = -1;
  } else {
    head_ = next_[e];
  }
  count_--;
  return 1;
}
