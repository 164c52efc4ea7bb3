// The capture graph running in real time: synthetic frames and tone reaching sample grabbers, stream
// control, stop waiting for a slow callback, events posted to a window, dropped frames, captions, and
// device arrival and removal in a watched folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "platform/sync.h"
#include "platform/test_access.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "tests/support/media_test_util.h"

using qmtest::Query;
using qmtest::Pin;

namespace {

// Records what a grabber hands over; tests wait for a number of samples.
class Recorder final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == ISampleGrabberCB::kIid) {
      *out = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because recorders live on the test's stack and no Release may delete
  // them. Each test therefore declares its recorder before the graph, whose destructor stops the
  // stream while the recorder still exists.
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    long length = sample->GetActualDataLength();
    // Only the first sample is delayed. The sleep comes before the lock is taken, so Count and
    // WaitFor can still be called from the test while the callback is held up.
    if (delayMs > 0 && count_ == 0) {
      inside.store(true);
      platform::SleepMs(static_cast<uint32_t>(delayMs));
    }
    std::lock_guard<std::mutex> g(lock_);
    times.push_back(time);
    lengths.push_back(length);
    // decode runs with lock_ held, so it must not call Count or WaitFor on the same recorder: the
    // mutex is not recursive and the thread would block on itself. It also has to copy what it
    // needs, as the data belongs to the sample.
    if (decode) numbers.push_back(decode(data, length));
    ++count_;
    ended.store(true);
    cv_.notify_all();
    return S_OK;
  }
  HRESULT BufferCB(double, uint8_t*, long) override { return S_OK; }
  // The condition is checked before the first wait, so samples that came earlier count too. False
  // means that the time ran out.
  bool WaitFor(size_t n, uint32_t ms = 5000) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
  }

  // Optional: turns the sample's bytes into one number for the numbers list, which stays empty
  // without it.
  std::function<uint32_t(const uint8_t*, long)> decode;
  int delayMs = 0;
  std::atomic<bool> inside{false};
  std::atomic<bool> ended{false};
  // The three lists grow under lock_ but are public and read without it, so the tests look at them
  // only after Stop has returned.
  std::vector<double> times;
  std::vector<long> lengths;
  std::vector<uint32_t> numbers;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

struct Graph {
  MediaPtr<IGraphBuilder> graph;
  MediaPtr<ICaptureGraphBuilder2> builder;
  Graph() {
    CreateMediaObject(CLSID_FilterGraph, &graph);
    CreateMediaObject(CLSID_CaptureGraphBuilder2, &builder);
    builder->SetFiltergraph(graph.get());
  }
  // Stops the stream before the members are released, also when a failed ASSERT leaves the test
  // early.
  ~Graph() { Control()->Stop(); }
  MediaPtr<IMediaControl> Control() { return Query<IMediaControl>(graph.get()); }
  // A synthetic video source of the device's kind, added to the graph.
  MediaPtr<IBaseFilter> AddVideo(const SyntheticVideoDevice& d) {
    MediaPtr<IBaseFilter> video(CreateSyntheticVideoFilter(d));
    graph->AddFilter(video.get(), nullptr);
    return video;
  }
  // A grabber of the given type behind the source's pin of the category.
  MediaPtr<IBaseFilter> Grab(IBaseFilter* source, const GUID& category, const AM_MEDIA_TYPE& type, Recorder* rec,
                             const char* name) {
    IBaseFilter* g = nullptr;
    CreateMediaObject(CLSID_SampleGrabber, &g);
    MediaPtr<IBaseFilter> grabber(g);
    graph->AddFilter(grabber.get(), name);
    auto sg = Query<ISampleGrabber>(grabber.get());
    sg->SetMediaType(&type);
    sg->SetCallback(rec, 0);
    // The media type is set on the grabber before this call, because it limits what the pin may
    // connect with. The builder may put a filter in between, as the caption test shows. EXPECT is
    // used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(builder->RenderStream(&category, nullptr, source, nullptr, grabber.get()), S_OK);
    return grabber;
  }
};

AM_MEDIA_TYPE VideoAny() {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  return mt;
}

TEST(MediaStreaming, SyntheticFramesCarryConsecutiveCountersAtTheAskedRate) {
  struct Case {
    GUID subtype;
    uint32_t compression;
  } cases[] = {{MEDIASUBTYPE_UYVY, kFourccUYVY},
               {MEDIASUBTYPE_I420, kFourccI420},
               {MEDIASUBTYPE_RGB24, kBiRgb},
               {MEDIASUBTYPE_Y211, kFourccY211}};  // a device made to accept 10-bit v210
  for (const Case& c : cases) {
    Recorder rec;
    Graph g;
    SyntheticVideoDevice d;
    d.accepts.push_back({kFourccY211, false});
    MediaPtr<IBaseFilter> video = g.AddVideo(d);
    auto config = Query<IAMStreamConfig>(Pin(video.get(), "Capture").get());
    AM_MEDIA_TYPE* mt = nullptr;
    config->GetFormat(&mt);
    mt->Video()->AvgTimePerFrame = 200000;  // 50 frames a second
    // Only the picture header is changed and the subtype stays as GetFormat gave it, so the device
    // has to take the new format from biCompression. The sample lengths checked below depend on
    // that.
    mt->Video()->bmiHeader.biCompression = c.compression;
    mt->Video()->bmiHeader.biWidth = 640;
    mt->Video()->bmiHeader.biHeight = 360;
    ASSERT_EQ(config->SetFormat(mt), S_OK);
    // GetFormat hands out an allocated type that the caller must free; the device keeps its format
    // from SetFormat without it.
    DeleteMediaType(mt);
    rec.decode = [&](const uint8_t* d, long) { return SyntheticFrameNumber(d, c.subtype, 640, 360); };
    g.Grab(video.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &rec, "Video Grabber");
    uint64_t start = platform::MonotonicNs();
    ASSERT_EQ(g.Control()->Run(), S_OK);
    ASSERT_TRUE(rec.WaitFor(10));
    uint64_t elapsed = platform::MonotonicNs() - start;
    ASSERT_EQ(g.Control()->Stop(), S_OK);
    // Frame 0 is due at once and frame 9 after 9 * 20 = 180 ms; the limit of 170 ms leaves 10 ms
    // for the start.
    EXPECT_GE(elapsed, 170'000'000u);  // ten frames at 50 per second take at least 0.18 s
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(rec.numbers[i], i) << GuidName(c.subtype);
      // The tolerance is far below any timer's jitter, so the sample times must be computed from
      // the frame number and not measured.
      EXPECT_NEAR(rec.times[i], 0.02 * static_cast<double>(i), 1e-9);
      EXPECT_EQ(rec.lengths[i], static_cast<long>(VideoImageSize(c.subtype, 640, 360)));
    }
  }
}

TEST(MediaStreaming, HeldStreamDropsSamplesUntilStarted) {
  Recorder rec;
  Graph g;
  SyntheticVideoDevice d;
  d.avgTimePerFrame = 100000;
  d.width = 320;
  d.height = 240;
  MediaPtr<IBaseFilter> video = g.AddVideo(d);
  rec.decode = [](const uint8_t* data, long) { return SyntheticFrameNumber(data, MEDIASUBTYPE_UYVY, 320, 240); };
  g.Grab(video.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &rec, "Video Grabber");
  // A start time that never comes holds the stream. It is set before Run, so not even the first
  // frame gets through.
  REFERENCE_TIME hold = MAXLONGLONG;
  ASSERT_EQ(g.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &hold, nullptr, 0, 0), S_OK);
  ASSERT_EQ(g.Control()->Run(), S_OK);
  auto frames = Query<IAMDroppedFrames>(video.get());
  long made = 0;
  // Waits up to about 5 s for the device to have made three frames. Without this the zero count
  // below could simply mean that nothing had been produced yet.
  for (int i = 0; i < 500 && made < 3; ++i) {
    platform::SleepMs(10);
    frames->GetNumNotDropped(&made);
  }
  // With made at 3, frames 0, 1 and 2 have been counted and frame 2 may still be on its way, so
  // the first number recorded may be 2 but not less.
  ASSERT_GE(made, 3);
  EXPECT_EQ(rec.Count(), 0u);
  REFERENCE_TIME never = MAXLONGLONG;
  // No start time together with a stop time that never comes opens the held stream while the graph
  // is running.
  ASSERT_EQ(g.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0), S_OK);
  ASSERT_TRUE(rec.WaitFor(2));
  g.Control()->Stop();
  // The device counts a frame as made before it reaches the held pin, so the one frame on its way
  // there when the stream starts may pass; every frame before it was dropped.
  EXPECT_GE(rec.numbers[0], static_cast<uint32_t>(made - 1));
}

TEST(MediaStreaming, StopReturnsOnlyAfterASlowCallbackHasEnded) {
  Recorder rec;
  Graph g;
  SyntheticVideoDevice d;
  d.width = 64;
  d.height = 64;
  MediaPtr<IBaseFilter> video = g.AddVideo(d);
  rec.delayMs = 300;
  g.Grab(video.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &rec, "Video Grabber");
  ASSERT_EQ(g.Control()->Run(), S_OK);
  // Stop has to be called while the callback is asleep, so the test first waits to see the
  // recorder inside it.
  for (int i = 0; i < 500 && !rec.inside.load(); ++i) platform::SleepMs(5);
  ASSERT_TRUE(rec.inside.load());
  ASSERT_EQ(g.Control()->Stop(), S_OK);
  // Checked straight after Stop with no wait: if Stop had returned during the 300 ms sleep, ended
  // would still be false.
  EXPECT_TRUE(rec.ended.load());
  size_t after = rec.Count();
  // Leaves time for a late callback to show itself; the count must stay where it was when Stop
  // returned.
  platform::SleepMs(100);
  EXPECT_EQ(rec.Count(), after);
}

// Events go to the window as message 1025 and are fetched in the order they came.
TEST(MediaEvents, EventsReachTheWindowAndAreFetchedInOrder) {
  WNDCLASS wc;
  wc.lpszClassName = "MediaEventTest";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND window = CreateWindowEx(0, "MediaEventTest", "events", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr);
  for (long fault : {EC_ERRORABORT, EC_DEVICE_LOST}) {
    Recorder rec;
    Graph g;
    SyntheticVideoDevice d;
    d.width = 64;
    d.height = 64;
    d.avgTimePerFrame = 100000;
    (fault == EC_ERRORABORT ? d.errorAbortAfter : d.deviceLostAfter) = 2;
    MediaPtr<IBaseFilter> video = g.AddVideo(d);
    g.Grab(video.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &rec, "Video Grabber");
    auto events = Query<IMediaEventEx>(g.graph.get());
    // WM_USER is 1024, so the message is the 1025 looked for below. The 77 comes back unchanged as
    // lParam.
    ASSERT_EQ(events->SetNotifyWindow(window, WM_USER + 1, 77), S_OK);
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With a timeout of 0 an empty queue answers E_ABORT at once, which shows that nothing was
    // posted before Run.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    MSG msg;
    bool got = false;
    // The message only says that events are waiting; their code and parameters are fetched through
    // GetEvent. The loop gives up after 500 looks with 10 ms waits.
    for (int i = 0; i < 500 && !got; ++i) {
      if (PeekMessage(&msg, window, 1025, 1025, PM_REMOVE)) got = true;
      else WaitMessageTimeout(10);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(msg.lParam, 77);
    // A second event is queued behind the fault, so the two fetches below can tell whether the
    // order is kept.
    Query<IMediaEventSink>(g.graph.get())->Notify(EC_COMPLETE, 5, 6);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, fault);
    if (fault == EC_DEVICE_LOST) {
      EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(video.get()));
      EXPECT_EQ(p2, 0);
    } else {
      EXPECT_EQ(p1, E_FAIL);
    }
    // The first parameter of a lost device is an interface pointer, so the parameters are handed
    // back only after the checks that use them.
    events->FreeEventParams(code, p1, p2);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(p1, 5);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    // The fault was set to come after two frames, and no sample may follow it.
    EXPECT_EQ(rec.Count(), 2u);
    g.Control()->Stop();
    // Empties the window's queue, as a message left over from this round would end the next
    // round's wait before its own fault had come.
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
    }
  }
  DestroyWindow(window);
}

TEST(MediaStreaming, DroppedFramesAreCountedAndOneShotTakesOne) {
  Recorder rec;
  Graph g;
  SyntheticVideoDevice d;
  d.width = 64;
  d.height = 64;
  d.avgTimePerFrame = 50000;
  d.dropEvery = 3;
  MediaPtr<IBaseFilter> video = g.AddVideo(d);
  rec.decode = [](const uint8_t* data, long) { return SyntheticFrameNumber(data, MEDIASUBTYPE_UYVY, 64, 64); };
  g.Grab(video.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &rec, "Video Grabber");
  ASSERT_EQ(g.Control()->Run(), S_OK);
  // With every third frame dropped, the six samples are frames 0, 1, 3, 4, 6 and 7, so at least
  // frames 2 and 5 are lost by then. The graph runs on until Stop, so the count of drops may be
  // higher.
  ASSERT_TRUE(rec.WaitFor(6));
  g.Control()->Stop();
  long dropped = 0, kept = 0;
  auto counts = Query<IAMDroppedFrames>(video.get());
  counts->GetNumDropped(&dropped);
  counts->GetNumNotDropped(&kept);
  EXPECT_GE(dropped, 2);  // frames 2 and 5 of the first eight
  EXPECT_EQ(rec.numbers[0], 0u);
  EXPECT_EQ(rec.numbers[1], 1u);
  // The number drawn into the picture counts dropped frames as well, so a drop shows as a gap.
  EXPECT_EQ(rec.numbers[2], 3u);  // frame 2 was dropped

  Recorder one;
  Graph h;
  MediaPtr<IBaseFilter> again(CreateSyntheticVideoFilter(d));
  h.graph->AddFilter(again.get(), nullptr);
  auto grabber = h.Grab(again.get(), PIN_CATEGORY_CAPTURE, VideoAny(), &one, "Video Grabber");
  Query<ISampleGrabber>(grabber.get())->SetOneShot(true);
  auto events = Query<IMediaEventEx>(h.graph.get());
  ASSERT_EQ(h.Control()->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Ten frame times of 5 ms, enough for a second sample to show if the grabber went on after its
  // first.
  platform::SleepMs(50);
  h.Control()->Stop();
  EXPECT_EQ(one.Count(), 1u);
}

TEST(MediaStreaming, CaptionPairsArriveFromTheCcPinAndThroughTheDecoder) {
  for (bool vbi : {false, true}) {
    Recorder rec;
    Graph g;
    SyntheticVideoDevice d;
    d.width = 64;
    d.height = 64;
    d.avgTimePerFrame = 100000;
    (vbi ? d.vbiPin : d.ccPin) = true;
    MediaPtr<IBaseFilter> video = g.AddVideo(d);
    // Packs the two bytes with the first one lowest; the expected value below is put together the
    // same way.
    rec.decode = [](const uint8_t* data, long) { return static_cast<uint32_t>(data[0] | (data[1] << 8)); };
    AM_MEDIA_TYPE line21;
    line21.majortype = MEDIATYPE_AUXLine21Data;
    line21.subtype = MEDIASUBTYPE_Line21_BytePair;
    g.Grab(video.get(), vbi ? PIN_CATEGORY_VBI : PIN_CATEGORY_CC, line21, &rec, "Caption Grabber");
    ASSERT_EQ(g.Control()->Run(), S_OK);
    ASSERT_TRUE(rec.WaitFor(4));
    g.Control()->Stop();
    for (uint32_t k = 0; k < 4; ++k) {
      uint8_t pair[2];
      SyntheticLine21Pair(k, pair);
      EXPECT_EQ(rec.numbers[k], static_cast<uint32_t>(pair[0] | (pair[1] << 8)));
      EXPECT_EQ(rec.lengths[k], 2);
    }
    IBaseFilter* decoder = nullptr;
    // Only the VBI pin needs a decoder to get byte pairs, so the builder must have added one in
    // that round and none in the other. The reference found is released by hand.
    EXPECT_EQ(g.graph->FindFilterByName("CC Decoder", &decoder) == S_OK, vbi);
    if (decoder) decoder->Release();
  }
}

TEST(MediaStreaming, ToneIsASineInNegotiatedBlocks) {
  Recorder rec;
  Graph g;
  MediaPtr<IBaseFilter> tone(CreateSyntheticToneFilter({}));
  g.graph->AddFilter(tone.get(), nullptr);
  MediaPtr<IPin> out = Pin(tone.get(), "Capture");
  auto config = Query<IAMStreamConfig>(out.get());
  AM_MEDIA_TYPE* mt = nullptr;
  config->GetFormat(&mt);
  mt->Wave()->nSamplesPerSec = 32000;
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  mt->Wave()->nChannels = 6;
  // Six channels are refused, and the refusal must leave the 32-kHz format in force: the block
  // time and the sine checks below rely on it.
  EXPECT_EQ(config->SetFormat(mt), E_FAIL);
  DeleteMediaType(mt);
  ALLOCATOR_PROPERTIES props;
  props.cBuffers = 20;
  // 5120 bytes are 1280 stereo frames, 40 ms at 32 kHz. The size is suggested before Grab connects
  // the pin.
  props.cbBuffer = 5120;
  props.cbAlign = 2;
  ASSERT_EQ(Query<IAMBufferNegotiation>(out.get())->SuggestAllocatorProperties(&props), S_OK);
  std::vector<int16_t> pcm;
  std::mutex pcmLock;
  rec.decode = [&](const uint8_t* d, long n) {
    std::lock_guard<std::mutex> l(pcmLock);
    const auto* s = reinterpret_cast<const int16_t*>(d);
    // n counts bytes, so n / 2 values are copied. They are kept because the checks need the
    // samples after the callback has returned.
    pcm.insert(pcm.end(), s, s + n / 2);
    return 0u;
  };
  AM_MEDIA_TYPE audio;
  audio.majortype = MEDIATYPE_Audio;
  g.Grab(tone.get(), PIN_CATEGORY_CAPTURE, audio, &rec, "Audio Grabber");
  ASSERT_EQ(g.Control()->Run(), S_OK);
  ASSERT_TRUE(rec.WaitFor(3));
  g.Control()->Stop();
  EXPECT_EQ(rec.lengths[0], 5120);
  EXPECT_NEAR(rec.times[1], 1280.0 / 32000.0, 1e-6);
  // 32 samples a period at 32 kHz: left equals right, zero at 0, peak at 8, trough at 24.
  EXPECT_EQ(pcm[0], 0);
  // The channels alternate, so frame 8 is at index 16 on the left and 17 on the right, and frame
  // 24 is at 48.
  EXPECT_EQ(pcm[16], 16384);
  EXPECT_EQ(pcm[17], 16384);
  EXPECT_EQ(pcm[48], -16384);
  // The peak five periods later, at frame 168, shows that the tone keeps its period.
  EXPECT_EQ(pcm[2 * 32 * 5 + 16], 16384);
}

// A DV camera: its stream configuration is interleaved, the second capture pin gives the picture, and
// the interleaved pin feeds the DV splitter, whose second output carries the sound.
TEST(MediaStreaming, DvCameraFeedsPictureAndSplitterSound) {
  Recorder pictures, sound;
  Graph g;
  SyntheticVideoDevice d;
  d.friendlyName = "Microsoft DV Camera and VCR";
  d.dv = true;
  // 40 ms in units of 100 ns, which is why a sound block below has 1920 frames at 48 kHz.
  d.avgTimePerFrame = 400000;
  MediaPtr<IBaseFilter> camera(CreateSyntheticVideoFilter(d));
  g.graph->AddFilter(camera.get(), nullptr);
  IAMStreamConfig* c = nullptr;
  ASSERT_EQ(g.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.get(), IAMStreamConfig::kIid,
                                     reinterpret_cast<void**>(&c)),
            S_OK);
  MediaPtr<IAMStreamConfig> config(c);
  AM_MEDIA_TYPE* mt = nullptr;
  config->GetFormat(&mt);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Interleaved);
  EXPECT_NE(mt->Video(), nullptr);
  DeleteMediaType(mt);
  IPin* p = nullptr;
  // The index counts from 0, so 1 asks for the second capture pin. No media type is given, as that
  // would narrow the search.
  ASSERT_EQ(g.builder->FindPin(camera.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, false, 1, &p), S_OK);
  MediaPtr<IPin> video(p);
  std::string id;
  video->QueryId(&id);
  EXPECT_EQ(id, "DV Vid Out");
  IBaseFilter* gr = nullptr;
  CreateMediaObject(CLSID_SampleGrabber, &gr);
  MediaPtr<IBaseFilter> videoGrabber(gr);
  g.graph->AddFilter(gr, "Video Grabber");
  AM_MEDIA_TYPE uyvy;
  uyvy.majortype = MEDIATYPE_Video;
  uyvy.subtype = MEDIASUBTYPE_UYVY;
  Query<ISampleGrabber>(gr)->SetMediaType(&uyvy);
  Query<ISampleGrabber>(gr)->SetCallback(&pictures, 0);
  ASSERT_EQ(g.graph->Connect(video.get(), Pin(gr, "In").get()), S_OK);
  IBaseFilter* sp = nullptr;
  ASSERT_EQ(CreateMediaObject(CLSID_DVSplitter, &sp), S_OK);
  MediaPtr<IBaseFilter> splitter(sp);
  g.graph->AddFilter(sp, "DV Splitter");
  ASSERT_EQ(g.graph->Connect(Pin(camera.get(), "DV A/V Out").get(), Pin(sp, "Input").get()), S_OK);
  ASSERT_EQ(g.builder->FindPin(sp, PINDIR_OUTPUT, nullptr, nullptr, false, 1, &p), S_OK);
  MediaPtr<IPin> audioOut(p);
  AM_MEDIA_TYPE audio;
  audio.majortype = MEDIATYPE_Audio;
  // gr is used again here; the first grabber is kept by videoGrabber, so its reference is not
  // lost.
  CreateMediaObject(CLSID_SampleGrabber, &gr);
  MediaPtr<IBaseFilter> audioGrabber(gr);
  g.graph->AddFilter(gr, "Audio Grabber");
  Query<ISampleGrabber>(gr)->SetMediaType(&audio);
  Query<ISampleGrabber>(gr)->SetCallback(&sound, 0);
  ASSERT_EQ(g.graph->Connect(audioOut.get(), Pin(gr, "In").get()), S_OK);
  ASSERT_EQ(g.Control()->Run(), S_OK);
  ASSERT_TRUE(pictures.WaitFor(2));
  ASSERT_TRUE(sound.WaitFor(2));
  g.Control()->Stop();
  // UYVY takes 2 bytes a pixel, so a 720x480 picture is 691200 bytes.
  EXPECT_EQ(pictures.lengths[0], 720 * 480 * 2);
  EXPECT_EQ(sound.lengths[0], 1920 * 4);  // 40 ms of 48-kHz stereo
}

// The preview renderer paints the pictures it gets into its child window of the owner.
TEST(MediaStreaming, RendererPaintsThePictureIntoItsWindow) {
  WNDCLASS wc;
  wc.lpszClassName = "MediaPaintOwner";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND owner = CreateWindowEx(0, "MediaPaintOwner", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);
  {
    // The inner block makes the graph go before the owner window is destroyed.
    Graph g;
    SyntheticVideoDevice d;
    d.avgTimePerFrame = 100000;
    MediaPtr<IBaseFilter> video = g.AddVideo(d);
    // This is a success code: the device has no preview pin of its own, and the picture was
    // rendered all the same.
    ASSERT_EQ(g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, video.get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    auto window = Query<IVideoWindow>(g.graph.get());
    ASSERT_TRUE(window);
    window->put_Owner(owner);
    window->put_WindowStyle(static_cast<long>(WS_CHILD));
    window->SetWindowPosition(0, 0, 640, 400);
    window->put_Visible(1);
    HWND child = nullptr;
    window->get_Window(&child);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    bool painted = false;
    // Painting depends on window messages, so they are dispatched before each look at the pixels.
    // The loop ends at the first bright pixel or after 300 tries.
    for (int i = 0; i < 300 && !painted; ++i) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      ASSERT_TRUE(UiCopyFramebuffer(child, &pixels, &w, &h));
      // Row 200, column 20, at 3 bytes a pixel: in a window 640 wide that is (200 * 640 + 20) * 3
      // = 384060.
      size_t at = (static_cast<size_t>(200) * static_cast<size_t>(w) + 20) * 3;  // inside the first bar
      painted = pixels[at] > 150 && pixels[at + 1] > 150 && pixels[at + 2] > 150;
      if (!painted) WaitMessageTimeout(10);
    }
    g.Control()->Stop();
    EXPECT_TRUE(painted);
    // The video window is detached from its owner before the graph is released and the owner
    // destroyed.
    window->put_Owner(nullptr);
  }
  DestroyWindow(owner);
}

// Atomic because the tone's thread may read the clock while the test moves it.
std::atomic<uint64_t> gFakeNs{0};
uint64_t FakeClock() { return gFakeNs.load(); }

// On a clock the test moves: one second holds 50 blocks of 20 ms at 48 kHz, 55 when the tone's
// sample clock runs 10 % fast.
TEST(MediaStreaming, ToneDriftChangesHowManyBlocksASecondHolds) {
  for (double ppm : {0.0, 100000.0}) {
    gFakeNs = 5'000'000'000;
    // Set before the graph exists, so that the whole run sees only the test's clock.
    platform::SetMonotonicSourceForTest(FakeClock);
    struct Restore {
      ~Restore() { platform::SetMonotonicSourceForTest(nullptr); }
    } restore;  // declared before the graph: the real clock returns after the graph is gone
    Recorder rec;
    Graph g;
    SyntheticToneDevice d;
    d.driftPpm = ppm;
    MediaPtr<IBaseFilter> tone(CreateSyntheticToneFilter(d));
    g.graph->AddFilter(tone.get(), nullptr);
    AM_MEDIA_TYPE audio;
    audio.majortype = MEDIATYPE_Audio;
    g.Grab(tone.get(), PIN_CATEGORY_CAPTURE, audio, &rec, "Audio Grabber");
    ASSERT_EQ(g.Control()->Run(), S_OK);
    // One jump makes all the blocks due together. A block takes 20 ms, or 20 / 1.1 = 18.18 ms with
    // the drift, so 1001 ms hold 50.05 or 55.06 blocks; the extra millisecond keeps the last one
    // clear of the edge.
    gFakeNs += 1'001'000'000;
    size_t expected = ppm > 0 ? 55 : 50;
    EXPECT_TRUE(rec.WaitFor(expected));
    platform::SleepMs(120);  // more than the thread's longest look at the clock
    // The wait above finds too few blocks and this check too many: the clock stands still, so no
    // further block may come.
    EXPECT_EQ(rec.Count(), expected);
    g.Control()->Stop();
  }
}

TEST(MediaDevices, ArrivalAndRemovalInTheWatchedFolderNotifyTheWindow) {
  // mkdtemp writes the name it chose over the six X's, so this has to be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/qm_devXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  SetDeviceFolderForTest(folder);
  WNDCLASS wc;
  wc.lpszClassName = "MediaDeviceTest";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND window = CreateWindowEx(0, "MediaDeviceTest", "devices", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE filter;
  filter.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
  HDEVNOTIFY h = RegisterDeviceNotification(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(h, nullptr);
  // Takes the first device message that comes and answers whether it is of the asked kind. A
  // message of another kind is not skipped but gives false, so unwanted notices make the test
  // fail.
  auto waitFor = [&](WPARAM kind) {
    MSG msg;
    for (int i = 0; i < 500; ++i) {
      if (PeekMessage(&msg, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE)) {
        auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(msg.lParam);
        EXPECT_EQ(b->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(b->dbcc_classguid, AM_KSCATEGORY_CAPTURE);
        return msg.wParam == kind;
      }
      WaitMessageTimeout(10);
    }
    return false;
  };
  std::string path = std::string(folder) + "/video3";
  std::ofstream(path).put('x');
  EXPECT_TRUE(waitFor(DBT_DEVICEARRIVAL));
  std::ofstream(std::string(folder) + "/other").put('x');  // not a video device: no message
  // If the file "other" had caused an arrival message, it would lie ahead of this removal and the
  // next wait would return false.
  unlink(path.c_str());
  EXPECT_TRUE(waitFor(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_TRUE(UnregisterDeviceNotification(h));
  SetDeviceFolderForTest(nullptr);
  // rmdir takes only an empty folder, so the second file has to go first.
  unlink((std::string(folder) + "/other").c_str());
  rmdir(folder);
  DestroyWindow(window);
  // A folder that cannot be watched must make the registration fail with a null handle. The
  // setting is global and is put back afterwards for later tests.
  SetDeviceFolderForTest("/nonexistent-folder");
  EXPECT_EQ(RegisterDeviceNotification(window, &filter, 0), nullptr);
  SetDeviceFolderForTest(nullptr);
}

}  // namespace
