/*
 * Levels rate-control fields across the slices' codec contexts by writing one common value into
 * each of them. Pointers to members let two templates serve fields of different types, one
 * spreading the largest value, the other the rounded mean. With one slice or none both entry
 * points return at once, which also keeps s[0] and the division by n valid.
 */
#include "pipeline/slice_rate_state.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename T>
void TakeLargest(CODEC_CONTEXT* const* s, int n, T CODEC_CONTEXT::*field) {
  T v = s[0]->*field;
  for (int i = 1; i < n; ++i) v = std::max(v, s[i]->*field);
  for (int i = 0; i < n; ++i) s[i]->*field = v;
}

// Summing in double keeps large int32_t counters from overflowing. Halves go up: 3 and 4 average
// 3.5 and give 4, while -3 and -4 give -3.
template <typename T>
void TakeMean(CODEC_CONTEXT* const* s, int n, T CODEC_CONTEXT::*field) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(s[i]->*field);
  const double mean = std::floor(sum / n + 0.5);
  for (int i = 0; i < n; ++i) s[i]->*field = static_cast<T>(mean);
}

}  // namespace

void EqualiseSliceRateState(CODEC_CONTEXT* const* s, int n) {
  if (n <= 1) return;
  TakeLargest(s, n, &CODEC_CONTEXT::Q);
  TakeLargest(s, n, &CODEC_CONTEXT::qualityI);
  TakeLargest(s, n, &CODEC_CONTEXT::qualityP);
  TakeLargest(s, n, &CODEC_CONTEXT::qualityAverage);
  TakeLargest(s, n, &CODEC_CONTEXT::framesSinceI);
  for (int32_t CODEC_CONTEXT::*f :
       {&CODEC_CONTEXT::lastISize, &CODEC_CONTEXT::lastPSize, &CODEC_CONTEXT::qualitySum, &CODEC_CONTEXT::qualityCount,
        &CODEC_CONTEXT::longGapCount, &CODEC_CONTEXT::droppedRun, &CODEC_CONTEXT::overflowHold,
        &CODEC_CONTEXT::framesSinceCoded, &CODEC_CONTEXT::iFrameCount, &CODEC_CONTEXT::pFrameCount,
        &CODEC_CONTEXT::iQualitySum, &CODEC_CONTEXT::pQualitySum})
    TakeMean(s, n, f);
  for (double CODEC_CONTEXT::*f : {&CODEC_CONTEXT::frameCount, &CODEC_CONTEXT::bitsTotal, &CODEC_CONTEXT::qualityTotal,
                                   &CODEC_CONTEXT::iBytesSum, &CODEC_CONTEXT::pBytesSum})
    TakeMean(s, n, f);
  // Each history position is averaged on its own across the slices, so the order of the entries is
  // kept.
  for (int k = 0; k < 4; ++k) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += s[i]->lastSizes[k];
    const int32_t mean = static_cast<int32_t>(std::floor(sum / n + 0.5));
    for (int i = 0; i < n; ++i) s[i]->lastSizes[k] = mean;
  }
}

void AverageSliceQuantisers(CODEC_CONTEXT* const* s, int n) {
  if (n <= 1) return;
  TakeMean(s, n, &CODEC_CONTEXT::Q);
}
