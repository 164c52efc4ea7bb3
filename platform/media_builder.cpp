// The capture graph builder: finds pins and interfaces by pin category and media type, renders a
// stream (through a Smart Tee when a preview is asked of a filter without a preview pin, through a
// caption decoder when VBI lines must become byte pairs), controls streams and reserves capture files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "platform/media_filter.h"

namespace {

// Tests one pin against each filter given; a null category or type matches anything. For the type,
// a connected pin is judged by its connection's type, an unconnected one by the first type it
// offers. A pin offering video first and VBI second therefore does not match VBI until it is
// connected as VBI.
bool PinMatches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected) {
  PIN_DIRECTION d;
  pin->QueryDirection(&d);
  if (d != dir) return false;
  if (category) {
    GUID c;
    pin->GetCategory(&c);
    if (!(c == *category)) return false;
  }
  MediaPtr<IPin> peer;
  bool connected = SUCCEEDED(pin->ConnectedTo(&peer));
  if (unconnected && connected) return false;
  if (type) {
    AM_MEDIA_TYPE mt;
    // When the connection's type cannot be read, the test falls through to the offered types
    // below.
    if (connected && SUCCEEDED(pin->ConnectionMediaType(&mt))) return mt.majortype == *type;
    std::vector<AM_MEDIA_TYPE> types;
    pin->EnumMediaTypes(&types);
    // A pin that offers no type fails any type filter, though it passes when the type is null.
    if (types.empty() || !(types.front().majortype == *type)) return false;
  }
  return true;
}

MediaPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info;
  pin->QueryPinInfo(&info);
  // The MediaPtr constructor takes over the reference that QueryPinInfo put in pFilter, so no
  // AddRef is made here and the caller's MediaPtr releases it.
  return MediaPtr<IBaseFilter>(info.pFilter);
}

class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == ICaptureGraphBuilder2::kIid) return MediaAnswer<ICaptureGraphBuilder2>(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  unsigned long AddRef() override { return static_cast<unsigned long>(refs_.fetch_add(1) + 1); }
  unsigned long Release() override {
    long n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return static_cast<unsigned long>(n);
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // The graph can be set once. One that GetFiltergraph made on demand counts too, so a caller
    // with its own graph must set it before GetFiltergraph or RenderStream runs.
    if (graph_) return E_UNEXPECTED;
    // MediaPtr adopts a raw pointer without adding a reference, so the builder's own reference is
    // taken first.
    graph->AddRef();
    graph_ = MediaPtr<IGraphBuilder>(graph);
    return S_OK;
  }
  // Creates an empty filter graph on first use, keeps it for later calls and returns a reference
  // the caller must release.
  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph_) {
      IGraphBuilder* g = nullptr;
      HRESULT hr = CreateMediaObject(CLSID_FilterGraph, &g);
      if (FAILED(hr)) return hr;
      graph_ = MediaPtr<IGraphBuilder>(g);
    }
    graph_->AddRef();
    *graph = graph_.get();
    return S_OK;
  }

  // The source may be a pin or a filter. A pin is tested by itself and only as index 0; for a
  // filter, index counts just the matching pins in enumeration order. The result carries a
  // reference.
  HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected,
                  int index, IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    MediaPtr<IPin> asPin;
    if (SUCCEEDED(QueryTo<IPin>(source, &asPin))) {
      if (index != 0 || !PinMatches(asPin.get(), dir, category, type, unconnected)) return E_FAIL;
      *pin = asPin.Detach();
      return S_OK;
    }
    MediaPtr<IBaseFilter> filter;
    if (FAILED(QueryTo<IBaseFilter>(source, &filter))) return E_NOINTERFACE;
    std::vector<MediaPtr<IPin>> pins;
    filter->EnumPins(&pins);
    for (auto& p : pins) {
      if (!PinMatches(p.get(), dir, category, type, unconnected)) continue;
      // The count drops only for pins that matched: index 1 skips the first match and returns the
      // second, however many other pins lie between.
      if (index-- == 0) {
        *pin = p.Detach();
        return S_OK;
      }
    }
    return E_FAIL;
  }

  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, const IID& iid,
                        void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!filter) return E_POINTER;
    std::set<IBaseFilter*> seen;
    // This category starts beyond the filter: neither the filter nor its own pins are asked, only
    // what is connected to its inputs.
    if (category && *category == LOOK_UPSTREAM_ONLY) return SearchUpstream(filter, iid, out, seen) ? S_OK : E_NOINTERFACE;
    if (category) {
      MediaPtr<IPin> pin;
      // With a real category, a missing pin ends the search at once with E_FAIL. A pin that exists
      // but lacks the interface lets the search go on to the filter.
      if (FAILED(FindPin(filter, PINDIR_OUTPUT, category, type, false, 0, &pin))) return E_FAIL;
      if (SUCCEEDED(pin->QueryInterface(iid, out))) return S_OK;
    }
    if (SUCCEEDED(filter->QueryInterface(iid, out))) return S_OK;
    // Without a category no particular pin was chosen, so every pin of the filter is asked after
    // the filter itself.
    if (!category) {
      std::vector<MediaPtr<IPin>> pins;
      filter->EnumPins(&pins);
      for (auto& p : pins)
        if (SUCCEEDED(p->QueryInterface(iid, out))) return S_OK;
    }
    if (SearchUpstream(filter, iid, out, seen)) return S_OK;
    return SearchDownstream(filter, iid, out, seen) ? S_OK : E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                       IBaseFilter* renderer) override {
    MediaPtr<IGraphBuilder> graph;
    if (FAILED(GetFiltergraph(&graph))) return E_FAIL;
    MediaPtr<IPin> pin;
    HRESULT result = S_OK;
    // Connected pins are accepted here. A capture pin that already feeds something must still be
    // found, and whether it can be joined is left to the graph.
    if (FAILED(FindPin(source, PINDIR_OUTPUT, category, type, false, 0, &pin))) {
      if (!category || !(*category == PIN_CATEGORY_PREVIEW)) return E_FAIL;
      // std::addressof is needed because & on a MediaPtr yields the raw IPin** that FindPin takes,
      // while the helper wants the MediaPtr itself.
      if (FAILED(PreviewThroughTee(graph.get(), source, type, std::addressof(pin)))) return E_FAIL;
      // A success code other than S_OK: callers using SUCCEEDED go on, and those comparing with
      // S_OK learn that the preview comes from the tee. It is returned at each successful exit
      // below.
      result = VFW_S_NOPREVIEWPIN;
    }
    if (compressor) {
      graph->AddFilter(compressor, nullptr);
      MediaPtr<IPin> in, out;
      // The || chain fixes the order: the compressor's input is connected before its output is
      // looked up. From then on its output stands in for the source pin.
      if (FAILED(FindPin(compressor, PINDIR_INPUT, nullptr, nullptr, true, 0, &in)) ||
          FAILED(graph->Connect(pin.get(), in.get())) ||
          FAILED(FindPin(compressor, PINDIR_OUTPUT, nullptr, nullptr, true, 0, &out)))
        return E_FAIL;
      pin = out;
    }
    // With no renderer named, the graph picks the filters that finish the stream.
    if (!renderer) return SUCCEEDED(graph->Render(pin.get())) ? result : E_FAIL;
    graph->AddFilter(renderer, nullptr);
    MediaPtr<IPin> in;
    if (FAILED(FindPin(renderer, PINDIR_INPUT, nullptr, nullptr, true, 0, &in))) return E_FAIL;
    // The direct connection is tried first, so a renderer that accepts the pin as it is gets no
    // decoder.
    if (SUCCEEDED(graph->Connect(pin.get(), in.get()))) return result;
    // VBI lines reach a caption renderer through a decoder that takes out the line-21 byte pairs.
    std::vector<AM_MEDIA_TYPE> types;
    pin->EnumMediaTypes(&types);
    if (types.empty() || !(types.front().majortype == MEDIATYPE_VBI)) return E_FAIL;
    MediaPtr<IBaseFilter> decoder(CreateCCDecoderFilter());
    graph->AddFilter(decoder.get(), "CC Decoder");
    MediaPtr<IPin> decIn, decOut;
    decoder->FindPin("VBI In", &decIn);
    decoder->FindPin("CC", &decOut);
    // If either side of the decoder refuses, it is taken out of the graph again, so a failed call
    // does not leave it behind.
    if (FAILED(graph->Connect(pin.get(), decIn.get())) || FAILED(graph->Connect(decOut.get(), in.get()))) {
      graph->RemoveFilter(decoder.get());
      return E_FAIL;
    }
    return result;
  }

  // Applies the times to every matching output pin that has IAMStreamControl, on one filter or,
  // when filter is null, on the whole graph. One such pin is enough for S_OK; with none, or with
  // no graph to search, it returns E_FAIL.
  HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                        REFERENCE_TIME* stop, uint16_t startCookie, uint16_t stopCookie) override {
    std::vector<MediaPtr<IBaseFilter>> filters;
    if (filter) {
      // The vector's MediaPtr will release this borrowed pointer, so it needs a reference of its
      // own.
      filter->AddRef();
      filters.emplace_back(filter);
    } else {
      if (!graph_) return E_FAIL;
      graph_->EnumFilters(&filters);
    }
    bool any = false;
    for (auto& f : filters) {
      std::vector<MediaPtr<IPin>> pins;
      f->EnumPins(&pins);
      for (auto& p : pins) {
        if (!PinMatches(p.get(), PINDIR_OUTPUT, category, type, false)) continue;
        MediaPtr<IAMStreamControl> control;
        if (FAILED(QueryTo<IAMStreamControl>(p.get(), &control))) continue;
        control->StartAt(start, startCookie);
        // A null stop leaves the pin's stop setting alone, whereas start is handed on even when
        // null.
        if (stop) control->StopAt(stop, false, stopCookie);
        any = true;
      }
    }
    return any ? S_OK : E_FAIL;
  }

  HRESULT AllocCapFile(const char* path, uint64_t size) override {
    if (!path) return E_POINTER;
    // There is no O_TRUNC, so an existing file keeps its contents, and one already longer than
    // size keeps its length.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return E_FAIL;
    // posix_fallocate returns the error number instead of setting errno, and it rejects a length
    // of zero, so size 0 only creates the file.
    int err = size ? posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
    close(fd);
    return err == 0 ? S_OK : E_FAIL;
  }

 private:
  // Puts a Smart Tee behind the capture pin (keeping what the pin fed on the tee's capture pin) and
  // hands back the tee's preview pin.
  HRESULT PreviewThroughTee(IGraphBuilder* graph, IUnknown* source, const GUID* type, MediaPtr<IPin>* preview) {
    MediaPtr<IPin> capture;
    // The tee hangs on the capture pin, so a source without one of this type cannot give a
    // preview.
    if (FAILED(FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, false, 0, &capture))) return E_FAIL;
    MediaPtr<IPin> downstream;
    if (SUCCEEDED(capture->ConnectedTo(&downstream))) {
      MediaPtr<IBaseFilter> owner = FilterOf(downstream.get());
      FILTER_INFO info;
      owner->QueryFilterInfo(&info);
      // QueryFilterInfo hands out a reference to the graph; only the name is wanted, so it is
      // given back at once.
      if (info.pGraph) info.pGraph->Release();
      // rfind with position 0 is a prefix test. A second preview request finds the tee from the
      // first and shares it, so tees are not stacked.
      if (info.achName.rfind("Smart Tee", 0) == 0) return owner->FindPin("Preview", &*preview);
      // A connection is held by both pins, so both ends are cleared before the capture pin can be
      // joined to the tee. The downstream pointer stays to be reconnected below.
      downstream->Disconnect();
      capture->Disconnect();
    }
    MediaPtr<IBaseFilter> tee(CreateSmartTeeFilter());
    graph->AddFilter(tee.get(), "Smart Tee");
    MediaPtr<IPin> teeIn, teeCapture;
    tee->FindPin("Input", &teeIn);
    tee->FindPin("Capture", &teeCapture);
    if (FAILED(graph->Connect(capture.get(), teeIn.get()))) {
      graph->RemoveFilter(tee.get());
      return E_FAIL;
    }
    if (downstream && FAILED(graph->Connect(teeCapture.get(), downstream.get()))) return E_FAIL;
    return tee->FindPin("Preview", &*preview);
  }

  bool SearchUpstream(IBaseFilter* filter, const IID& iid, void** out, std::set<IBaseFilter*>& seen) {
    return Search(filter, PINDIR_INPUT, iid, out, seen);
  }
  bool SearchDownstream(IBaseFilter* filter, const IID& iid, void** out, std::set<IBaseFilter*>& seen) {
    return Search(filter, PINDIR_OUTPUT, iid, out, seen);
  }
  // Walks depth first along connected pins of one direction. At each step the peer pin is asked,
  // then its filter, then whatever lies beyond, so the nearest match on a branch wins.
  bool Search(IBaseFilter* filter, PIN_DIRECTION dir, const IID& iid, void** out, std::set<IBaseFilter*>& seen) {
    // insert reports whether the filter is new; a second visit ends there, which keeps the
    // recursion finite where paths rejoin.
    if (!seen.insert(filter).second) return false;
    std::vector<MediaPtr<IPin>> pins;
    filter->EnumPins(&pins);
    for (auto& p : pins) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      MediaPtr<IPin> peer;
      if (d != dir || FAILED(p->ConnectedTo(&peer))) continue;
      if (SUCCEEDED(peer->QueryInterface(iid, out))) return true;
      MediaPtr<IBaseFilter> next = FilterOf(peer.get());
      if (SUCCEEDED(next->QueryInterface(iid, out))) return true;
      if (Search(next.get(), dir, iid, out, seen)) return true;
    }
    return false;
  }

  // Starts at one for the creator, which must release that reference.
  std::atomic<long> refs_{1};
  MediaPtr<IGraphBuilder> graph_;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(const IID& iid, void** out) {
  auto* b = new CaptureGraphBuilder();
  HRESULT hr = b->QueryInterface(iid, out);
  // Drops the creator's reference. After a successful query the caller's is the only one left;
  // after a failed one the count reaches zero and the builder is deleted.
  b->Release();
  return hr;
}
