// The synthetic tone device: a 1-kHz sine, 16-bit stereo at the asked rate, in blocks of the
// negotiated buffer size, paced on the monotonic clock with an injectable drift of its sample clock.
#include <cmath>
#include <cstring>

#include "platform/media_synthetic.h"

namespace {

// Runs a streaming thread that synthesises blocks of sine samples and hands them to the capture
// pin. OnRun starts the thread on Stream; OnStop and the destructor end it. The filter itself
// answers the pin's configuration interfaces, so format and buffer size must be set before a run:
// Stream reads both once on entry and keeps them. lock_ guards format_ between SetFormat,
// GetFormat and the thread.
class SyntheticToneFilter final : public MediaFilter,
                                  public IAMStreamConfig,
                                  public IAMBufferNegotiation,
                                  public IAMTVAudio {
 public:
  explicit SyntheticToneFilter(const SyntheticToneDevice& d) : MediaFilter(d.friendlyName), dev_(d) {
    capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    format_ = MakePcmType(48000, 2);
    capture_->SetOfferedTypes({format_});
  }
  // The thread's lambda works on this object, so it must end before the members it uses are
  // destroyed.
  ~SyntheticToneFilter() override { thread_.Stop(); }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    if (iid == IAMBufferNegotiation::kIid) return MediaAnswer<IAMBufferNegotiation>(this, out);
    if (iid == IAMTVAudio::kIid && dev_.tvAudio) return MediaAnswer<IAMTVAudio>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }
  HRESULT put_TVAudioMode(long mode) override {
    tvAudioMode_ = mode;
    return S_OK;
  }
  HRESULT get_TVAudioMode(long* mode) override {
    *mode = tvAudioMode_;
    return S_OK;
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const WAVEFORMATEX* w = mt->Wave();
    if (!w || w->wFormatTag != WAVE_FORMAT_PCM || w->wBitsPerSample != 16 || w->nChannels != 2 ||
        w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 192000)
      return E_FAIL;
    std::lock_guard<std::mutex> g(lock_);
    // The type is rebuilt from the rate alone, so other fields of the caller's block are not kept.
    // An existing connection is then wired again with the new type.
    format_ = MakePcmType(w->nSamplesPerSec, 2);
    capture_->SetOfferedTypes({format_});
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), format_);
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    std::lock_guard<std::mutex> g(lock_);
    *mt = new AM_MEDIA_TYPE(format_);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = 1;
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) override {
    // Matches the single capability reported by GetNumberOfCapabilities. The type handed out is 48
    // kHz whatever the current format; the caller frees it.
    if (index != 0) return S_FALSE;
    *mt = new AM_MEDIA_TYPE(MakePcmType(48000, 2));
    if (caps) {
      AUDIO_STREAM_CONFIG_CAPS ac;
      ac.guid = MEDIATYPE_Audio;
      ac.MinimumChannels = ac.MaximumChannels = 2;
      ac.MinimumSampleFrequency = 8000;
      ac.MaximumSampleFrequency = 192000;
      std::memcpy(caps, &ac, sizeof ac);
    }
    return S_OK;
  }
  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    if (!p) return E_POINTER;
    alloc_ = *p;
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* p) override { *p = alloc_; return S_OK; }
  HRESULT OnRun() override {
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override { thread_.Stop(); }

 private:
  void Stream(StreamingThread& t) {
    uint32_t rate;
    {
      std::lock_guard<std::mutex> g(lock_);
      rate = format_.Wave()->nSamplesPerSec;
    }
    // A stereo frame is 4 bytes, so a 4096-byte buffer gives 1024 frames. Below 4 bytes the block
    // falls back to 20 ms, 960 frames at 48 kHz.
    size_t frames = alloc_.cbBuffer >= 4 ? static_cast<size_t>(alloc_.cbBuffer) / 4 : rate / 50;
    std::vector<int16_t> block(frames * 2);
    double clockRate = static_cast<double>(rate) * (1.0 + dev_.driftPpm * 1e-6);
    uint64_t start = GraphStartNs();
    uint64_t position = 0;
    for (uint64_t k = 0;; ++k) {
      // A block is due when its last sample would have been captured, hence k + 1. Drift changes
      // this time but not the stamps: 960 frames at 48 kHz fall due after 20 ms, at +100 ppm after
      // about 19.998 ms.
      uint64_t due = start + static_cast<uint64_t>(static_cast<double>((k + 1) * frames) * 1e9 / clockRate);
      if (dev_.paced && !t.WaitUntil(due)) return;
      // Without pacing this is the loop's only exit.
      if (t.Stopping()) return;
      if (State() != State_Running) continue;
      SyntheticToneSamples(position, rate, block.data(), frames);
      // Stamps come from the running position, so rounding never adds up and each block starts
      // where the previous one stopped. Blocks of 1024 frames at 48 kHz start at 0, 213333, 426666
      // and 640000.
      REFERENCE_TIME time = static_cast<REFERENCE_TIME>(position * 10000000 / rate);
      REFERENCE_TIME stop = static_cast<REFERENCE_TIME>((position + frames) * 10000000 / rate);
      position += frames;
      long bytes = static_cast<long>(block.size() * 2);
      MediaSample sample(reinterpret_cast<uint8_t*>(block.data()), bytes, bytes, time, stop);
      capture_->Deliver(&sample, time);
    }
  }

  SyntheticToneDevice dev_;
  MediaPin* capture_;
  std::mutex lock_;
  AM_MEDIA_TYPE format_;
  ALLOCATOR_PROPERTIES alloc_;
  long tvAudioMode_ = 2;  // stereo
  StreamingThread thread_;
};

}  // namespace

void SyntheticToneSamples(uint64_t position, uint32_t rate, int16_t* out, size_t frames) {
  constexpr double kTwoPi = 6.283185307179586;
  for (size_t i = 0; i < frames; ++i) {
    // One second holds 1000 whole cycles, so the modulo leaves the phase unchanged and keeps the
    // sine's argument small on long runs. At 48 kHz, position 12 is a quarter cycle and gives the
    // peak, 16384. The rate must not be zero.
    double phase = kTwoPi * 1000.0 * static_cast<double>((position + i) % rate) / static_cast<double>(rate);
    auto v = static_cast<int16_t>(std::lround(std::sin(phase) * 16384.0));
    out[i * 2] = v;
    out[i * 2 + 1] = v;
  }
}

IBaseFilter* CreateSyntheticToneFilter(const SyntheticToneDevice& device) { return new SyntheticToneFilter(device); }
