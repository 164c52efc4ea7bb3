/*
 * Keeps three process-wide filter pointers, null until set, which one thread may install while
 * others fetch them by value.
 */
#include "codec/frame/codec_prefilters.h"

#include <atomic>

namespace {
std::atomic<decltype(CODEC_PREFILTERS::InitTemporalFilter)> gInitTemporalFilter{nullptr};
std::atomic<decltype(CODEC_PREFILTERS::MinMaxFilter)> gMinMaxFilter{nullptr};
std::atomic<decltype(CODEC_PREFILTERS::SoftFilter)> gSoftFilter{nullptr};
}  // namespace

// Each pointer is published on its own, so a fetch during this call can return a mix of old and
// new filters.
void SetCodecPrefilters(const CODEC_PREFILTERS& filters) {
  gInitTemporalFilter.store(filters.InitTemporalFilter, std::memory_order_release);
  gMinMaxFilter.store(filters.MinMaxFilter, std::memory_order_release);
  gSoftFilter.store(filters.SoftFilter, std::memory_order_release);
}

CODEC_PREFILTERS GetCodecPrefilters() {
  return {gInitTemporalFilter.load(std::memory_order_acquire), gMinMaxFilter.load(std::memory_order_acquire),
          gSoftFilter.load(std::memory_order_acquire)};
}
