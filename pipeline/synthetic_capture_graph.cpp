/*
 * Builds a capture graph in stages, each tried only if the ones before it succeeded: the graph and
 * its builder, the video branch, the optional caption and audio branches, then the run request.
 * Each branch ends in a sample grabber whose callback passes the buffer pointer and byte count
 * straight to a plain function. One heap object holds the filters and callbacks, so a failed start
 * and a normal stop share the same teardown, its destructor.
 */
#include "pipeline/synthetic_capture_graph.h"

#include "platform/media_graph.h"
#include "platform/media_interfaces.h"
#include "platform/media_synthetic.h"

namespace {

// A grabber callback that owns no references (it lives as long as its graph).
class SinkCallback final : public ISampleGrabberCB {
 public:
  explicit SinkCallback(SyntheticSampleSink sink) : sink_(sink) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == ISampleGrabberCB::kIid) {
      *out = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants, so a grabber releasing its reference never destroys the callback;
  // SyntheticGraph deletes it instead.
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    // The pointer is the sample's own buffer, handed on without a copy, with the count of bytes
    // actually filled.
    sink_(time, data, sample->GetActualDataLength());
    return S_OK;
  }
  HRESULT BufferCB(double, uint8_t*, long) override { return S_OK; }

 private:
  SyntheticSampleSink sink_;
};

}  // namespace

struct SyntheticGraph {
  MediaPtr<IGraphBuilder> graph;
  MediaPtr<ICaptureGraphBuilder2> builder;
  MediaPtr<IBaseFilter> video, tone;
  MediaPtr<IBaseFilter> grabbers[3];
  // Owned raw pointers, indexed like grabbers: 0 video, 1 audio, 2 captions. A slot stays null
  // when its branch is not built, and deleting null does nothing.
  SinkCallback* callbacks[3] = {nullptr, nullptr, nullptr};
  bool running = false;

  ~SyntheticGraph() {
    if (running) {
      MediaPtr<IMediaControl> control;
      if (SUCCEEDED(QueryTo<IMediaControl>(graph.get(), &control))) control->Stop();
    }
    // The order matters: the graph is stopped and the references to grabbers, filters and graph
    // are dropped before the callbacks are deleted, because a grabber still holds a plain pointer
    // to its callback.
    for (auto& g : grabbers) g.Reset();
    video.Reset();
    tone.Reset();
    builder.Reset();
    graph.Reset();
    for (SinkCallback* c : callbacks) delete c;
  }

  // A grabber of the major type behind the source's pin of the category, handing samples to sink.
  bool Grab(int slot, IBaseFilter* source, const GUID& category, const GUID& major, SyntheticSampleSink sink,
            const char* name) {
    if (FAILED(CreateMediaObject(CLSID_SampleGrabber, &grabbers[slot]))) return false;
    if (FAILED(graph->AddFilter(grabbers[slot].get(), name))) return false;
    MediaPtr<ISampleGrabber> sg;
    if (FAILED(QueryTo<ISampleGrabber>(grabbers[slot].get(), &sg))) return false;
    AM_MEDIA_TYPE mt;
    mt.majortype = major;
    // Set before RenderStream, so that the grabber accepts only this major type when the pins are
    // connected.
    sg->SetMediaType(&mt);
    callbacks[slot] = new SinkCallback(sink);
    // Method 0 selects SampleCB, which receives the sample itself; 1 would select BufferCB, which
    // ignores its data here.
    sg->SetCallback(callbacks[slot], 0);
    return SUCCEEDED(builder->RenderStream(&category, nullptr, source, nullptr, grabbers[slot].get()));
  }
};

SyntheticGraph* StartSyntheticGraph(const SyntheticGraphConfig& c) {
  auto* g = new SyntheticGraph;
  bool ok = SUCCEEDED(CreateMediaObject(CLSID_FilterGraph, &g->graph)) &&
            SUCCEEDED(CreateMediaObject(CLSID_CaptureGraphBuilder2, &g->builder)) &&
            SUCCEEDED(g->builder->SetFiltergraph(g->graph.get()));
  if (ok) {
    SyntheticVideoDevice d;
    d.subtype = c.subtype;
    d.width = c.width;
    d.height = c.height;
    d.vancLines = c.vancLines;
    d.avgTimePerFrame = c.avgTimePerFrame;
    // The device gets a caption pin only when a caption sink exists; the caption branch below
    // looks for that pin by its category.
    d.ccPin = c.caption != nullptr;
    g->video = MediaPtr<IBaseFilter>(CreateSyntheticVideoFilter(d));
    ok = SUCCEEDED(g->graph->AddFilter(g->video.get(), "Synthetic Test Pattern")) &&
         g->Grab(0, g->video.get(), PIN_CATEGORY_CAPTURE, MEDIATYPE_Video, c.video, "Video Grabber");
  }
  if (ok && c.caption != nullptr)
    ok = g->Grab(2, g->video.get(), PIN_CATEGORY_CC, MEDIATYPE_AUXLine21Data, c.caption, "CC Grabber");
  if (ok && c.audio != nullptr) {
    g->tone = MediaPtr<IBaseFilter>(CreateSyntheticToneFilter({}));
    ok = SUCCEEDED(g->graph->AddFilter(g->tone.get(), "Synthetic Tone"));
    if (ok) {
      // The tone at the asked rate.
      MediaPtr<IPin> pin;
      MediaPtr<IAMStreamConfig> config;
      AM_MEDIA_TYPE* mt = nullptr;
      ok = SUCCEEDED(g->builder->FindPin(g->tone.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, false, 0, &pin)) &&
           SUCCEEDED(QueryTo<IAMStreamConfig>(pin.get(), &config)) && SUCCEEDED(config->GetFormat(&mt));
      if (ok) {
        mt->Wave()->nSamplesPerSec = c.sampleRate;
        // Four bytes per sample frame, two 16-bit channels: 48000 Hz gives 192000 bytes per
        // second. It must change together with the sample rate.
        mt->Wave()->nAvgBytesPerSec = c.sampleRate * 4;
        ok = SUCCEEDED(config->SetFormat(mt));
      }
      // GetFormat allocates the type for the caller, so it is freed whether or not SetFormat
      // succeeded.
      if (mt != nullptr) DeleteMediaType(mt);
    }
    ok = ok && g->Grab(1, g->tone.get(), PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio, c.audio, "Audio Grabber");
  }
  if (ok) {
    MediaPtr<IMediaControl> control;
    ok = SUCCEEDED(QueryTo<IMediaControl>(g->graph.get(), &control)) && SUCCEEDED(control->Run());
    g->running = ok;
  }
  if (!ok) {
    // Releases whatever had been built before the failing step.
    delete g;
    return nullptr;
  }
  return g;
}

// Null is accepted, so stopping a source that never started is harmless.
void StopSyntheticGraph(SyntheticGraph* graph) { delete graph; }
