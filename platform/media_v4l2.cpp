// The V4L2 capture filter and the real shim over libv4l2.
#include "platform/media_v4l2.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/media_crossbar.h"
#include "platform/media_device_folder.h"
#include "platform/sync.h"
#include "platform/test_access.h"

namespace {

// The lambdas capture nothing, so each converts to the plain function pointer its V4l2Shim slot
// needs. poll goes straight to the kernel because libv4l2 has no wrapper for it.
const V4l2Shim kReal = {
    [](const char* path, int flags) {
      // stat follows symbolic links, so a link to a device node passes the check. A missing path
      // and an ordinary file both end as ENODEV, which callers can put into text with strerror.
      struct stat st;
      if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) {  // only device nodes are asked
        errno = ENODEV;
        return -1;
      }
      return v4l2_open(path, flags);
    },
    [](int fd) { return v4l2_close(fd); },
    [](int fd, unsigned long request, void* arg) { return v4l2_ioctl(fd, request, arg); },
    [](void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
      return v4l2_mmap(start, length, prot, flags, fd, offset);
    },
    [](void* start, size_t length) { return v4l2_munmap(start, length); },
    [](struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); },
};
// Read once by ListV4l2CaptureDevices and CreateV4l2CaptureFilter; a filter keeps the shim it was
// made with, so a later swap does not touch filters that already exist.
std::atomic<const V4l2Shim*> gShim{&kReal};

// Repeats a request that a signal interrupted; any other failure comes back as a negative result
// with errno left for the caller.
int Xioctl(const V4l2Shim* s, int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = s->ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

struct PixelMap {
  uint32_t compression;  // of the media type (0: RGB24)
  uint32_t pixelformat;
};
// Searched in both directions: SetFormat looks up the compression to find the device format,
// SubtypeOfPixel goes the other way. A format missing here can neither be set nor listed.
constexpr PixelMap kPixels[] = {{kFourccUYVY, V4L2_PIX_FMT_UYVY},
                                {kFourccYUY2, V4L2_PIX_FMT_YUYV},
                                {kFourccYV12, V4L2_PIX_FMT_YVU420},
                                {kFourccI420, V4L2_PIX_FMT_YUV420},
                                {kBiRgb, V4L2_PIX_FMT_BGR24}};

// GUID_NULL means the format has no entry in kPixels: Supported then leaves it out, while
// ReadFormat puts YUY2 in its place. RGB24 needs its own case because its compression is 0, not a
// character code.
GUID SubtypeOfPixel(uint32_t pixelformat) {
  for (const PixelMap& p : kPixels)
    if (p.pixelformat == pixelformat) return p.compression == kBiRgb ? MEDIASUBTYPE_RGB24 : FourccSubtype(p.compression);
  return GUID_NULL;
}

// capabilities covers the whole physical device, device_caps just the opened node. Without that
// distinction, a metadata node beside a camera's video node would pass as a camera. Streaming is
// required because StartStreaming relies on mapped buffers.
bool CapturesVideo(const v4l2_capability& cap) {
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// format_ mirrors what the device last reported and changes through ReadFormat alone. OnRun maps
// the buffers and starts the thread that runs Stream; OnStop undoes this in reverse. Since
// SetFormat is refused unless stopped, Stream can use format_ and buffers_ without a lock.
class V4l2CaptureFilter final : public MediaFilter,
                                public IAMStreamConfig,
                                public IAMDroppedFrames,
                                public ISpecifyPropertyPages {
 public:
  // Takes over fd. The capture pin has to exist before ReadFormat, which offers the format on it.
  V4l2CaptureFilter(const V4l2Shim* shim, int fd, std::string name) : MediaFilter(std::move(name)), s_(shim), fd_(fd) {
    capture_ = AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    ReadFormat();
    MakeInputCrossbar();
  }
  ~V4l2CaptureFilter() override {
    // The order matters: streaming ends while the descriptor is still open, then liveFd_ turns to
    // -1 so that a crossbar that outlives the filter fails its routing instead of using a closed
    // or reused descriptor.
    OnStop();
    liveFd_->store(-1);
    s_->close(fd_);
  }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override {
    if (iid == IAMDroppedFrames::kIid) return MediaAnswer<IAMDroppedFrames>(this, out);
    if (iid == ISpecifyPropertyPages::kIid) return MediaAnswer<ISpecifyPropertyPages>(this, out);
    return MediaFilter::QueryExtra(iid, out);
  }
  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    // The format interface is reached through a pin but answered by the filter itself, because the
    // format belongs to the device and is kept in format_.
    if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }

  // ---- formats ----
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const VIDEOINFOHEADER* v = mt->Video();
    if (!v) return E_FAIL;
    const PixelMap* map = nullptr;
    for (const PixelMap& p : kPixels)
      if (p.compression == v->bmiHeader.biCompression) map = &p;
    // A compression outside kPixels is refused before the device is touched.
    if (!map) return E_FAIL;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(v->bmiHeader.biWidth);
    // A negative biHeight marks a top-down image, while the device wants a plain row count: -480
    // asks for 480 rows.
    f.fmt.pix.height = static_cast<uint32_t>(std::abs(v->bmiHeader.biHeight));
    f.fmt.pix.pixelformat = map->pixelformat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(s_, fd_, VIDIOC_S_FMT, &f) < 0) return E_FAIL;
    // A driver that picks another format or size has refused the one asked for.
    if (f.fmt.pix.pixelformat != map->pixelformat || f.fmt.pix.width != static_cast<uint32_t>(v->bmiHeader.biWidth) ||
        f.fmt.pix.height != static_cast<uint32_t>(std::abs(v->bmiHeader.biHeight))) {
      // The device has already switched to its own choice by now, so format_ must follow it even
      // though the call fails.
      ReadFormat();
      return E_FAIL;
    }
    // AvgTimePerFrame counts 100 ns units, hence the denominator of 10000000: 333667 asks for
    // 333667/10000000 s, about 29.97 frames a second. Zero leaves the device's rate alone.
    if (v->AvgTimePerFrame > 0) {
      v4l2_streamparm p{};
      p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      p.parm.capture.timeperframe.numerator = static_cast<uint32_t>(v->AvgTimePerFrame);
      p.parm.capture.timeperframe.denominator = 10000000;
      Xioctl(s_, fd_, VIDIOC_S_PARM, &p);  // drivers without frame-rate control keep their own
    }
    // Read back rather than copied from mt, since the driver may have settled on another frame
    // interval.
    ReadFormat();
    return S_OK;
  }
  // The caller receives a newly allocated copy and owns it.
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    if (format_.formattype == GUID_NULL) return E_FAIL;
    *mt = new AM_MEDIA_TYPE(format_);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(Supported().size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  // The index counts entries of Supported, not the driver's own format numbers. Entries differ in
  // subtype only: each takes the current size and frame time, or 640x480 at 333667 when no video
  // format is known. S_FALSE tells an enumerating caller that the list has ended.
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) override {
    auto list = Supported();
    if (index < 0 || index >= static_cast<int>(list.size())) return S_FALSE;
    const VIDEOINFOHEADER* cur = format_.Video();
    *mt = new AM_MEDIA_TYPE(MakeVideoType(list[static_cast<size_t>(index)], cur ? cur->bmiHeader.biWidth : 640,
                                          cur ? cur->bmiHeader.biHeight : 480, cur ? cur->AvgTimePerFrame : 333667));
    if (caps) std::memset(caps, 0, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
  }

  // ---- counters and controls ----
  HRESULT GetNumDropped(long* n) override { *n = dropped_.load(); return S_OK; }
  HRESULT GetNumNotDropped(long* n) override { *n = delivered_.load(); return S_OK; }
  HRESULT GetPages(int* count) override {
    std::vector<MediaProperty> p;
    GetProperties(&p);
    *count = p.empty() ? 0 : 1;
    return S_OK;
  }
  HRESULT GetProperties(std::vector<MediaProperty>* props) override {
    props->clear();
    v4l2_queryctrl q{};
    // With this flag the driver returns the next control above the given id and overwrites q.id
    // with the id it found. The flag must therefore be set again after each step, and the query
    // fails once no control is left.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Xioctl(s_, fd_, VIDIOC_QUERYCTRL, &q) == 0 && props->size() < 64) {
      // Buttons, strings and 64-bit controls are left out because they do not fit a property with
      // one plain value and a range.
      if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) &&
          (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN || q.type == V4L2_CTRL_TYPE_MENU)) {
        // The value starts at 0, so a control that cannot be read is still listed.
        v4l2_control c{q.id, 0};
        Xioctl(s_, fd_, VIDIOC_G_CTRL, &c);
        props->push_back({reinterpret_cast<const char*>(q.name), c.value, q.minimum, q.maximum});
      }
      q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return S_OK;
  }
  // Walks the controls as GetProperties does and sets the first whose name matches exactly.
  // E_INVALIDARG means no such name, E_FAIL that the driver refused the value.
  HRESULT SetProperty(const char* name, long value) override {
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Xioctl(s_, fd_, VIDIOC_QUERYCTRL, &q) == 0) {
      if (std::strcmp(reinterpret_cast<const char*>(q.name), name) == 0) {
        v4l2_control c{q.id, static_cast<int32_t>(value)};
        return Xioctl(s_, fd_, VIDIOC_S_CTRL, &c) == 0 ? S_OK : E_FAIL;
      }
      q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return E_INVALIDARG;
  }

  // ---- streaming ----
  HRESULT OnRun() override {
    if (!StartStreaming()) {
      // StartStreaming returns at the first failed step and leaves earlier buffers mapped; this
      // releases them.
      StopStreaming();
      return E_FAIL;
    }
    // Started last, so that buffers_ is complete before Stream indexes it.
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override {
    // The thread goes first, because Stream reads the mapped memory that StopStreaming unmaps.
    thread_.Stop();
    StopStreaming();
  }

 private:
  struct Buffer {
    void* data = nullptr;
    size_t length = 0;
  };

  // The device's inputs become a one-hop crossbar in front of an analog video input pin; routing an
  // input selects it on the device.
  void MakeInputCrossbar() {
    std::vector<CrossbarConnector> inputs;
    v4l2_input in{};
    for (in.index = 0; Xioctl(s_, fd_, VIDIOC_ENUMINPUT, &in) == 0 && in.index < 16; ++in.index) {
      std::string name = reinterpret_cast<const char*>(in.name);
      // Composite is the fallback: V4L2 marks tuners by type, but S-Video can be told apart only
      // by the input's name.
      long type = PhysConn_Video_Composite;
      if (in.type == V4L2_INPUT_TYPE_TUNER) type = PhysConn_Video_Tuner;
      else if (name.find("S-Video") != std::string::npos || name.find("SVideo") != std::string::npos) type = PhysConn_Video_SVideo;
      inputs.push_back({type, -1});
    }
    // A device without inputs gets neither a crossbar nor an analog pin.
    if (inputs.empty()) return;
    const V4l2Shim* shim = s_;
    // The routing callback shares this atomic instead of holding the filter, so it stays valid
    // after the filter is gone and then answers E_FAIL.
    auto fd = liveFd_;
    auto* xbar = new CrossbarFilter(Name() + " Crossbar", inputs, {{PhysConn_Video_VideoDecoder, -1}},
                                    [shim, fd](long, long input) {
                                      int index = static_cast<int>(input);
                                      int f = fd->load();
                                      return f >= 0 && Xioctl(shim, f, VIDIOC_S_INPUT, &index) == 0 ? S_OK : E_FAIL;
                                    });
    crossbar_ = MediaPtr<IBaseFilter>(static_cast<IBaseFilter*>(xbar));
    MediaPin* analog = AddPin("Analog Video In", PINDIR_INPUT, PIN_CATEGORY_ANALOGVIDEOIN);
    AM_MEDIA_TYPE analogType;
    analogType.majortype = MEDIATYPE_Video;
    MediaPin::Wire(xbar->OutputPin(0), analog, analogType);
  }

  // Keeps the driver's order but skips formats without a subtype: a device listing MJPEG and then
  // YUYV yields YUY2 at index 0.
  std::vector<GUID> Supported() {
    std::vector<GUID> list;
    v4l2_fmtdesc d{};
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (d.index = 0; Xioctl(s_, fd_, VIDIOC_ENUM_FMT, &d) == 0 && d.index < 64; ++d.index) {
      GUID g = SubtypeOfPixel(d.pixelformat);
      if (!(g == GUID_NULL)) list.push_back(g);
    }
    return list;
  }

  void ReadFormat() {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // On failure the previous format_ stays in place.
    if (Xioctl(s_, fd_, VIDIOC_G_FMT, &f) < 0) return;
    GUID subtype = SubtypeOfPixel(f.fmt.pix.pixelformat);
    if (subtype == GUID_NULL) subtype = MEDIASUBTYPE_YUY2;  // converted by libv4l2 when asked
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    REFERENCE_TIME frame = 333667;
    // Turns seconds per frame into 100 ns units: 1/30 gives 10000000 * 1 / 30 = 333333. A zero
    // denominator, which would divide by zero, keeps the default of 333667.
    if (Xioctl(s_, fd_, VIDIOC_G_PARM, &p) == 0 && p.parm.capture.timeperframe.denominator != 0)
      frame = static_cast<REFERENCE_TIME>(10000000LL * p.parm.capture.timeperframe.numerator /
                                          p.parm.capture.timeperframe.denominator);
    format_ = MakeVideoType(subtype, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height), frame);
    capture_->SetOfferedTypes({format_});
    // A connected pin is wired again to the same peer so that the connection carries the new type.
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), format_);
  }

  bool StartStreaming() {
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another number than the four asked for and writes it to req.count,
    // which the loop below follows. Fewer than two is refused, since the driver could not fill one
    // while another is being delivered.
    if (Xioctl(s_, fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) return false;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Xioctl(s_, fd_, VIDIOC_QUERYBUF, &b) < 0) return false;
      void* p = s_->mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) return false;
      // Stored before the buffer is queued, so StopStreaming can unmap it if a later step fails.
      // The position in buffers_ equals the driver's index, which Stream relies on.
      buffers_.push_back({p, b.length});
      if (Xioctl(s_, fd_, VIDIOC_QBUF, &b) < 0) return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(s_, fd_, VIDIOC_STREAMON, &type) < 0) return false;
    streaming_ = true;
    return true;
  }

  // Works after a partial start and when called twice: streaming_ guards STREAMOFF, and an empty
  // buffers_ skips the rest.
  void StopStreaming() {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(s_, fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (Buffer& b : buffers_) s_->munmap(b.data, b.length);
    if (!buffers_.empty()) {
      // A count of 0 frees the driver's buffers. It comes after the unmapping because a driver may
      // refuse while they are mapped, and it is needed because drivers reject a new format while
      // buffers are allocated.
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      Xioctl(s_, fd_, VIDIOC_REQBUFS, &req);
    }
    buffers_.clear();
  }

  void Stream(StreamingThread& t) {
    const VIDEOINFOHEADER* v = format_.Video();
    bool rgb = format_.subtype == MEDIASUBTYPE_RGB24;
    int width = v->bmiHeader.biWidth, height = v->bmiHeader.biHeight;
    REFERENCE_TIME period = v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : 333667;
    std::vector<uint8_t> flipped(rgb ? v->bmiHeader.biSizeImage : 0);
    bool haveSequence = false;
    uint32_t lastSequence = 0;
    while (!t.Stopping()) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms limit bounds how long a silent device can delay the check for a stop.
      int r = s_->poll(&p, 1, 100);
      if (t.Stopping()) return;
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP)) || Xioctl(s_, fd_, VIDIOC_DQBUF, &b) < 0) {
        if (r > 0 && errno == EAGAIN) continue;
        // The thread ends by itself here; the buffers stay mapped until OnStop.
        NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
        return;
      }
      // A jump from 10 to 13 counts two lost frames, 11 and 12. haveSequence keeps a run's first
      // frame from counting as a gap, and a number that goes backwards adds nothing.
      if (haveSequence && b.sequence > lastSequence + 1) dropped_.fetch_add(static_cast<long>(b.sequence - lastSequence - 1));
      haveSequence = true;
      lastSequence = b.sequence;
      REFERENCE_TIME time = MapTime(b);
      // Outside the running state frames are still taken and queued again, but neither delivered
      // nor counted.
      if (State() == State_Running && b.index < buffers_.size()) {
        auto* data = static_cast<uint8_t*>(buffers_[b.index].data);
        long length = static_cast<long>(b.bytesused);
        if (rgb) {  // BGR24 rows come top-down; the RGB24 type is bottom-up
          size_t stride = static_cast<size_t>(width) * 3;
          length = static_cast<long>(std::min(flipped.size(), static_cast<size_t>(b.bytesused)));
          // Row y lands in row height - 1 - y: with width 4 and height 2 the stride is 12, so row
          // 0 goes to offset 12 and row 1 to offset 0. The loop stops at the first row not wholly
          // inside length, so a short frame is not read past its end.
          for (int y = 0; y < height && static_cast<size_t>(y + 1) * stride <= static_cast<size_t>(length); ++y)
            std::memcpy(flipped.data() + static_cast<size_t>(height - 1 - y) * stride, data + static_cast<size_t>(y) * stride, stride);
          data = flipped.data();
        }
        // The sample points into the mapped buffer or flipped without copying, so its data holds
        // only until the buffer is queued again and the next frame arrives.
        MediaSample s(data, static_cast<long>(buffers_[b.index].length), length, time, time + period);
        capture_->Deliver(&s, time);
        delivered_.fetch_add(1);
      }
      // Every dequeued buffer goes back, delivered or not, or the driver would run out of buffers
      // to fill. It must follow Deliver, as the driver may overwrite the memory at once.
      if (Xioctl(s_, fd_, VIDIOC_QBUF, &b) < 0) {
        NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
        return;
      }
    }
  }

  // The buffer's monotonic time stamp on the graph's clock; the arrival time when it has none.
  REFERENCE_TIME MapTime(const v4l2_buffer& b) const {
    uint64_t start = GraphStartNs();
    uint64_t ns = platform::MonotonicNs();
    if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (b.timestamp.tv_sec != 0 || b.timestamp.tv_usec != 0))
      ns = static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000000ull + static_cast<uint64_t>(b.timestamp.tv_usec) * 1000ull;
    // Nanoseconds become 100 ns units: a stamp 0.5 s after the start gives 500000000 / 100 =
    // 5000000. A frame captured before the start becomes 0, where the unsigned subtraction would
    // wrap.
    return ns > start ? static_cast<REFERENCE_TIME>((ns - start) / 100) : 0;
  }

  const V4l2Shim* s_;
  int fd_;
  // Must be declared after fd_, whose value initializes it.
  std::shared_ptr<std::atomic<int>> liveFd_ = std::make_shared<std::atomic<int>>(fd_);
  MediaPtr<IBaseFilter> crossbar_;
  MediaPin* capture_;
  AM_MEDIA_TYPE format_;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  // Atomic because the streaming thread writes the counters while other threads may ask for them.
  std::atomic<long> dropped_{0};
  std::atomic<long> delivered_{0};
  StreamingThread thread_;
};

}  // namespace

const V4l2Shim& RealV4l2Shim() { return kReal; }
// Null brings the real shim back. Only the pointer is kept, so a test's shim must outlive every
// filter created with it.
void SetV4l2ShimForTest(const V4l2Shim* shim) { gShim.store(shim ? shim : &kReal); }

std::vector<V4l2Device> ListV4l2CaptureDevices() {
  const V4l2Shim* s = gShim.load();
  std::string folder = MediaDeviceFolder();
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "video", 5) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order. The sort is by text, so video10 comes before video2.
  std::sort(names.begin(), names.end());
  std::vector<V4l2Device> devices;
  for (const std::string& n : names) {
    std::string path = folder + "/" + n;
    int fd = s->open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that cannot be opened is left out without failing the whole listing.
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (Xioctl(s, fd, VIDIOC_QUERYCAP, &cap) == 0 && CapturesVideo(cap))
      devices.push_back({path, reinterpret_cast<const char*>(cap.card),
                         std::string("v4l2:\\") + reinterpret_cast<const char*>(cap.bus_info)});
    // Nodes are opened only to be asked; CreateV4l2CaptureFilter opens the chosen path again.
    s->close(fd);
  }
  return devices;
}

IBaseFilter* CreateV4l2CaptureFilter(const std::string& path, std::string* fault) {
  const V4l2Shim* s = gShim.load();
  int fd = s->open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (fault != nullptr) *fault = path + ": " + std::strerror(errno);
    return nullptr;
  }
  v4l2_capability cap{};
  if (Xioctl(s, fd, VIDIOC_QUERYCAP, &cap) < 0 || !CapturesVideo(cap)) {
    if (fault != nullptr) *fault = path + ": not a video capture device with streaming";
    s->close(fd);
    return nullptr;
  }
  // From here the filter owns fd and closes it in its destructor.
  return new V4l2CaptureFilter(s, fd, reinterpret_cast<const char*>(cap.card));
}
