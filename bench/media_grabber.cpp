// Synthetic 1920 x 1080 UYVY frames through a sample grabber: the test pattern drawn for every frame
// (bars background copied, box and frame number painted) and handed to the grabber's callback on the
// streaming thread, unpaced. The rate counter is frames per second; run pinned to one core
// (taskset -c 0) for the one-core figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/media_synthetic.h"
#include "tests/support/grabber_callback.h"

namespace {

class Counter final : public StackGrabberCallback {
 public:
  HRESULT SampleCB(double, IMediaSample* sample) override {
    uint8_t* d = nullptr;
    sample->GetPointer(&d);
    checksum.fetch_add(d[0], std::memory_order_relaxed);
    frames.fetch_add(1, std::memory_order_release);
    return S_OK;
  }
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
  MediaPtr<IBaseFilter> grabber = AddVideoGrabber(graph.get(), MEDIASUBTYPE_UYVY, &counter);
  IPin *out = nullptr, *in = nullptr;
  source->FindPin("Capture", &out);
  grabber->FindPin("In", &in);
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
