/*
 * Holds one atomic function pointer that is read and replaced without a lock; the release store
 * pairs with the acquire loads.
 */
#include "core/capture_clock.h"

#include <atomic>

namespace {
std::atomic<CardClockFn> gCardClock{nullptr};
}

double AJA_GetClockSeconds() {
  CardClockFn fn = gCardClock.load(std::memory_order_acquire);
  return fn ? fn() : -1.0;
}

void SetCardClockSource(CardClockFn fn) { gCardClock.store(fn, std::memory_order_release); }

CardClockFn GetCardClockSource() { return gCardClock.load(std::memory_order_acquire); }
