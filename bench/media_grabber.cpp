// Synthetic 1920 x 1080 UYVY frames through a sample grabber: the test pattern drawn for every frame
// (bars background copied, box and frame number painted) and handed to the grabber's callback on the
// streaming thread, unpaced. The rate counter is frames per second; run pinned to one core
// (taskset -c 0) for the one-core figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/media_synthetic.h"

namespace {

class Counter final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = this;
    return S_OK;
  }
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample* sample) override {
    uint8_t* d = nullptr;
    sample->GetPointer(&d);
    checksum.fetch_add(d[0], std::memory_order_relaxed);
    frames.fetch_add(1, std::memory_order_release);
    return S_OK;
  }
  HRESULT BufferCB(double, uint8_t*, long) override { return S_OK; }
  std::atomic<long> frames{0};
  std::atomic<long> checksum{0};
};

void BM_SyntheticUyvy1080ThroughGrabber(benchmark::State& state) {
  Counter counter;
  IGraphBuilder* g = nullptr;
  CreateMediaObject(CLSID_FilterGraph, &g);
  MediaPtr<IGraphBuilder> graph(g);
  SyntheticVideoDevice d;
  d.width = 1920;
  d.height = 1080;
  d.subtype = MEDIASUBTYPE_UYVY;
  d.paced = false;
  MediaPtr<IBaseFilter> source(CreateSyntheticVideoFilter(d));
  graph->AddFilter(source.get(), nullptr);
  IBaseFilter* gr = nullptr;
  CreateMediaObject(CLSID_SampleGrabber, &gr);
  MediaPtr<IBaseFilter> grabber(gr);
  graph->AddFilter(gr, "Video Grabber");
  ISampleGrabber* sg = nullptr;
  QueryTo<ISampleGrabber>(gr, &sg);
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_UYVY;
  sg->SetMediaType(&mt);
  sg->SetCallback(&counter, 0);
  sg->Release();
  IPin *out = nullptr, *in = nullptr;
  source->FindPin("Capture", &out);
  gr->FindPin("In", &in);
  graph->Connect(out, in);
  out->Release();
  in->Release();
  IMediaControl* control = nullptr;
  QueryTo<IMediaControl>(graph.get(), &control);
  control->Run();
  long start = counter.frames.load();
  long next = start + 1;
  for (auto _ : state) {
    while (counter.frames.load(std::memory_order_acquire) < next) std::this_thread::yield();
    ++next;
  }
  long done = counter.frames.load() - start;
  control->Stop();
  control->Release();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(counter.checksum.load());
}
BENCHMARK(BM_SyntheticUyvy1080ThroughGrabber)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
