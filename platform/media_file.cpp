// Video and audio file sources. Pictures and sound blocks are read with pread into a buffer of the
// filter's own that the grabbers see directly; at the end of the file reading starts again.
#include "platform/media_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media_one_format.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A file descriptor closed with its owner.
struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) close(fd);
  }
  bool ReadAt(void* dst, size_t n, off_t at) const {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
      ssize_t r = pread(fd, p, n, at);
      if (r <= 0) return false;
      p += r, n -= static_cast<size_t>(r), at += r;
    }
    return true;
  }
};

// ---- video -------------------------------------------------------------------------------------------
class VideoFileFilter final : public MediaFilter, public OneFormatStreamConfig<VIDEO_STREAM_CONFIG_CAPS> {
 public:
  VideoFileFilter() : MediaFilter("Video File") { capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE); }
  ~VideoFileFilter() override { thread_.Stop(); }
  MEDIA_FILTER_UNKNOWN

  bool Open(const std::string& path) {
    file_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_.fd < 0) return false;
    fileSize_ = lseek(file_.fd, 0, SEEK_END);
    if (EndsWith(Lower(path), ".y4m")) return OpenY4m();
    subtype_ = EndsWith(Lower(path), ".uyvy") ? MEDIASUBTYPE_UYVY : MEDIASUBTYPE_I420;
    format_ = MakeVideoType(subtype_, 720, 480, 333667);
    capture_->SetOfferedTypes({format_});
    return fileSize_ > 0;  // cut into pictures of the format negotiated before the run
  }

  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const VIDEOINFOHEADER* v = mt->Video();
    if (!v || v->bmiHeader.biCompression != SubtypeFourcc(subtype_)) return E_FAIL;
    int w = v->bmiHeader.biWidth, h = v->bmiHeader.biHeight;
    const BITMAPINFOHEADER& cur = format_.Video()->bmiHeader;
    if (y4m_ && (w != cur.biWidth || h != cur.biHeight)) return E_FAIL;
    if (w < 2 || h < 2 || (w & 1) || (h & 1) || fileSize_ < static_cast<off_t>(VideoImageSize(subtype_, w, h)))
      return E_FAIL;
    format_ = MakeVideoType(subtype_, w, h, v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : format_.Video()->AvgTimePerFrame);
    capture_->SetOfferedTypes({format_});
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), format_);
    return S_OK;
  }



  HRESULT OnRun() override {
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override { thread_.Stop(); }

 private:
  bool OpenY4m() {
    char header[256] = {};
    ssize_t n = pread(file_.fd, header, sizeof header - 1, 0);
    char* end = n > 0 ? static_cast<char*>(std::memchr(header, '\n', static_cast<size_t>(n))) : nullptr;
    if (!end || std::strncmp(header, "YUV4MPEG2 ", 10) != 0) return false;
    *end = 0;
    int w = 0, h = 0;
    long num = 30000, den = 1001;
    char* save = nullptr;
    for (char* tok = strtok_r(header + 10, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
      if (tok[0] == 'W') w = std::atoi(tok + 1);
      if (tok[0] == 'H') h = std::atoi(tok + 1);
      if (tok[0] == 'F') std::sscanf(tok + 1, "%ld:%ld", &num, &den);
      if (tok[0] == 'C' && std::strncmp(tok + 1, "420", 3) != 0) return false;  // only 4:2:0 is read
    }
    if (w < 2 || h < 2 || (w & 1) || (h & 1) || num <= 0 || den <= 0) return false;
    y4m_ = true;
    subtype_ = MEDIASUBTYPE_I420;
    format_ = MakeVideoType(subtype_, w, h, static_cast<REFERENCE_TIME>(10000000LL * den / num));
    capture_->SetOfferedTypes({format_});
    // Index the frames: each is "FRAME" with optional parameters up to a line end, then the picture.
    off_t at = end - header + 1;
    size_t picture = VideoImageSize(subtype_, w, h);
    for (;;) {
      char line[128];
      ssize_t got = pread(file_.fd, line, sizeof line, at);
      if (got < 6 || std::strncmp(line, "FRAME", 5) != 0) break;
      auto* nl = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(got)));
      if (!nl) break;
      off_t data = at + (nl - line) + 1;
      if (data + static_cast<off_t>(picture) > fileSize_) break;
      frames_.push_back(data);
      at = data + static_cast<off_t>(picture);
    }
    return !frames_.empty();
  }

  void Stream(StreamingThread& t) {
    const VIDEOINFOHEADER* v = format_.Video();
    REFERENCE_TIME period = v->AvgTimePerFrame;
    size_t picture = v->bmiHeader.biSizeImage;
    std::vector<uint8_t> buffer(picture);
    uint64_t count = y4m_ ? frames_.size() : static_cast<uint64_t>(fileSize_) / picture;
    if (count == 0) {  // the file is shorter than one picture of the format
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
      return;
    }
    uint64_t start = GraphStartNs();
    for (uint64_t k = 0;; ++k) {
      if (!t.WaitUntil(start + k * static_cast<uint64_t>(period) * 100)) return;
      if (State() != State_Running) continue;
      uint64_t i = k % count;
      off_t at = y4m_ ? frames_[i] : static_cast<off_t>(i * picture);
      if (!file_.ReadAt(buffer.data(), picture, at)) {
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return;
      }
      REFERENCE_TIME time = static_cast<REFERENCE_TIME>(k) * period;
      MediaSample s(buffer.data(), static_cast<long>(picture), static_cast<long>(picture), time, time + period);
      capture_->Deliver(&s, time);
    }
  }

  MediaPin* capture_;
  File file_;
  off_t fileSize_ = 0;
  bool y4m_ = false;
  GUID subtype_;
  std::vector<off_t> frames_;
  StreamingThread thread_;
};

// ---- audio -------------------------------------------------------------------------------------------
class AudioFileFilter final : public MediaFilter, public OneFormatStreamConfig<AUDIO_STREAM_CONFIG_CAPS>, public IAMBufferNegotiation {
 public:
  AudioFileFilter() : MediaFilter("Audio File") { capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE); }
  ~AudioFileFilter() override { thread_.Stop(); }
  MEDIA_FILTER_UNKNOWN

  bool Open(const std::string& path) {
    file_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t riff[12];
    if (file_.fd < 0 || !file_.ReadAt(riff, 12, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
      return false;
    off_t at = 12;
    bool haveFormat = false;
    for (;;) {
      uint8_t chunk[8];
      if (!file_.ReadAt(chunk, 8, at)) return false;
      uint32_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (static_cast<uint32_t>(chunk[7]) << 24);
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        uint8_t f[16];
        if (!file_.ReadAt(f, 16, at + 8)) return false;
        uint16_t tag = static_cast<uint16_t>(f[0] | (f[1] << 8));
        uint16_t channels = static_cast<uint16_t>(f[2] | (f[3] << 8));
        uint32_t rate = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24);
        uint16_t bits = static_cast<uint16_t>(f[14] | (f[15] << 8));
        if (tag != WAVE_FORMAT_PCM || bits != 16 || channels < 1 || channels > 8 || rate < 1000) return false;
        format_ = MakePcmType(rate, channels);
        haveFormat = true;
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        dataAt_ = at + 8;
        dataSize_ = size - size % format_.Wave()->nBlockAlign;
        break;
      }
      at += 8 + static_cast<off_t>(size) + (size & 1);
      if (!haveFormat && at > (1 << 20)) return false;
    }
    if (!haveFormat || dataSize_ == 0) return false;
    capture_->SetOfferedTypes({format_});
    return true;
  }

  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    if (iid == IAMBufferNegotiation::kIid) return MediaAnswer<IAMBufferNegotiation>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }
  // The file's own format is the only one.
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    const WAVEFORMATEX* w = mt ? mt->Wave() : nullptr;
    const WAVEFORMATEX* own = format_.Wave();
    return w && w->nSamplesPerSec == own->nSamplesPerSec && w->nChannels == own->nChannels &&
                   w->wBitsPerSample == 16
               ? S_OK
               : E_FAIL;
  }



  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    alloc_ = *p;
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* p) override {
    *p = alloc_;
    return S_OK;
  }
  HRESULT OnRun() override {
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override { thread_.Stop(); }

 private:
  void Stream(StreamingThread& t) {
    const WAVEFORMATEX* w = format_.Wave();
    size_t align = w->nBlockAlign;
    size_t block = alloc_.cbBuffer >= static_cast<long>(align) ? static_cast<size_t>(alloc_.cbBuffer) / align * align
                                                               : w->nSamplesPerSec / 50 * align;
    std::vector<uint8_t> buffer(block);
    uint64_t start = GraphStartNs();
    uint64_t position = 0;  // bytes delivered
    for (;;) {
      uint64_t due = start + (position + block) / align * 1000000000ull / w->nSamplesPerSec;
      if (!t.WaitUntil(due)) return;
      if (State() != State_Running) continue;
      for (size_t filled = 0; filled < block;) {  // wraps around the end of the data
        uint64_t in = (position + filled) % dataSize_;
        size_t n = static_cast<size_t>(std::min<uint64_t>(block - filled, dataSize_ - in));
        if (!file_.ReadAt(buffer.data() + filled, n, dataAt_ + static_cast<off_t>(in))) {
          NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
          return;
        }
        filled += n;
      }
      auto time = static_cast<REFERENCE_TIME>(position / align * 10000000ull / w->nSamplesPerSec);
      position += block;
      auto stop = static_cast<REFERENCE_TIME>(position / align * 10000000ull / w->nSamplesPerSec);
      MediaSample s(buffer.data(), static_cast<long>(block), static_cast<long>(block), time, stop);
      capture_->Deliver(&s, time);
    }
  }

  MediaPin* capture_;
  File file_;
  off_t dataAt_ = 0;
  uint64_t dataSize_ = 0;
  ALLOCATOR_PROPERTIES alloc_;
  StreamingThread thread_;
};

}  // namespace

IBaseFilter* CreateVideoFileFilter(const std::string& path) {
  auto* f = new VideoFileFilter();
  if (f->Open(path)) return f;
  f->Release();
  return nullptr;
}

IBaseFilter* CreateAudioFileFilter(const std::string& path) {
  auto* f = new AudioFileFilter();
  if (f->Open(path)) return f;
  f->Release();
  return nullptr;
}
