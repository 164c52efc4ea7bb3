/*
 * Holds the codec's three noise-filter pointers, each in its own atomic that starts at the
 * built-in function. Setting stores them one after another and getting loads them likewise, so
 * each pointer is whole but the three are not exchanged as one set.
 */
#include "codec/encoder/codec_prefilters.h"

#include <atomic>

#include "codec/common/denoise_filter.h"
#include "codec/encoder/smooth_filters.h"

namespace {
std::atomic<decltype(CODEC_PREFILTERS::InitTemporalFilter)> gInitTemporalFilter{InitTemporalFilter};
std::atomic<decltype(CODEC_PREFILTERS::MinMaxFilter)> gMinMaxFilter{MinMaxFilter};
std::atomic<decltype(CODEC_PREFILTERS::SoftFilter)> gSoftFilter{SoftFilter};
}  // namespace

void SetCodecPrefilters(const CODEC_PREFILTERS& filters) {
  gInitTemporalFilter.store(filters.InitTemporalFilter, std::memory_order_release);
  gMinMaxFilter.store(filters.MinMaxFilter, std::memory_order_release);
  gSoftFilter.store(filters.SoftFilter, std::memory_order_release);
}

CODEC_PREFILTERS GetCodecPrefilters() {
  return {gInitTemporalFilter.load(std::memory_order_acquire), gMinMaxFilter.load(std::memory_order_acquire),
          gSoftFilter.load(std::memory_order_acquire)};
}
