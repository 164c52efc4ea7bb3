// ALSA capture: through the real library on its "null" PCM, and behind the shim with a card that plays
// a tone, overruns once and then vanishes; a card that cannot be opened fails the run cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/media_alsa.h"
#include "platform/media_devices.h"
#include "platform/test_access.h"
#include "tests/support/media_test_util.h"
#include "tests/support/temp_settings.h"

namespace {

using Collector = qmtest::SampleCollector;

// Joins a source's "Capture" pin to a sample grabber that fills the collector. The graph is built
// but not started, so a test can still check what Run returns. The collector has to outlive this
// object, whose destructor stops the stream; the tests declare it first.
struct AlsaRun {
  MediaPtr<IGraphBuilder> graph;
  MediaPtr<IMediaControl> control;
  MediaPtr<IBaseFilter> source;
  AlsaRun(IBaseFilter* f, Collector* c) : source(f) {
    CreateMediaObject(CLSID_FilterGraph, &graph);
    QueryTo<IMediaControl>(graph.get(), &control);
    graph->AddFilter(f, nullptr);
    IBaseFilter* gr = nullptr;
    CreateMediaObject(CLSID_SampleGrabber, &gr);
    MediaPtr<IBaseFilter> grabber(gr);
    graph->AddFilter(gr, "Audio Grabber");
    ISampleGrabber* sg = nullptr;
    QueryTo<ISampleGrabber>(gr, &sg);
    sg->SetMediaType(&kAudio());
    sg->SetCallback(c, 0);
    sg->Release();
    IPin *out = nullptr, *in = nullptr;
    f->FindPin("Capture", &out);
    gr->FindPin("In", &in);
    MediaPtr<IPin> o(out), i(in);
    // gtest's ASSERT macros cannot be used in a constructor, so a failed connection is recorded
    // and the test goes on.
    EXPECT_EQ(graph->Connect(out, in), S_OK);
  }
  ~AlsaRun() { control->Stop(); }
  static const AM_MEDIA_TYPE& kAudio() {
    static AM_MEDIA_TYPE mt = [] {
      AM_MEDIA_TYPE t;
      t.majortype = MEDIATYPE_Audio;
      return t;
    }();
    return mt;
  }
};

TEST(MediaAlsa, RealLibraryCapturesFromTheNullPcm) {
  Collector c;
  AlsaRun r(CreateAlsaCaptureFilter("null", "null"), &c);
  ASSERT_EQ(r.control->Run(), S_OK);
  ASSERT_TRUE(c.WaitFor(2));
  r.control->Stop();
  // One block is 1280 frames of two 16-bit channels: 1280 * 2 * 2 = 5120.
  EXPECT_EQ(c.samples[0].size(), 5120u);  // the default negotiation: 20 x 5120 bytes
}

TEST(MediaAlsa, MissingCardFailsTheRun) {
  Collector c;
  AlsaRun r(CreateAlsaCaptureFilter("plughw:97,0", "gone"), &c);
  // The constructor expects the connection to succeed even for this card, so the failed open has
  // to show in Run and not earlier.
  EXPECT_EQ(r.control->Run(), E_FAIL);
}

// A card behind the shim: a 1-kHz tone at 48 kHz, an overrun on the third read, gone after the sixth.
std::atomic<int> gReads{0};
// Atomic because the test reads the counters while capture may run on another thread. Nothing sets
// them back, so the script of reads plays once per process.
std::atomic<int> gRecovered{0};
uint64_t gPosition = 0;
const AlsaShim kFake = {
    [](int* card) {
      *card = *card < 0 ? 0 : -1;
      // Walks a list of one card, as ALSA's snd_card_next would: -1 asks for the first card and
      // gives 0, and 0 gives -1, which ends the list.
      return 0;
    },
    [](int, std::string* name) {
      *name = "Fake Card";
      return 0;
    },
    [](void** pcm, const char* name) {
      *pcm = reinterpret_cast<void*>(1);
      return std::string(name) == "plughw:0,0" ? 0 : -ENOENT;
    },
    [](void*, unsigned rate, unsigned channels, unsigned long period, unsigned periods) {
      return rate == 48000 && channels == 2 && period == 1280 && periods == 20 ? 0 : -EINVAL;
    },
    [](void*, int) { return 1; },
    [](void*, void* buffer, unsigned long frames) -> long {
      int n = ++gReads;
      // Both errors return before gPosition moves, so the tone has no gap in phase: read 4 goes on
      // at frame 2560, where read 2 ended.
      if (n == 3) return -EPIPE;
      if (n > 6) return -ENODEV;
      auto* s = static_cast<int16_t*>(buffer);
      for (unsigned long i = 0; i < frames; ++i, ++gPosition) {
        // A period is 48 frames, 1 ms at 48 kHz. At position 12 the sine is 1 and the sample is
        // 1000.
        auto v = static_cast<int16_t>(std::lround(std::sin(6.283185307179586 * static_cast<double>(gPosition % 48) / 48.0) * 1000));
        s[i * 2] = s[i * 2 + 1] = v;
      }
      return static_cast<long>(frames);
    },
    [](void*, int err) {
      ++gRecovered;
      // Any error handed in raises the count, so the test's expected 1 also shows that the final
      // -ENODEV is not sent here.
      return err == -EPIPE ? 0 : err;
    },
    [](void*) { return 0; },
};

TEST(MediaAlsa, ShimCardDeliversAToneRecoversAnOverrunAndIsLost) {
  TempSettingsDir settings;  // no audio file of the machine's own settings in the list
  SetAlsaShimForTest(&kFake);
  MediaPtr<ICreateDevEnum> devEnum;
  CreateSystemDeviceEnum(&devEnum);
  std::vector<MediaPtr<IMoniker>> audio;
  devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &audio, 0);
  ASSERT_EQ(audio.size(), 2u);
  std::string display;
  audio[1]->GetDisplayName(&display);
  EXPECT_EQ(display, "alsa:\\plughw:0,0");
  IBaseFilter* f = nullptr;
  ASSERT_EQ(audio[1]->BindToObject(&f), S_OK);
  Collector c;
  AlsaRun r(f, &c);
  IMediaEventEx* ev = nullptr;
  QueryTo<IMediaEventEx>(r.graph.get(), &ev);
  MediaPtr<IMediaEventEx> events(ev);
  ASSERT_EQ(r.control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The loss must be the first event in the queue, so the overrun that was recovered may not post
  // one of its own.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  r.control->Stop();
  EXPECT_EQ(AlsaOverrunCount(f), 1);
  EXPECT_EQ(gRecovered.load(), 1);
  ASSERT_EQ(c.samples.size(), 5u);  // reads 1, 2, 4, 5, 6
  for (auto& s : c.samples) ASSERT_EQ(s.size(), 5120u);
  const auto* pcm = reinterpret_cast<const int16_t*>(c.samples[1].data());
  EXPECT_EQ(pcm[0], pcm[1]);  // stereo copies
  EXPECT_EQ(pcm[2 * 28], 1000);  // the second block starts 1280 frames in: (1280 + 28) % 48 = 12, the peak
  SetAlsaShimForTest(nullptr);
}

}  // namespace
