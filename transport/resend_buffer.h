// The resend side's two tools: the first-in first-out queue of packets the decoder asked for again,
// and a budget that refills at a rate. One of each belongs to every session of the net layer
// (transport/net_session.h); resend_queue.h fills and empties them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/clock.h"

inline constexpr int kResendQueueCapacity = 6144;
inline constexpr int kResendEntrySize = 2048;

class ResendQueue {
 public:
  ResendQueue();
  ~ResendQueue();
  ResendQueue(const ResendQueue&) = delete;
  ResendQueue& operator=(const ResendQueue&) = delete;

  bool ok() const { return entries_ != nullptr; }
  // Appends one packet; when full, the oldest entry is dropped.
  void Push(const uint8_t* packet, int length);
  // Takes the oldest entry into dst (at least kResendEntrySize bytes); 1 when there was one.
  int Pop(uint8_t* dst, int32_t* length);
  int32_t count() const { return count_; }
  // Bytes of the entries waiting.
  int64_t WaitingBytes() const;
  void Clear();
  // Bytes of the entries that Push dropped (queue full) since the last call.
  int32_t TakeDroppedBytes();

 private:
  static constexpr int kEntries = kResendQueueCapacity + 1;
  uint8_t (*entries_)[kResendEntrySize] = nullptr;
  int32_t length_[kEntries] = {};
  int32_t next_[kEntries] = {};
  int32_t head_ = -1;
  int32_t tail_ = -1;
  int32_t count_ = 0;
  int32_t writeIndex_ = 0;
  int32_t dropped_ = 0;
};

// A budget that refills at `perSecond` units a second up to `cap` units.
struct RateBudget {
  double level = 0;
  uint32_t lastMs = 0;
  bool started = false;
  // Refills and takes `amount` when the budget holds it.
  bool Take(double amount, double perSecond, double cap) {
    const uint32_t now = GetTimeMs();
    if (!started) {
      started = true;
      level = cap;
    } else {
      level = std::min(cap, level + (now - lastMs) * perSecond / 1000.0);
    }
    lastMs = now;
    if (level < amount) return false;
    level -= amount;
    return true;
  }
};
