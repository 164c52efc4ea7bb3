// The ALSA capture filter and the real shim over libasound.
#include "platform/media_alsa.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstring>

#include "platform/sync.h"
#include "platform/media_one_format.h"
#include "platform/test_access.h"

namespace {

int RealNextCard(int* card) { return snd_card_next(card); }
int RealCardName(int card, std::string* name) {
  char* text = nullptr;
  int r = snd_card_get_name(card, &text);
  if (r == 0 && text) {
    *name = text;
    // The library allocates the name with malloc and leaves freeing it to the caller.
    free(text);
  }
  return r;
}
// The library's own diagnostics go to standard error; the filter reports failures through its results.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

int RealOpen(void** pcm, const char* name) {
  // The static's initializer runs once, at the first open, and before snd_pcm_open so that even
  // the first failure prints nothing.
  static const bool quiet = (snd_lib_error_set_handler(QuietAlsaError), true);
  (void)quiet;
  snd_pcm_t* p = nullptr;
  // Non-blocking mode makes a read without data return -EAGAIN instead of sleeping, so the
  // streaming loop does its waiting in wait, which has a timeout.
  int r = snd_pcm_open(&p, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  *pcm = p;
  return r;
}
// The first negative result in r skips the remaining steps and is returned. Access, format,
// channels and rate must be accepted as asked, while period and buffer size are only requests that
// the card may round, so their results do not enter r.
int RealConfigure(void* pcm, unsigned rate, unsigned channels, unsigned long periodFrames, unsigned periods) {
  auto* p = static_cast<snd_pcm_t*>(pcm);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int r = snd_pcm_hw_params_any(p, hw);
  if (r >= 0) r = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (r >= 0) r = snd_pcm_hw_params_set_format(p, hw, SND_PCM_FORMAT_S16_LE);
  if (r >= 0) r = snd_pcm_hw_params_set_channels(p, hw, channels);
  if (r >= 0) r = snd_pcm_hw_params_set_rate(p, hw, rate, 0);
  snd_pcm_uframes_t period = periodFrames;
  if (r >= 0) snd_pcm_hw_params_set_period_size_near(p, hw, &period, nullptr);
  snd_pcm_uframes_t buffer = periodFrames * periods;
  if (r >= 0) snd_pcm_hw_params_set_buffer_size_near(p, hw, &buffer);
  if (r >= 0) r = snd_pcm_hw_params(p, hw);
  if (r >= 0) r = snd_pcm_prepare(p);
  // A capture stream has to be started explicitly here, because the loop waits before its first
  // read and a stream that is not running gathers no frames.
  if (r >= 0) r = snd_pcm_start(p);
  return r;
}
int RealWait(void* pcm, int timeoutMs) { return snd_pcm_wait(static_cast<snd_pcm_t*>(pcm), timeoutMs); }
long RealReadi(void* pcm, void* buffer, unsigned long frames) {
  return snd_pcm_readi(static_cast<snd_pcm_t*>(pcm), buffer, frames);
}
int RealRecover(void* pcm, int err) {
  auto* p = static_cast<snd_pcm_t*>(pcm);
  int r = snd_pcm_recover(p, err, 1);
  // Recovery leaves the stream prepared but not running after an overrun, so it is started again;
  // otherwise the next waits would find no frames.
  if (r >= 0) snd_pcm_start(p);
  return r;
}
int RealClose(void* pcm) { return snd_pcm_close(static_cast<snd_pcm_t*>(pcm)); }

const AlsaShim kReal = {RealNextCard, RealCardName, RealOpen, RealConfigure, RealWait, RealReadi, RealRecover, RealClose};
std::atomic<const AlsaShim*> gShim{&kReal};

// Captures from one PCM on a thread of its own. OnRun opens and configures the PCM and starts
// Stream, which gathers whole blocks and delivers them through the capture pin; OnStop ends the
// thread and closes the PCM. The format and buffer sizes agreed while stopped decide the block
// length.
class AlsaCaptureFilter final : public MediaFilter, public OneFormatStreamConfig<AUDIO_STREAM_CONFIG_CAPS>, public IAMBufferNegotiation {
 public:
  AlsaCaptureFilter(std::string pcm, const std::string& name) : MediaFilter(name), pcmName_(std::move(pcm)) {
    capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    format_ = MakePcmType(48000, 2);
    capture_->SetOfferedTypes({format_});
    // A stereo 16-bit frame has 4 bytes, so 5120 bytes are 1280 frames, about 26.7 ms at 48000 Hz,
    // and 20 such buffers hold about 533 ms.
    alloc_.cBuffers = 20;
    alloc_.cbBuffer = 5120;
  }
  ~AlsaCaptureFilter() override { OnStop(); }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    if (iid == IAMBufferNegotiation::kIid) return MediaAnswer<IAMBufferNegotiation>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    const WAVEFORMATEX* w = mt ? mt->Wave() : nullptr;
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // Only 16-bit stereo passes, since OnRun and Stream both divide by a fixed 4 bytes per frame.
    if (!w || w->wBitsPerSample != 16 || w->nChannels != 2 || w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 192000)
      return E_FAIL;
    format_ = MakePcmType(w->nSamplesPerSec, 2);
    capture_->SetOfferedTypes({format_});
    // A pin that is already connected is wired to its peer again with the new type.
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), format_);
    return S_OK;
  }



  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    // The size must hold at least one 4-byte frame, as a block of zero frames could never be
    // filled.
    if (!p || p->cbBuffer < 4 || p->cBuffers < 2) return E_INVALIDARG;
    alloc_ = *p;
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* p) override {
    *p = alloc_;
    return S_OK;
  }
  HRESULT OnRun() override {
    const AlsaShim* shim = gShim.load();
    void* pcm = nullptr;
    if (shim->open(&pcm, pcmName_.c_str()) < 0 || !pcm) return E_FAIL;
    unsigned long period = static_cast<unsigned long>(alloc_.cbBuffer) / 4;
    if (shim->configure(pcm, format_.Wave()->nSamplesPerSec, 2, period, static_cast<unsigned>(alloc_.cBuffers)) < 0) {
      shim->close(pcm);
      return E_FAIL;
    }
    // Both fields are set before the thread starts, because Stream uses them, and only after
    // success, so a failed run leaves OnStop nothing to close. Keeping the shim here makes later
    // calls on this PCM go to the table that opened it, even if the global one is replaced.
    shim_ = shim;
    pcm_ = pcm;
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override {
    // The thread has to end before the PCM is closed, as Stream still waits on and reads from it.
    // Clearing pcm_ lets the destructor call this again after a normal stop without a second
    // close.
    thread_.Stop();
    if (pcm_) shim_->close(pcm_);
    pcm_ = nullptr;
  }
  long Overruns() const { return overruns_.load(); }

 private:
  // Collects reads of varying length until a block is full. With 1280 frames per block and a first
  // read of 1000, the next one asks for 280 frames and stores them from sample 2000 on.
  void Stream(StreamingThread& t) {
    uint32_t rate = format_.Wave()->nSamplesPerSec;
    size_t frames = static_cast<size_t>(alloc_.cbBuffer) / 4;
    std::vector<int16_t> block(frames * 2);
    size_t filled = 0;
    while (!t.Stopping()) {
      // The 100 ms limit bounds how long a silent card can keep the loop from noticing a stop.
      int w = shim_->wait(pcm_, 100);
      if (t.Stopping()) return;
      if (w == 0) continue;  // nothing yet
      // A failed wait skips the read and passes its error code to the same handling as a failed
      // read.
      long got = w < 0 ? w : shim_->readi(pcm_, block.data() + filled * 2, frames - filled);
      if (got == -EAGAIN) continue;
      if (got == -EPIPE || got == -ESTRPIPE) {  // overrun (or suspend): recover and go on
        // Counted before the recovery is tried, so suspends and failed recoveries are included.
        overruns_.fetch_add(1);
        if (shim_->recover(pcm_, static_cast<int>(got)) < 0) {
          NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
          return;
        }
        continue;
      }
      if (got < 0) {  // the card went away
        NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
        // Leaving the loop does not close the PCM; OnStop does that later.
        return;
      }
      filled += static_cast<size_t>(got);
      if (filled < frames) continue;
      filled = 0;
      // Blocks completed in any other state are dropped, but reading them still drains the card's
      // buffer.
      if (State() != State_Running) continue;
      // The block ended now: its start is one block earlier on the graph's clock.
      int64_t now = static_cast<int64_t>(platform::MonotonicNs() - GraphStartNs()) / 100;
      // In units of 100 ns: 1280 frames at 48000 Hz give 266666. Multiplying first keeps the
      // precision that an earlier integer division would lose.
      REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(frames) * 10000000 / rate;
      // A block that began before the graph's start is stamped 0 instead of a negative time.
      REFERENCE_TIME time = now > duration ? now - duration : 0;
      long bytes = static_cast<long>(block.size() * 2);
      MediaSample s(reinterpret_cast<uint8_t*>(block.data()), bytes, bytes, time, time + duration);
      capture_->Deliver(&s, time);
    }
  }

  std::string pcmName_;
  MediaPin* capture_;
  ALLOCATOR_PROPERTIES alloc_;
  const AlsaShim* shim_ = nullptr;
  void* pcm_ = nullptr;
  // Atomic because the streaming thread counts while other threads may ask for the total.
  std::atomic<long> overruns_{0};
  StreamingThread thread_;
};

}  // namespace

const AlsaShim& RealAlsaShim() { return kReal; }
void SetAlsaShimForTest(const AlsaShim* shim) { gShim.store(shim ? shim : &kReal); }

std::vector<AlsaDevice> ListAlsaCaptureDevices() {
  const AlsaShim* shim = gShim.load();
  std::vector<AlsaDevice> devices;
  int card = -1;
  // Starting from -1 asks for the first card, and the library sets card back to -1 after the last
  // one.
  while (shim->nextCard(&card) >= 0 && card >= 0) {
    std::string name;
    if (shim->cardName(card, &name) < 0) continue;
    devices.push_back({name, "plughw:" + std::to_string(card) + ",0"});
    // Tested after adding, so the list ends at 33 entries even if the shim never reports a last
    // card.
    if (devices.size() > 32) break;
  }
  return devices;
}

IBaseFilter* CreateAlsaCaptureFilter(const std::string& pcmName, const std::string& friendlyName) {
  return new AlsaCaptureFilter(pcmName, friendlyName);
}

long AlsaOverrunCount(IBaseFilter* filter) {
  auto* f = dynamic_cast<AlsaCaptureFilter*>(filter);
  // A null pointer or a filter of another class gives -1, which differs from a capture filter
  // without overruns, 0.
  return f ? f->Overruns() : -1;
}
