// Video and audio file sources. Pictures and sound blocks are read with pread into a buffer of the
// filter's own that the grabbers see directly; at the end of the file reading starts again. A video
// file and a sound file running in one graph are played in step (FileStreamPace).
#include "platform/media_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media_one_format.h"

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  // The length test comes first, because the subtraction would wrap around for a text shorter than
  // the tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A file descriptor closed with its owner.
struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) close(fd);
  }
  // Reads all n bytes or fails. Short reads are continued; an error or the end of the file returns
  // false, possibly with part of dst already written. pread leaves the file position alone.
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

// A fault text beginning with the path.
std::string PathFault(const std::string& path, const std::string& what) { return path + ": " + what; }

// A decimal number of at most nine digits, all of the text.
bool ParseCount(const char* text, int64_t* out) {
  if (*text == 0) return false;
  int64_t v = 0;
  for (int n = 0; *text; ++text, ++n) {
    // Nine digits keep values at or below 999999999, so the products made from them later, such as
    // 10000000 times a rate's denominator, fit in 64 bits.
    if (*text < '0' || *text > '9' || n >= 9) return false;
    v = v * 10 + (*text - '0');
  }
  *out = v;
  return true;
}

// Largest picture side a Y4M file may declare.
constexpr int64_t kY4mLargestSide = 16384;
// Longest header and "FRAME" line read.
constexpr size_t kY4mLineBytes = 1024;
// Chunks of a WAV file looked at before its samples.
constexpr int kWavChunksRead = 4096;

}  // namespace

// Checks the header, then walks every frame to the end of the file and notes where each picture's
// bytes start. A bad file is therefore refused when it is opened and not in the middle of a run.
// After a failure out may be partly filled.
bool ReadY4mLayout(const MediaFileReadAt& read, int64_t fileBytes, Y4mLayout* out, std::string* fault) {
  *out = Y4mLayout{};
  char header[kY4mLineBytes + 1] = {};
  // At most 1024 bytes are read into a buffer one byte longer, which stays zero and so ends the
  // text.
  const size_t n = static_cast<size_t>(std::min<int64_t>(fileBytes, static_cast<int64_t>(kY4mLineBytes)));
  if (n < 10 || !read(header, n, 0) || std::strncmp(header, "YUV4MPEG2 ", 10) != 0) {
    *fault = "not a Y4M file (it does not begin with \"YUV4MPEG2 \")";
    return false;
  }
  char* end = static_cast<char*>(std::memchr(header, '\n', n));
  if (end == nullptr) {
    *fault = "the Y4M header has no line end within its first 1024 bytes";
    return false;
  }
  *end = 0;
  // These stay zero when the header lacks W or H, and the size check below then refuses the file.
  int64_t w = 0, h = 0;
  char* save = nullptr;
  // Splits the header in place after its ten-byte signature. Tokens that start with letters other
  // than W, H, F or C are passed over.
  for (char* tok = strtok_r(header + 10, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
    bool ok = true;
    if (tok[0] == 'W') ok = ParseCount(tok + 1, &w);
    if (tok[0] == 'H') ok = ParseCount(tok + 1, &h);
    if (tok[0] == 'F') {
      char* colon = std::strchr(tok + 1, ':');
      // Ending the text at the colon gives two numbers to parse: "F30000:1001" becomes 30000 and
      // 1001.
      if (colon != nullptr) *colon = 0;
      ok = colon != nullptr && ParseCount(tok + 1, &out->rateNum) && ParseCount(colon + 1, &out->rateDen) &&
           out->rateNum > 0 && out->rateDen > 0;
      if (!ok) {
        *fault = "the Y4M frame rate is not two positive numbers (F<num>:<den>)";
        return false;
      }
    }
    // A header without a C token is accepted and read as 4:2:0; a variant such as "C420p10" is
    // refused, since only these four spellings match exactly.
    if (tok[0] == 'C' && std::strcmp(tok, "C420") != 0 && std::strcmp(tok, "C420jpeg") != 0 &&
        std::strcmp(tok, "C420paldv") != 0 && std::strcmp(tok, "C420mpeg2") != 0) {
      *fault = std::string("colour space ") + tok + " is not read (only 8-bit 4:2:0: C420, C420jpeg, C420paldv, C420mpeg2)";
      return false;
    }
    if (!ok) {
      *fault = std::string("the Y4M header's ") + tok + " is not a number";
      return false;
    }
  }
  // Both sides must be even because 4:2:0 keeps one chroma sample for each 2x2 block.
  if (w < 2 || h < 2 || w > kY4mLargestSide || h > kY4mLargestSide || (w & 1) || (h & 1)) {
    *fault = "picture size " + std::to_string(w) + "x" + std::to_string(h) + " is refused (even sizes from 2x2 to " +
             std::to_string(kY4mLargestSide) + "x" + std::to_string(kY4mLargestSide) + " are read)";
    return false;
  }
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  // A full luma plane and two quarter-size chroma planes: 720x480 gives 518400 bytes.
  const int64_t picture = w * h * 3 / 2;
  int64_t at = (end - header) + 1;
  while (at < fileBytes) {
    // The length of the FRAME line is unknown, so up to 1024 bytes are read; they usually include
    // picture data, which is ignored here.
    const size_t want = static_cast<size_t>(std::min<int64_t>(fileBytes - at, static_cast<int64_t>(kY4mLineBytes)));
    char line[kY4mLineBytes];
    const std::string where = "frame " + std::to_string(out->pictures.size() + 1) + " at byte " + std::to_string(at);
    // The shortest valid line is "FRAME" and a line end, six bytes. A space instead of the line
    // end means that parameters follow, which are skipped.
    if (!read(line, want, at) || want < 6 || std::strncmp(line, "FRAME", 5) != 0 || (line[5] != '\n' && line[5] != ' ')) {
      *fault = where + " does not begin with \"FRAME\": the header's " + std::to_string(w) + "x" + std::to_string(h) +
               " pictures (" + std::to_string(picture) + " bytes each) disagree with the file's frames";
      return false;
    }
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', want));
    if (nl == nullptr) {
      *fault = where + ": the FRAME line has no line end";
      return false;
    }
    // With 2x2 pictures of 6 bytes and a first FRAME line at byte 20, the picture starts at 26 and
    // the next FRAME line is expected at 32.
    const int64_t data = at + (nl - line) + 1;
    // The last picture must be whole, so Stream can rely on each noted offset having a full
    // picture behind it.
    if (data + picture > fileBytes) {
      *fault = "truncated: " + where + " holds " + std::to_string(fileBytes - data) + " of its " +
               std::to_string(picture) + " picture bytes";
      return false;
    }
    out->pictures.push_back(data);
    at = data + picture;
  }
  if (out->pictures.empty()) {
    *fault = "the Y4M file holds no frame";
    return false;
  }
  return true;
}

// Walks the chunks until the first "data" chunk, which must come after a usable "fmt " chunk.
// Chunks of other kinds are skipped by their size.
bool ReadWavLayout(const MediaFileReadAt& read, int64_t fileBytes, WavLayout* out, std::string* fault) {
  *out = WavLayout{};
  uint8_t riff[12];
  if (fileBytes < 12 || !read(riff, 12, 0) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *fault = "not a WAV file (it does not begin with RIFF....WAVE)";
    return false;
  }
  int64_t at = 12;
  bool haveFormat = false;
  for (int chunks = 0;; ++chunks) {
    uint8_t chunk[8];
    // An empty chunk moves the walk by only 8 bytes, so this limit bounds the work on a large file
    // full of them.
    if (chunks == kWavChunksRead) {
      *fault = "the WAV file has no \"data\" chunk among its first " + std::to_string(kWavChunksRead) + " chunks";
      return false;
    }
    if (at + 8 > fileBytes || !read(chunk, 8, at)) {
      *fault = haveFormat ? "the WAV file has no \"data\" chunk" : "the WAV file has no \"fmt \" chunk";
      return false;
    }
    // Sizes are little-endian. The top byte is widened to unsigned first, because shifting a value
    // of 128 or more by 24 would overflow an int.
    const uint32_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (static_cast<uint32_t>(chunk[7]) << 24);
    const std::string where = " at byte " + std::to_string(at);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) {
        *fault = "the \"fmt \" chunk" + where + " holds " + std::to_string(size) + " bytes, 16 are needed";
        return false;
      }
      uint8_t f[26] = {};
      // The extensible form needs 26 bytes to reach the start of its sub-format at offset 24. For
      // a shorter chunk the basic 16 are read, and an extensible tag is then refused.
      const size_t take = size >= 26 ? 26 : 16;
      if (!read(f, take, at + 8)) {
        *fault = "truncated: the \"fmt \" chunk" + where + " runs past the end of the file";
        return false;
      }
      const uint16_t tag = static_cast<uint16_t>(f[0] | (f[1] << 8));
      const uint16_t channels = static_cast<uint16_t>(f[2] | (f[3] << 8));
      const uint32_t rate = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24);
      const uint16_t bits = static_cast<uint16_t>(f[14] | (f[15] << 8));
      // WAVE_FORMAT_EXTENSIBLE names its sample format in the first two bytes of its sub-format.
      const bool pcm = tag == WAVE_FORMAT_PCM || (tag == 0xFFFE && take == 26 && f[24] == 1 && f[25] == 0);
      if (!pcm || bits != 16) {
        *fault = "format tag " + std::to_string(tag) + " with " + std::to_string(bits) +
                 "-bit samples is not read (only 16-bit PCM)";
        return false;
      }
      // These bounds also keep later divisions sound: the block alignment and the rate cannot be
      // zero.
      if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000) {
        *fault = std::to_string(channels) + " channels at " + std::to_string(rate) +
                 " Hz are refused (1 to 8 channels, 1000 to 384000 Hz)";
        return false;
      }
      out->rate = rate;
      out->channels = channels;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *fault = "the \"data\" chunk" + where + " comes before the \"fmt \" chunk that describes its samples";
        return false;
      }
      out->dataAt = at + 8;
      // A stream written without its final length says more than the file holds: the file decides.
      const int64_t bytes = std::min<int64_t>(size, std::max<int64_t>(fileBytes - out->dataAt, 0));
      // Two bytes for each channel make a sample frame, and a partial one at the end is cut off:
      // 1003 bytes of stereo become 1000.
      const int64_t align = 2 * out->channels;
      out->dataBytes = bytes - bytes % align;
      // At least one whole frame must remain, since AudioFileFilter takes positions modulo this
      // length.
      if (out->dataBytes == 0) {
        *fault = "the \"data\" chunk" + where + " holds no whole sample frame";
        return false;
      }
      return true;
    }
    // Chunks are padded to even length, and the pad byte is not part of the size: a 5-byte chunk
    // moves the walk by 8 + 5 + 1 = 14.
    at += 8 + static_cast<int64_t>(size) + (size & 1);
  }
}

namespace {

// ---- playing in step -------------------------------------------------------------------------------
// The file streams of one graph keep in step: before a stream delivers a sample that starts at t, every
// other file stream of the graph has delivered up to t - kFileStepSlack at least. Each stream is paced
// on the clock by itself; this only holds back the one that runs ahead when the other is delivered late
// (a machine too busy to read and convert a picture in its time, in the first seconds above all), so
// that the capture times of picture and sound never drift apart: a file source does not lose A/V sync.
// Two streams can never hold each other back (each waits only for one behind it).
constexpr REFERENCE_TIME kFileStepSlack = 1000000;  // 100 ms

// Shared by the running file streams of one graph. Each stream's thread holds a Member, calls
// WaitTurn before it delivers and Delivered afterwards; the positions they publish are what the
// others wait on.
class FileStreamPace {
 public:
  // The pace of the graph's file streams that run now; null outside a graph.
  static std::shared_ptr<FileStreamPace> Of(MediaFilter* filter) {
    FILTER_INFO info;
    filter->QueryFilterInfo(&info);
    if (info.pGraph == nullptr) return nullptr;
    // The graph's address serves only as a key, so the reference is released at once and the pace
    // does not keep the graph alive.
    const void* key = info.pGraph;
    info.pGraph->Release();
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto& slot = Registry()[key];
    // The registry holds weak pointers, so a pace lives only as long as its streams. If a new
    // graph gets an old address, the expired slot is simply filled again.
    std::shared_ptr<FileStreamPace> pace = slot.lock();
    if (!pace) {
      pace = std::make_shared<FileStreamPace>();
      slot = pace;
    }
    return pace;
  }
  ~FileStreamPace() {
    // By now this pace's own weak pointer has expired, so the sweep removes its slot. The
    // destructor takes the registry lock, so the last shared pointer must not be dropped while
    // that lock is held.
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (auto it = Registry().begin(); it != Registry().end();) it = it->second.expired() ? Registry().erase(it) : ++it;
  }

  // One stream of the pace while it lives: its position is the start of the next sample it delivers.
  class Member {
   public:
    explicit Member(std::shared_ptr<FileStreamPace> pace) : pace_(std::move(pace)) {
      if (!pace_) return;
      std::lock_guard<std::mutex> lock(pace_->lock_);
      id_ = pace_->nextId_++;
      // A stream counts as standing at 0 from the moment it joins, so the others can start samples
      // up to 100 ms ahead and then wait for its first step.
      pace_->positions_[id_] = 0;
    }
    ~Member() {
      if (!pace_) return;
      {
        std::lock_guard<std::mutex> lock(pace_->lock_);
        // A stream that ends is removed, or its last position would hold the others back for good.
        // The lock is released before pace_ goes, because it lives inside the pace.
        pace_->positions_.erase(id_);
      }
      pace_->moved_.notify_all();
    }
    // A copy would erase the same id a second time.
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // Waits until no other stream is more than the slack behind `start`; false when the thread stops.
    bool WaitTurn(REFERENCE_TIME start, const StreamingThread& thread) {
      if (!pace_) return true;
      std::unique_lock<std::mutex> lock(pace_->lock_);
      // The own position is published before waiting, because the others may be waiting for just
      // this step.
      pace_->positions_[id_] = start;
      pace_->moved_.notify_all();
      for (;;) {
        if (thread.Stopping()) return false;
        bool behind = false;
        // At start 3000000 a stream at 1900000 is behind, as 2900000 is less; one at 2000000 is
        // not, as the comparison is strict.
        for (const auto& [id, position] : pace_->positions_)
          if (id != id_ && position + kFileStepSlack < start) behind = true;
        if (!behind) return true;
        // A stop is seen within the step.
        pace_->moved_.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
    // The sample is delivered: the next one starts at `next`.
    void Delivered(REFERENCE_TIME next) {
      if (!pace_) return;
      {
        std::lock_guard<std::mutex> lock(pace_->lock_);
        pace_->positions_[id_] = next;
      }
      pace_->moved_.notify_all();
    }

   private:
    std::shared_ptr<FileStreamPace> pace_;
    int id_ = 0;
  };

 private:
  static std::mutex& RegistryLock() {
    static auto* lock = new std::mutex;
    return *lock;
  }
  static std::map<const void*, std::weak_ptr<FileStreamPace>>& Registry() {
    static auto* registry = new std::map<const void*, std::weak_ptr<FileStreamPace>>;
    return *registry;
  }

  std::mutex lock_;
  std::condition_variable moved_;
  std::map<int, REFERENCE_TIME> positions_;
  int nextId_ = 1;
};

// ---- video -------------------------------------------------------------------------------------------
class VideoFileFilter final : public MediaFilter, public OneFormatStreamConfig<VIDEO_STREAM_CONFIG_CAPS> {
 public:
  VideoFileFilter() : MediaFilter("Video File") { capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE); }
  // The thread runs Stream on this object and uses its file and format, so it must have ended
  // before the members are destroyed.
  ~VideoFileFilter() override { thread_.Stop(); }
  MEDIA_FILTER_UNKNOWN

  bool Open(const std::string& path, std::string* fault) {
    file_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_.fd < 0) {
      *fault = std::strerror(errno);
      return false;
    }
    // Moving the file position does no harm, as all reading is done by offset.
    fileSize_ = lseek(file_.fd, 0, SEEK_END);
    if (EndsWith(Lower(path), ".y4m")) return OpenY4m(fault);
    // A raw file says nothing about its content: the name decides between UYVY and I420, and the
    // size starts at 720x480 with 333667 units of 100 ns per picture until SetFormat changes it.
    subtype_ = EndsWith(Lower(path), ".uyvy") ? MEDIASUBTYPE_UYVY : MEDIASUBTYPE_I420;
    format_ = MakeVideoType(subtype_, 720, 480, 333667);
    capture_->SetOfferedTypes({format_});
    if (fileSize_ <= 0) *fault = "the file is empty";
    return fileSize_ > 0;  // cut into pictures of the format negotiated before the run
  }

  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    // Stream takes the period, the picture size and its buffer from format_ once at its start, so
    // the format may not change under it.
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const VIDEOINFOHEADER* v = mt->Video();
    if (!v || v->bmiHeader.biCompression != SubtypeFourcc(subtype_)) return E_FAIL;
    int w = v->bmiHeader.biWidth, h = v->bmiHeader.biHeight;
    const BITMAPINFOHEADER& cur = format_.Video()->bmiHeader;
    // The pictures of a Y4M file have the size its header gives, so only the frame time can be
    // changed.
    if (y4m_ && (w != cur.biWidth || h != cur.biHeight)) return E_FAIL;
    // The file must hold at least one picture of the new size: 720x480 needs 518400 bytes as I420
    // and 691200 as UYVY.
    if (w < 2 || h < 2 || (w & 1) || (h & 1) || fileSize_ < static_cast<off_t>(VideoImageSize(subtype_, w, h)))
      return E_FAIL;
    format_ = MakeVideoType(subtype_, w, h, v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : format_.Video()->AvgTimePerFrame);
    capture_->SetOfferedTypes({format_});
    // A pin that is already connected is wired again with the new type, so the connection does not
    // keep the old one.
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), format_);
    return S_OK;
  }



  HRESULT OnRun() override {
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override { thread_.Stop(); }

 private:
  bool OpenY4m(std::string* fault) {
    Y4mLayout layout;
    const File& file = file_;
    if (!ReadY4mLayout([&file](void* dst, size_t n, int64_t at) { return file.ReadAt(dst, n, at); }, fileSize_, &layout,
                       fault))
      return false;
    y4m_ = true;
    subtype_ = MEDIASUBTYPE_I420;
    // The frame time is in units of 100 ns and rounds down: 30000:1001 gives 10000000 * 1001 /
    // 30000 = 333666.
    format_ = MakeVideoType(subtype_, layout.width, layout.height,
                            static_cast<REFERENCE_TIME>(10000000LL * layout.rateDen / layout.rateNum));
    capture_->SetOfferedTypes({format_});
    frames_.assign(layout.pictures.begin(), layout.pictures.end());
    return true;
  }

  // The streaming thread's loop: wait for the picture's time, read it, wait for the other file
  // streams, deliver. It ends on a stop or on a read error, which is reported to the graph as
  // EC_ERRORABORT.
  void Stream(StreamingThread& t) {
    const VIDEOINFOHEADER* v = format_.Video();
    REFERENCE_TIME period = v->AvgTimePerFrame;
    size_t picture = v->bmiHeader.biSizeImage;
    std::vector<uint8_t> buffer(picture);
    // For a raw file only whole pictures count; bytes left over at the end are not shown.
    uint64_t count = y4m_ ? frames_.size() : static_cast<uint64_t>(fileSize_) / picture;
    if (count == 0) {  // the file is shorter than one picture of the format
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
      return;
    }
    uint64_t start = GraphStartNs();
    // A local object, so every return below also takes this stream out of the pace.
    FileStreamPace::Member pace(FileStreamPace::Of(this));
    for (uint64_t k = 0;; ++k) {
      // Each due time is computed from the start and not from the previous picture, so delays do
      // not add up. The factor 100 turns the period into nanoseconds: picture 30 at 333667 is due
      // 1001001000 ns after the start.
      if (!t.WaitUntil(start + k * static_cast<uint64_t>(period) * 100)) return;
      if (State() != State_Running) continue;
      // Only the place in the file wraps; the sample times below go on rising. With 300 pictures,
      // k = 301 reads picture 1 again but carries time 301 * period.
      uint64_t i = k % count;
      off_t at = y4m_ ? frames_[i] : static_cast<off_t>(i * picture);
      if (!file_.ReadAt(buffer.data(), picture, at)) {
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return;
      }
      REFERENCE_TIME time = static_cast<REFERENCE_TIME>(k) * period;
      if (!pace.WaitTurn(time, t)) return;
      // The sample points into the buffer without a copy, and the next round overwrites it, so a
      // receiver that keeps the picture must copy it during Deliver.
      MediaSample s(buffer.data(), static_cast<long>(picture), static_cast<long>(picture), time, time + period);
      capture_->Deliver(&s, time);
      pace.Delivered(time + period);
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
  // As in the video filter, the thread must end before the members it reads.
  ~AudioFileFilter() override { thread_.Stop(); }
  MEDIA_FILTER_UNKNOWN

  bool Open(const std::string& path, std::string* fault) {
    file_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_.fd < 0) {
      *fault = std::strerror(errno);
      return false;
    }
    WavLayout layout;
    const File& file = file_;
    if (!ReadWavLayout([&file](void* dst, size_t n, int64_t at) { return file.ReadAt(dst, n, at); },
                       lseek(file_.fd, 0, SEEK_END), &layout, fault))
      return false;
    format_ = MakePcmType(layout.rate, layout.channels);
    dataAt_ = layout.dataAt;
    dataSize_ = static_cast<uint64_t>(layout.dataBytes);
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
    // A null type gives a null w and so E_FAIL. Acceptance changes nothing, so it needs no check
    // for a stopped filter.
    const WAVEFORMATEX* w = mt ? mt->Wave() : nullptr;
    const WAVEFORMATEX* own = format_.Wave();
    return w && w->nSamplesPerSec == own->nSamplesPerSec && w->nChannels == own->nChannels &&
                   w->wBitsPerSample == 16
               ? S_OK
               : E_FAIL;
  }



  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    // Stream reads the suggested size once at its start, so a change made during a run counts from
    // the next run.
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
    // A suggested size is rounded down to whole sample frames, such as 1001 to 1000 bytes for
    // stereo. Without a usable one a block lasts 20 ms: 48000 / 50 * 4 = 3840 bytes for 48 kHz
    // stereo.
    size_t block = alloc_.cbBuffer >= static_cast<long>(align) ? static_cast<size_t>(alloc_.cbBuffer) / align * align
                                                               : w->nSamplesPerSec / 50 * align;
    std::vector<uint8_t> buffer(block);
    uint64_t start = GraphStartNs();
    uint64_t position = 0;  // bytes delivered
    FileStreamPace::Member pace(FileStreamPace::Of(this));
    for (;;) {
      // A block is due when its last sample would have been captured, one block after its own
      // start time: the first 3840-byte block at 48 kHz stereo is due at 20 ms.
      uint64_t due = start + (position + block) / align * 1000000000ull / w->nSamplesPerSec;
      if (!t.WaitUntil(due)) return;
      if (State() != State_Running) continue;
      // With 1000 data bytes, a 400-byte block at position 800 takes 200 bytes from 800 and 200
      // from 0. Data shorter than a block is repeated as often as needed.
      for (size_t filled = 0; filled < block;) {  // wraps around the end of the data
        uint64_t in = (position + filled) % dataSize_;
        size_t n = static_cast<size_t>(std::min<uint64_t>(block - filled, dataSize_ - in));
        if (!file_.ReadAt(buffer.data() + filled, n, dataAt_ + static_cast<off_t>(in))) {
          NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
          return;
        }
        filled += n;
      }
      // Times come from the total of frames delivered, so rounding errors do not build up from
      // block to block.
      auto time = static_cast<REFERENCE_TIME>(position / align * 10000000ull / w->nSamplesPerSec);
      if (!pace.WaitTurn(time, t)) return;
      position += block;
      // This stop time is computed just as the next block's start will be, so consecutive samples
      // meet without a gap or an overlap.
      auto stop = static_cast<REFERENCE_TIME>(position / align * 10000000ull / w->nSamplesPerSec);
      MediaSample s(buffer.data(), static_cast<long>(block), static_cast<long>(block), time, stop);
      capture_->Deliver(&s, time);
      pace.Delivered(stop);
    }
  }

  MediaPin* capture_;
  File file_;
  off_t dataAt_ = 0;
  uint64_t dataSize_ = 0;
  ALLOCATOR_PROPERTIES alloc_;
  StreamingThread thread_;
};

// Returns the opened filter with the one reference it was created with, which passes to the
// caller. If Open fails, Release drops that reference, which closes the file too, and the reason
// is stored behind the path unless fault is null.
template <class Filter>
IBaseFilter* OpenFileFilter(const std::string& path, std::string* fault) {
  auto* f = new Filter();
  std::string why;
  if (f->Open(path, &why)) return f;
  f->Release();
  if (fault != nullptr) *fault = PathFault(path, why);
  return nullptr;
}

}  // namespace

IBaseFilter* CreateVideoFileFilter(const std::string& path, std::string* fault) {
  return OpenFileFilter<VideoFileFilter>(path, fault);
}

IBaseFilter* CreateAudioFileFilter(const std::string& path, std::string* fault) {
  return OpenFileFilter<AudioFileFilter>(path, fault);
}
