/*
 * Owns the life of the capture graph object: it creates the filter graph and the capture builder
 * on demand and takes them down again. TearDownGraph dismantles what was built behind the device
 * filters, and FreeCaptureFilters then removes the device filters themselves and releases the
 * graph. Both lean on RemoveDownstream, which walks the connections recursively. The free
 * functions beside the class keep the captured subtype in step with the pipeline and tell which
 * source the settings select.
 */
#include "capture/capture_graph.h"

#include <cstring>
#include <memory>

#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shell_state.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"

CCaptureGraph* gCaptureGraph = nullptr;
GUID gCaptureColourFormat = MEDIASUBTYPE_YV12;
HDEVNOTIFY gDeviceNotification = nullptr;

// The global takes even an empty subtype, while the pipeline hears only of non-empty ones, so the
// two can differ during a negotiation.
void SetCaptureColourFormatGuid(const GUID& subtype) {
  gCaptureColourFormat = subtype;
  // The pipeline knows the subtypes by their identifier bytes; an empty identifier (a negotiation in
  // progress, or a device without stream configuration) leaves the pipeline's choice as it was.
  if (subtype == GUID_NULL) return;
  static_assert(sizeof(GUID) == sizeof(MediaSubtype));
  MediaSubtype s;
  std::memcpy(s.bytes, &subtype, sizeof s.bytes);
  SetCaptureColourFormat(s);
}

int VideoSourceSetting() { return ReadSettingInt("video_source", 0); }
int AudioInputSetting() { return SettingInt("audio_input"); }
// Cannot hold together with AjaIsCaptureSource: this one needs setting 3, the other needs anything
// but 3.
bool DvCondition() { return isDV.load() != 0 && VideoSourceSetting() == 3; }
bool AjaIsCaptureSource() { return gAjaCapture.load() != 0 && VideoSourceSetting() != 3; }

CCaptureGraph::CCaptureGraph() {
  // Slots hold menu positions from 0 upwards, so -1 marks a property page that has no entry.
  for (int32_t& slot : propertyPageItems) slot = -1;
  captionCallback = new Grab_Callback();
  videoCallback = new Grab_Callback();
  audioCallback = new Grab_Callback();
  gUsbCaptureDevice = 0;
  WithCaptureDescription([](CaptureDescription& capture) { capture.sampleTimeState = 0; });
  usbDevice = 0;
}

// TearDownGraph must come first: it takes the callbacks out of the grabbers, and only after that
// may the callback objects be deleted.
CCaptureGraph::~CCaptureGraph() {
  TearDownGraph();
  FreeCaptureFilters();
  videoDevice.Reset();
  audioDevice.Reset();
  for (int i = 0; i < kListedDevicesMax; ++i) {
    videoDeviceMonikers[i].Reset();
    audioDeviceMonikers[i].Reset();
  }
  captionGrabber.Reset();
  videoGrabber.Reset();
  audioGrabber.Reset();
  delete captionCallback;
  delete videoCallback;
  delete audioCallback;
}

// Creates the graph on the first call and keeps it for later ones; 1 means a graph is held,
// whether new or old. A pointer delivered along with a result other than S_OK is released, not
// kept.
int CCaptureGraph::MakeFilterGraph() {
  if (!filterGraph) {
    IGraphBuilder* g = nullptr;
    if (CreateMediaObject(CLSID_FilterGraph, &g) == S_OK) filterGraph = MediaPtr<IGraphBuilder>(g);
    else if (g != nullptr) g->Release();
  }
  return filterGraph ? 1 : 0;
}

int CCaptureGraph::MakeCaptureBuilder() {
  if (!captureBuilder) {
    ICaptureGraphBuilder2* b = nullptr;
    if (CreateMediaObject(CLSID_CaptureGraphBuilder2, &b) == S_OK) captureBuilder = MediaPtr<ICaptureGraphBuilder2>(b);
    else if (b != nullptr) b->Release();
  }
  return captureBuilder ? 1 : 0;
}

// Works depth first: the filters furthest from the start go first, and the given filter itself
// stays. With source, tee and renderer in a row, a call on the source removes the renderer, then
// the tee.
void CCaptureGraph::RemoveDownstream(IBaseFilter* filter) {
  if (filter == nullptr) return;
  std::vector<MediaPtr<IPin>> pins;
  if (FAILED(filter->EnumPins(&pins))) return;
  for (MediaPtr<IPin>& pin : pins) {
    MediaPtr<IPin> peer;
    if (pin->ConnectedTo(&peer) != S_OK || !peer) continue;
    // Preset to output so that a peer whose direction cannot be read is skipped. Only a peer that
    // is an input lies downstream; following the others would walk back towards the source.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    peer->QueryDirection(&dir);
    if (dir != PINDIR_INPUT) continue;
    PIN_INFO info;
    peer->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the filter; the smart pointer takes it over
    // and releases it.
    MediaPtr<IBaseFilter> downstream(info.pFilter);
    if (downstream) RemoveDownstream(downstream.get());
    if (filterGraph) {
      // Disconnect on the graph breaks one side of a connection only, so both pins need the call.
      filterGraph->Disconnect(peer.get());
      filterGraph->Disconnect(pin.get());
      if (downstream) filterGraph->RemoveFilter(downstream.get());
    } else {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

void CCaptureGraph::TearDownGraph() {
  captionSink.Reset();
  if (videoWindow) {
    // The window is detached from its owner before the interface is released, since afterwards
    // nothing here could reach it.
    videoWindow->put_Owner(nullptr);
    videoWindow->put_Visible(0);
    videoWindow.Reset();
  }
  mediaEvents.Reset();
  droppedFrames.Reset();
  for (IBaseFilter* f : {videoSmartTee.get(), audioSmartTee.get(), captionDecoder.get(), videoCaptureFilter.get(),
                         audioCaptureFilter.get(), captionSink.get()})
    if (f != nullptr) RemoveDownstream(f);
  // A "CC Decoder" that a render call added (not the one held) goes with its downstream filters.
  if (filterGraph) {
    std::vector<MediaPtr<IBaseFilter>> filters;
    filterGraph->EnumFilters(&filters);
    static constexpr char kCcDecoder[] = "CC Decoder";
    for (MediaPtr<IBaseFilter>& f : filters) {
      if (f.get() == captionDecoder.get()) continue;
      FILTER_INFO info;
      if (FAILED(f->QueryFilterInfo(&info))) continue;
      // QueryFilterInfo adds a reference to the graph; without this release the graph would
      // outlive filterGraph.Reset().
      if (info.pGraph != nullptr) info.pGraph->Release();
      // Compares the first 10 characters only, so a numbered name such as "CC Decoder 0001"
      // matches too.
      if (info.achName.compare(0, sizeof kCcDecoder - 1, kCcDecoder) != 0) continue;
      RemoveDownstream(f.get());
      filterGraph->RemoveFilter(f.get());
    }
  }
  for (MediaPtr<ISampleGrabber>* g :
       {std::addressof(captionGrabber), std::addressof(videoGrabber), std::addressof(audioGrabber)}) {
    // The callback is withdrawn before the grabber is let go, so that no sample reaches a callback
    // object that is about to be deleted.
    if (!*g) continue;
    (*g)->SetCallback(nullptr, 0);
    g->Reset();
  }
  if (captionGrabberFilter && filterGraph) filterGraph->RemoveFilter(captionGrabberFilter.get());
  captionGrabberFilter.Reset();
  captureGraphBuilt = 0;
  previewGraphBuilt = 0;
  previewFaked = 0;
}

// Each filter leaves the graph before its reference is dropped, and the graph goes only after
// them. The chosen device monikers are kept. Members are nulled on the way, so the second call
// from the destructor finds nothing to do.
void CCaptureGraph::FreeCaptureFilters() {
  for (MediaPtr<IBaseFilter>* f :
       {std::addressof(videoSmartTee), std::addressof(audioSmartTee), std::addressof(captionDecoder),
        std::addressof(videoCaptureFilter), std::addressof(audioCaptureFilter), std::addressof(captionSink)}) {
    if (!*f) continue;
    RemoveDownstream(f->get());
    if (filterGraph) filterGraph->RemoveFilter(f->get());
    f->Reset();
  }
  filterGraph.Reset();
  captureBuilder.Reset();
  audioStreamConfig.Reset();
  videoStreamConfig.Reset();
  videoCompression.Reset();
  vfwDialogs.Reset();
  delete crossbar;
  crossbar = nullptr;
}

// Overwrites the global without a look at its old value, so a caller must first check that it is
// null, as StartCaptureLayer does.
int CreateCaptureGraph() {
  gCaptureGraph = new CCaptureGraph();
  return 1;
}
