// The AJA board's audio into the encoder's PCM: 32-bit samples rounded to 16 bits; at 48 kHz the first
// channels are handed on as they are, at another encoder rate the stereo pair is doubled to 96 kHz
// (each sample preceded by its mean with the previous one) and picked at the encoder's rate.
#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include "capture/aja_capture.h"
#include "capture/test_access.h"
#include "core/log.h"
#include "core/shell_state.h"
#include "pipeline/capture_entry.h"
#include "pipeline/frame_slots.h"
#include "transport/pipeline_state.h"
#include "pipeline/queue_figures.h"

namespace {

constexpr int kBoardRate = 48000;
constexpr int64_t kDoubledRate = 2 * kBoardRate;
constexpr int kMaxBlockBytes = 192000;
constexpr int kMaxChannels = 8;
// The most frames one block can hold (one 32-bit channel), doubled by the resampler.
constexpr int64_t kMaxBlockFrames = 2 * kMaxBlockBytes / 4;
// A second of doubled frames plus a block: the most the resampler can hold before it hands on.
constexpr int64_t kAccumulatedFrames = kDoubledRate + kMaxBlockFrames;

struct AudioState {
  std::mutex lock;
  std::vector<int16_t> pending;  // interleaved, `stride` samples a frame
  int64_t pendingFrames = 0;
  int stride = 0;
  std::vector<int16_t> output;
  int64_t previousL = 0, previousR = 0;
};
AudioState& State() {
  static auto* s = new AudioState;
  return *s;
}

int16_t Saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

std::atomic<AjaAudioSinkFn> gSink{DataAudioCallBackEx};

void Hand(double time, const int16_t* samples, int64_t bytes) {
  if (gEncodingEnabled.load() != 0) gSink.load()(time, samples, static_cast<int32_t>(bytes));
}

}  // namespace

void SetAjaAudioSinkForTest(AjaAudioSinkFn fn) { gSink = fn ? fn : DataAudioCallBackEx; }

int64_t AJA_RoundSample(int64_t v) { return v >= 0 ? (v + 127) >> 8 : -((-v + 127) >> 8); }

int16_t AJA_Sample16(int32_t v) { return Saturate(AJA_RoundSample(AJA_RoundSample(v))); }

void AJA_ResetAudioState() {
  AudioState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.pending.assign(static_cast<size_t>(kAccumulatedFrames) * kMaxChannels, 0);
  s.pendingFrames = 0;
  s.stride = 0;
  s.previousL = s.previousR = 0;
}

void AJA_ProcessAudio(double time, const int32_t* samples, int rate, int channels, int bytes) {
  (void)rate;
  const int n = std::clamp(static_cast<int>(RunningFrameQueueFigures().gAudioChannels), 2, kMaxChannels);
  if (bytes < 0 || bytes > kMaxBlockBytes || samples == nullptr || channels < 1) {
    LogPrintf("AJA Audio samples error InBytes=%d, skippings", bytes);
    return;
  }
  const int64_t f = gAudioSamplingRate.load();
  if (f <= 0) {
    LogPrintf("AJA Audio: encoder sampling rate %d, block dropped", static_cast<int>(f));
    return;
  }
  AudioState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.pending.empty()) s.pending.assign(static_cast<size_t>(kAccumulatedFrames) * kMaxChannels, 0);
  const int64_t frames = bytes / (channels * 4);

  if (f == kBoardRate) {
    if (s.stride != n) s.pendingFrames = 0;
    s.stride = n;
    for (int64_t i = 0; i < frames; ++i) {
      if (s.pendingFrames >= kAccumulatedFrames) break;
      int16_t* out = s.pending.data() + s.pendingFrames * n;
      for (int c = 0; c < n; ++c) out[c] = c < channels ? AJA_Sample16(samples[i * channels + c]) : 0;
      s.pendingFrames++;
    }
    if (s.pendingFrames > 320) {
      Hand(time, s.pending.data(), s.pendingFrames * n * 2);
      s.pendingFrames = 0;
    }
    return;
  }

  // Doubled stereo at 96 kHz.
  if (s.stride != 2) s.pendingFrames = 0;
  s.stride = 2;
  const double blockTime = time - static_cast<double>(s.pendingFrames) / kDoubledRate;
  if (s.pendingFrames + 2 * frames > kAccumulatedFrames) {
    LogPrintf("AJA Audio: resampler full (%d frames), block dropped", static_cast<int>(s.pendingFrames));
    return;
  }
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t l = AJA_RoundSample(samples[i * channels]);
    const int64_t r = channels > 1 ? AJA_RoundSample(samples[i * channels + 1]) : l;
    int16_t* out = s.pending.data() + s.pendingFrames * 2;
    out[0] = Saturate(AJA_RoundSample((s.previousL + l) >> 1));
    out[1] = Saturate(AJA_RoundSample((s.previousR + r) >> 1));
    out[2] = Saturate(AJA_RoundSample(l));
    out[3] = Saturate(AJA_RoundSample(r));
    s.pendingFrames += 2;
    s.previousL = l;
    s.previousR = r;
  }
  // k output frames use `used` doubled frames, with D x k a multiple of f so no fraction is lost.
  const int64_t step = f / std::gcd(kDoubledRate, f);
  const int64_t k = f * s.pendingFrames / kDoubledRate / step * step;
  const int64_t used = kDoubledRate * k / f;
  if (used <= 600) return;
  s.output.assign(static_cast<size_t>(k) * n, 0);
  for (int64_t j = 0; j < k; ++j) {
    const int64_t from = kDoubledRate * j / f;
    s.output[j * n] = s.pending[from * 2];
    s.output[j * n + 1] = s.pending[from * 2 + 1];
  }
  std::copy(s.pending.begin() + used * 2, s.pending.begin() + s.pendingFrames * 2, s.pending.begin());
  s.pendingFrames -= used;
  Hand(blockTime, s.output.data(), k * n * 2);
}
