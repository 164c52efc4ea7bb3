// The V4L2 back-end against a simulated device behind its shim: listing, format negotiation with
// S_FMT and S_PARM, the DQBUF/QBUF cycle with time stamps and sequence gaps, controls as a property
// page, and a device that vanishes mid-stream.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/media_devices.h"
#include "platform/media_v4l2.h"
#include "platform/sync.h"
#include "platform/test_access.h"
#include "tests/support/grabber_callback.h"

namespace e2e_media_v4l2_test {

namespace {

// One capture device: takes YUYV and UYVY at 64 x 48 or 32 x 16, four mmap buffers, fills each
// dequeued buffer with its frame number, skips sequence 3, and is gone after `vanishAfter` frames.
struct SimDevice {
  // The one path the shim's open accepts; another path gets ENOENT.
  std::string path;
  bool open = false;
  uint32_t pixelformat = V4L2_PIX_FMT_YUYV;
  uint32_t width = 64, height = 48;
  v4l2_fract frame{1, 25};
  // Buffer k is handed out by mmap under offset k * 4096. The vectors must not be resized while a
  // mapping is in use, since mmap returns their own storage.
  std::vector<std::vector<uint8_t>> buffers;
  // Runs parallel to `buffers`: true from VIDIOC_QBUF until VIDIOC_DQBUF hands that buffer out.
  std::vector<bool> queued;
  bool streaming = false;
  // Raised before use, so the first frame carries 1, not 0.
  uint32_t sequence = 0;
  // Frames delivered so far. It also gives the next fill byte, the buffer to look at first, and
  // the moment the device is gone.
  uint32_t frames = 0;
  uint32_t vanishAfter = 1000;
  int brightness = 10;
  int input = 0;
  int qbufs = 0;
};
// Guards gSim. The shim functions and the test bodies both take it and it is not recursive, so a
// test must not call into the back-end while holding it.
std::mutex gSimLock;
SimDevice gSim;
// A made-up number that the kernel never sees; SimIoctl accepts no other descriptor.
constexpr int kSimFd = 4242;

// Answers each request under the lock. A case that accepts its request returns by itself; a
// `break` means refusal and ends in the EINVAL below the switch.
int SimIoctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> g(gSimLock);
  SimDevice& d = gSim;
  if (fd != kSimFd || !d.open) {
    errno = EBADF;
    return -1;
  }
  // Checked before the switch, so once the last frame is out every request fails, VIDIOC_QBUF and
  // VIDIOC_STREAMOFF included. With vanishAfter 8, the eighth DQBUF still succeeds and the request
  // after it gets ENODEV.
  if (d.frames >= d.vanishAfter) {
    errno = ENODEV;
    return -1;
  }
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      std::memset(c, 0, sizeof *c);
      std::strcpy(reinterpret_cast<char*>(c->card), "Sim Camera");
      std::strcpy(reinterpret_cast<char*>(c->bus_info), "usb-0000:00:14.0-1");
      c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // EINVAL past the last index is how a V4L2 enumeration ends.
      if (f->index > 1) break;
      f->pixelformat = f->index == 0 ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_UYVY;
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      // As a V4L2 driver may, this adjusts a request instead of refusing it: an unknown pixel
      // format keeps the former one, and while streaming nothing changes. The call still returns
      // 0, so the caller has to compare what comes back with what it asked for.
      if (request == VIDIOC_S_FMT && !d.streaming) {
        if (f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV || f->fmt.pix.pixelformat == V4L2_PIX_FMT_UYVY)
          d.pixelformat = f->fmt.pix.pixelformat;
        // Only the width decides: up to 32 gives 32 x 16, anything wider gives 64 x 48. The
        // requested height is ignored.
        bool small = f->fmt.pix.width <= 32;
        d.width = small ? 32 : 64;
        d.height = small ? 16 : 48;
      }
      f->fmt.pix.pixelformat = d.pixelformat;
      f->fmt.pix.width = d.width;
      f->fmt.pix.height = d.height;
      // YUYV and UYVY both take two bytes a pixel, so 32 x 16 gives 64 bytes a line and 1024 in
      // all.
      f->fmt.pix.bytesperline = d.width * 2;
      f->fmt.pix.sizeimage = d.width * d.height * 2;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      // Stored without rounding, so a test can compare the exact fraction the back-end sent.
      if (request == VIDIOC_S_PARM) d.frame = p->parm.capture.timeperframe;
      p->parm.capture.timeperframe = d.frame;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      // The size comes from the current width and height, so the format has to be set before the
      // buffers are requested. The count asked for is granted as it is.
      d.buffers.assign(r->count, std::vector<uint8_t>(d.width * d.height * 2));
      d.queued.assign(r->count, false);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= d.buffers.size()) break;
      b->length = static_cast<uint32_t>(d.buffers[b->index].size());
      // A token for mmap rather than a byte position: a 64 x 48 buffer holds 6144 bytes, more than
      // the 4096 between two offsets.
      b->m.offset = b->index * 4096;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= d.buffers.size()) break;
      d.queued[b->index] = true;
      // Counts the first round of queueing as well as every buffer handed back later.
      ++d.qbufs;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // Looks for a queued buffer in ring order, starting at frames % size. With four buffers and
      // five frames delivered the order is 1, 2, 3, 0. With no buffers the loop body never runs,
      // so there is no division by zero.
      for (uint32_t i = 0; i < d.queued.size(); ++i) {
        if (!d.queued[(d.frames + i) % d.queued.size()]) continue;
        uint32_t k = (d.frames + i) % static_cast<uint32_t>(d.queued.size());
        d.queued[k] = false;
        // The numbers run 1, 2, 4, 5, so a reader that compares neighbours finds exactly one
        // missing frame.
        if (++d.sequence == 3) ++d.sequence;  // one frame lost by the device
        // Filled before `frames` goes up, so the first frame holds zeros and frame k holds the
        // byte k.
        std::memset(d.buffers[k].data(), static_cast<int>(d.frames & 0xFF), d.buffers[k].size());
        ++d.frames;
        b->index = k;
        b->bytesused = static_cast<uint32_t>(d.buffers[k].size());
        b->sequence = d.sequence;
        b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // The stamp uses the monotonic clock, as the flag above says, split into seconds and
        // microseconds: 1234567890 ns becomes 1 s and 234567 us.
        uint64_t ns = platform::MonotonicNs();
        b->timestamp.tv_sec = static_cast<time_t>(ns / 1000000000ull);
        b->timestamp.tv_usec = static_cast<suseconds_t>((ns % 1000000000ull) / 1000);
        return 0;
      }
      // No buffer is queued, which is what a non-blocking DQBUF reports when it has nothing to
      // give.
      errno = EAGAIN;
      return -1;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      static const char* kNames[] = {"Composite", "S-Video", "Television"};
      if (in->index > 2) break;
      std::strcpy(reinterpret_cast<char*>(in->name), kNames[in->index]);
      // Inputs 0 and 1 share one type and differ only in index and name, yet the test expects a
      // composite and an S-Video connector for them.
      in->type = in->index == 2 ? V4L2_INPUT_TYPE_TUNER : V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_S_INPUT: {
      int index = *static_cast<int*>(arg);
      if (index < 0 || index > 2) break;
      d.input = index;
      return 0;
    }
    case VIDIOC_STREAMON:
      d.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      d.streaming = false;
      return 0;
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      // Only the NEXT_CTRL walk is answered. An id of 0 with the flag yields Brightness;
      // Brightness with the flag yields EINVAL, which ends the walk after one control.
      if (!(q->id & V4L2_CTRL_FLAG_NEXT_CTRL) || (q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL) >= V4L2_CID_BRIGHTNESS) break;
      // The id was read above, because this clears it together with the flag. Minimum, step and
      // default stay 0.
      std::memset(q, 0, sizeof *q);
      q->id = V4L2_CID_BRIGHTNESS;
      q->type = V4L2_CTRL_TYPE_INTEGER;
      std::strcpy(reinterpret_cast<char*>(q->name), "Brightness");
      q->maximum = 100;
      return 0;
    }
    case VIDIOC_G_CTRL:
      static_cast<v4l2_control*>(arg)->value = d.brightness;
      return 0;
    case VIDIOC_S_CTRL:
      d.brightness = static_cast<v4l2_control*>(arg)->value;
      return 0;
  }
  errno = EINVAL;
  return -1;
}

// The entries are positional, so their order has to match the members of V4l2Shim.
const V4l2Shim kSim = {
    [](const char* path, int) {
      std::lock_guard<std::mutex> g(gSimLock);
      // This is how "video1" fails although a file of that name exists in the folder.
      if (gSim.path != path) {
        errno = ENOENT;
        return -1;
      }
      gSim.open = true;
      return kSimFd;
    },
    [](int) {
      std::lock_guard<std::mutex> g(gSimLock);
      gSim.open = false;
      return 0;
    },
    SimIoctl,
    [](void*, size_t, int, int, int, int64_t offset) -> void* {
      std::lock_guard<std::mutex> g(gSimLock);
      // Turns the offset from VIDIOC_QUERYBUF back into an index. The pointer is the vector's own
      // storage, so the unmap entry below has nothing to free.
      return gSim.buffers[static_cast<size_t>(offset / 4096)].data();
    },
    [](void*, size_t) { return 0; },
    [](struct pollfd* fds, nfds_t, int) {
      // Sleeps before taking the lock, so other threads can reach the device meanwhile.
      platform::SleepMs(2);  // a frame every couple of milliseconds
      std::lock_guard<std::mutex> g(gSimLock);
      // Reports readable even when no buffer is queued; DQBUF then answers EAGAIN. Once the device
      // is gone only POLLERR is set.
      fds[0].revents = gSim.frames >= gSim.vanishAfter ? POLLERR : POLLIN;
      return 1;
    },
};

// Keeps a copy of what the test needs from each sample instead of the sample itself. The test
// reads the vectors without the lock, which is why it does so only after Stop().
class Collector final : public StackGrabberCallback {
 public:
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    uint8_t* d = nullptr;
    sample->GetPointer(&d);
    std::lock_guard<std::mutex> g(lock_);
    firstBytes.push_back(d[0]);
    lengths.push_back(sample->GetActualDataLength());
    times.push_back(time);
    cv_.notify_all();
    return S_OK;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::seconds(5), [&] { return firstBytes.size() >= n; });
  }
  std::vector<uint8_t> firstBytes;
  std::vector<long> lengths;
  std::vector<double> times;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
};

class MediaV4l2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so `folder_` has to be a writable array.
    ASSERT_NE(mkdtemp(folder_), nullptr);
    std::ofstream(std::string(folder_) + "/video0").put('x');
    std::ofstream(std::string(folder_) + "/video1").put('x');  // no such device behind the shim
    {
      std::lock_guard<std::mutex> g(gSimLock);
      // gSim is global and would otherwise carry frames, controls and the vanish limit from one
      // test into the next.
      gSim = SimDevice{};
      gSim.path = std::string(folder_) + "/video0";
    }
    SetDeviceFolderForTest(folder_);
    SetV4l2ShimForTest(&kSim);
  }
  void TearDown() override {
    SetV4l2ShimForTest(nullptr);
    SetDeviceFolderForTest(nullptr);
    // rmdir removes only an empty folder, so both files go first.
    unlink((std::string(folder_) + "/video0").c_str());
    unlink((std::string(folder_) + "/video1").c_str());
    rmdir(folder_);
  }
  char folder_[32] = "/tmp/qm_v4l2XXXXXX";
};

TEST_F(MediaV4l2Test, DeviceIsListedNegotiatedAndStreamsThroughMmapBuffers) {
  Collector col;  // outlives the graph whose grabber calls it
  MediaPtr<ICreateDevEnum> devEnum;
  CreateSystemDeviceEnum(&devEnum);
  std::vector<MediaPtr<IMoniker>> video;
  devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &video, 0);
  // The simulated camera is expected at index 1; entry 0 is not looked at.
  ASSERT_EQ(video.size(), 2u);
  MediaPtr<IPropertyBag> bag;
  video[1]->BindToStorage(&bag);
  std::string name, display;
  bag->Read("FriendlyName", &name);
  video[1]->GetDisplayName(&display);
  EXPECT_EQ(name, "Sim Camera");
  EXPECT_EQ(display, "v4l2:\\usb-0000:00:14.0-1");
  EXPECT_NE(display.find("\\usb"), std::string::npos);

  IBaseFilter* f = nullptr;
  ASSERT_EQ(video[1]->BindToObject(&f), S_OK);
  MediaPtr<IBaseFilter> filter(f);
  IPin* out = nullptr;
  filter->FindPin("Capture", &out);
  MediaPtr<IPin> outHeld(out);
  IAMStreamConfig* c = nullptr;
  ASSERT_EQ(QueryTo<IAMStreamConfig>(out, &c), S_OK);
  MediaPtr<IAMStreamConfig> config(c);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
  // 1/25 s in units of 100 ns.
  EXPECT_EQ(mt->Video()->AvgTimePerFrame, 400000);
  mt->Video()->bmiHeader.biCompression = kFourccI420;  // not offered: the driver keeps YUYV
  // The simulated S_FMT returns success here, so the failure can only come from noticing that the
  // returned format is not the one requested.
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  mt->Video()->bmiHeader.biCompression = kFourccUYVY;
  mt->Video()->bmiHeader.biWidth = 32;
  mt->Video()->bmiHeader.biHeight = 16;
  mt->Video()->AvgTimePerFrame = 333667;
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  {
    std::lock_guard<std::mutex> g(gSimLock);
    // The frame time goes to the driver as a fraction over the 10000000 units in a second, so
    // nothing is lost: 333667 / 10000000 s is about 29.97 frames a second.
    EXPECT_EQ(gSim.frame.numerator, 333667u);
    EXPECT_EQ(gSim.frame.denominator, 10000000u);
    EXPECT_EQ(gSim.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_UYVY));
  }
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(mt->Video()->bmiHeader.biWidth, 32);
  DeleteMediaType(mt);

  // The device's inputs: a one-hop crossbar upstream of the analog video input.
  IAMCrossbar* x = nullptr;
  // The capture filter does not offer the crossbar itself; it belongs to the filter upstream of
  // the analog pin.
  ASSERT_EQ(QueryTo<IAMCrossbar>(filter.get(), &x), E_NOINTERFACE);
  IPin* analog = nullptr;
  ASSERT_EQ(filter->FindPin("Analog Video In", &analog), S_OK);
  MediaPtr<IPin> analogHeld(analog);
  IPin* up = nullptr;
  ASSERT_EQ(analog->ConnectedTo(&up), S_OK);
  MediaPtr<IPin> upHeld(up);
  PIN_INFO info;
  up->QueryPinInfo(&info);
  MediaPtr<IBaseFilter> xbarFilter(info.pFilter);
  ASSERT_EQ(QueryTo<IAMCrossbar>(xbarFilter.get(), &x), S_OK);
  MediaPtr<IAMCrossbar> xbar(x);
  long outs = 0, ins = 0, related = 0, type = 0;
  xbar->get_PinCounts(&outs, &ins);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(ins, 3);
  long types[3];
  for (long i = 0; i < 3; ++i) {
    xbar->get_CrossbarPinInfo(true, i, &related, &type);
    types[i] = type;
  }
  EXPECT_EQ(types[0], PhysConn_Video_Composite);
  EXPECT_EQ(types[1], PhysConn_Video_SVideo);
  EXPECT_EQ(types[2], PhysConn_Video_Tuner);
  // Output 0 is fed from input 1, which must reach the device as VIDIOC_S_INPUT with index 1.
  EXPECT_EQ(xbar->Route(0, 1), S_OK);
  {
    std::lock_guard<std::mutex> g(gSimLock);
    EXPECT_EQ(gSim.input, 1);
  }

  ISpecifyPropertyPages* p = nullptr;
  ASSERT_EQ(QueryTo<ISpecifyPropertyPages>(filter.get(), &p), S_OK);
  MediaPtr<ISpecifyPropertyPages> pages(p);
  std::vector<MediaProperty> props;
  pages->GetProperties(&props);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].name, "Brightness");
  EXPECT_EQ(props[0].value, 10);
  EXPECT_EQ(pages->SetProperty("Brightness", 42), S_OK);

  IGraphBuilder* gb = nullptr;
  CreateMediaObject(CLSID_FilterGraph, &gb);
  MediaPtr<IGraphBuilder> graph(gb);
  graph->AddFilter(filter.get(), nullptr);
  MediaPtr<IBaseFilter> grabber = AddVideoGrabber(graph.get(), MEDIASUBTYPE_UYVY, &col);
  IPin* in = nullptr;
  grabber->FindPin("In", &in);
  MediaPtr<IPin> inHeld(in);
  ASSERT_EQ(graph->Connect(out, in), S_OK);
  IMediaControl* ctl = nullptr;
  QueryTo<IMediaControl>(graph.get(), &ctl);
  MediaPtr<IMediaControl> control(ctl);
  IMediaEventEx* ev = nullptr;
  QueryTo<IMediaEventEx>(graph.get(), &ev);
  MediaPtr<IMediaEventEx> events(ev);
  {
    std::lock_guard<std::mutex> g(gSimLock);
    // Set before Run(), while no frame has been delivered, so exactly the frames 0 to 7 arrive.
    gSim.vanishAfter = 8;
  }
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Eight frames take some 16 ms at the shim's pace, so the five seconds only bound a failure.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(filter.get()));
  control->Stop();
  ASSERT_EQ(col.firstBytes.size(), 8u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(col.firstBytes[k], k);
    EXPECT_EQ(col.lengths[k], 32 * 16 * 2);
    EXPECT_GE(col.times[k], 0.0);
    if (k > 0) {
      EXPECT_GE(col.times[k], col.times[k - 1]);
    }
  }
  IAMDroppedFrames* d = nullptr;
  ASSERT_EQ(QueryTo<IAMDroppedFrames>(filter.get(), &d), S_OK);
  long dropped = 0;
  d->GetNumDropped(&dropped);
  d->Release();
  EXPECT_EQ(dropped, 1);  // the sequence skipped 3
  std::lock_guard<std::mutex> g(gSimLock);
  // The eighth buffer's return is not counted: by then `frames` is 8 and the device answers ENODEV
  // first. That leaves 4 + 7 = 11. The guard is the last local declared and so is released before
  // the filters are, whose cleanup may call the shim and need the same lock.
  EXPECT_GE(gSim.qbufs, 4 + 7);  // every buffer queued, then handed back after each frame
}

TEST_F(MediaV4l2Test, AbsentDevicesFailCleanlyWithTheRealLibrary) {
  SetV4l2ShimForTest(nullptr);  // the real kernel interface: nothing in the folder is a device
  EXPECT_TRUE(ListV4l2CaptureDevices().empty());
  // The file exists but holds one ordinary byte, so opening it works and the capability query
  // cannot.
  EXPECT_EQ(CreateV4l2CaptureFilter(std::string(folder_) + "/video0"), nullptr);
  EXPECT_EQ(CreateV4l2CaptureFilter("/nonexistent/video9"), nullptr);
}

}  // namespace

}  // namespace e2e_media_v4l2_test
