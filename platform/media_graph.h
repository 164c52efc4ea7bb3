// The capture graph: reference-counted objects with interfaces found by identifier, filters with
// pins, the filter graph (add, remove, find, connect, render, run, pause, stop, events) and the
// capture graph builder. Samples flow from a source's streaming thread through output pins into the
// input pins downstream; stopping a graph returns only after every streaming thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media_types.h"
#include "platform/ui_types.h"

using LONG_PTR = intptr_t;

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown = MediaGuid(0x700);

// An owning interface pointer.
template <class T>
class MediaPtr {
 public:
  MediaPtr() = default;
  MediaPtr(T* p) : p_(p) {}  // takes over one reference
  MediaPtr(const MediaPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  MediaPtr(MediaPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~MediaPtr() { Reset(); }
  MediaPtr& operator=(MediaPtr o) { std::swap(p_, o.p_); return *this; }
  void Reset() { if (p_) p_->Release(); p_ = nullptr; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** operator&() { Reset(); return &p_; }
  T* Detach() { T* p = p_; p_ = nullptr; return p; }

 private:
  T* p_ = nullptr;
};

// Asks any object for an interface by the interface's own identifier.
template <class I>
HRESULT QueryTo(IUnknown* object, I** out) {
  *out = nullptr;
  if (!object) return E_POINTER;
  return object->QueryInterface(I::kIid, reinterpret_cast<void**>(out));
}

// Stores `self` as the answer to a query and takes a reference.
template <class I>
HRESULT MediaAnswer(I* self, void** out) {
  self->AddRef();
  *out = self;
  return S_OK;
}

// ---- samples ---------------------------------------------------------------------------------------
struct IMediaSample : IUnknown {
  static constexpr IID kIid = MediaGuid(0x701);
  virtual HRESULT GetPointer(uint8_t** data) = 0;
  virtual long GetSize() = 0;
  virtual long GetActualDataLength() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
};

// ---- pins and filters ------------------------------------------------------------------------------
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
struct IBaseFilter;

struct PIN_INFO {
  IBaseFilter* pFilter = nullptr;  // holds a reference
  PIN_DIRECTION dir = PINDIR_INPUT;
  std::string achName;
};

struct IPin : IUnknown {
  static constexpr IID kIid = MediaGuid(0x702);
  // Output pins: connect to the receiving input pin, with the given type or the first type both take.
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;  // VFW_E_NOT_CONNECTED when unconnected
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual HRESULT QueryId(std::string* id) = 0;
  // The pin category (in place of the pin's property set); GUID_NULL for none.
  virtual HRESULT GetCategory(GUID* category) = 0;
  // The types the pin offers (output) or prefers (input), best first.
  virtual HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;  // S_OK or S_FALSE
};

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
struct IFilterGraph;

struct FILTER_INFO {
  std::string achName;
  IFilterGraph* pGraph = nullptr;  // holds a reference when set
};

struct IBaseFilter : IUnknown {
  static constexpr IID kIid = MediaGuid(0x703);
  virtual HRESULT EnumPins(std::vector<MediaPtr<IPin>>* pins) = 0;
  virtual HRESULT FindPin(const char* id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) = 0;
  virtual HRESULT GetState(FILTER_STATE* state) = 0;
  // State changes made by the graph. Run gets the monotonic time (ns) at which the graph ran: sample
  // times count from it. Stop returns after the filter's streaming thread (if any) has ended.
  virtual HRESULT Run(uint64_t graphStartNs) = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
};

// ---- the filter graph ------------------------------------------------------------------------------
struct IFilterGraph : IUnknown {
  static constexpr IID kIid = MediaGuid(0x704);
  // A null or empty name takes the filter's own name; a taken name gets " 0001" and so on appended.
  virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(std::vector<MediaPtr<IBaseFilter>>* filters) = 0;
  virtual HRESULT FindFilterByName(const char* name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr IID kIid = MediaGuid(0x705);
  // Type-matched connection; VFW_E_CANNOT_CONNECT when no type suits both pins.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Connects the output pin to a new default renderer of its type (video renderer, else null renderer).
  virtual HRESULT Render(IPin* out) = 0;
};

struct IMediaControl : IUnknown {
  static constexpr IID kIid = MediaGuid(0x706);
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Returns after every streaming thread has ended, so no sample callback runs any more.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(long timeoutMs, FILTER_STATE* state) = 0;
};

struct IMediaEventEx : IUnknown {
  static constexpr IID kIid = MediaGuid(0x707);
  // E_ABORT when no event came within the time-out (0: do not wait).
  virtual HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) = 0;
  virtual HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;
  // Each event posts `message` (wParam 0, lParam = instance) to the window; a null window stops it.
  virtual HRESULT SetNotifyWindow(HWND window, long message, LONG_PTR instance) = 0;
};

// What filters use to report events to their graph.
struct IMediaEventSink : IUnknown {
  static constexpr IID kIid = MediaGuid(0x708);
  virtual HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IVideoWindow : IUnknown {
  static constexpr IID kIid = MediaGuid(0x709);
  virtual HRESULT put_Owner(HWND owner) = 0;
  virtual HRESULT put_WindowStyle(long style) = 0;
  virtual HRESULT SetWindowPosition(long left, long top, long width, long height) = 0;
  virtual HRESULT put_Visible(long visible) = 0;
  virtual HRESULT get_Window(HWND* window) = 0;  // the renderer's child window (null before an owner)
};

// Makes a filter graph (CLSID_FilterGraph) or a capture graph builder (CLSID_CaptureGraphBuilder2),
// or a built-in filter (sample grabber, Smart Tee, video renderer, null renderer, CC decoder, DV
// splitter), asking it for the interface.
HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out);
template <class I>
HRESULT CreateMediaObject(const CLSID& clsid, I** out) {
  return CoCreateInstance(clsid, I::kIid, reinterpret_cast<void**>(out));
}

// ---- the built-in filters ------------------------------------------------------------------------------
// Made by CoCreateInstance or by the graph when it renders a pin (platform/media_filters.cpp).
IBaseFilter* CreateSampleGrabberFilter();
IBaseFilter* CreateSmartTeeFilter();
IBaseFilter* CreateVideoRendererFilter();
IBaseFilter* CreateNullRendererFilter();
IBaseFilter* CreateCCDecoderFilter();
IBaseFilter* CreateDVSplitterFilter();
// The renderer's window control, for the graph's IVideoWindow (null for any other filter).
IVideoWindow* VideoRendererWindow(IBaseFilter* filter);
// Frames a video renderer has received (tests).
long VideoRendererFrameCount(IBaseFilter* filter);

// ---- the capture graph builder -----------------------------------------------------------------------
// The search of FindInterface may go only upstream of the filter.
inline constexpr GUID LOOK_UPSTREAM_ONLY = MediaGuid(0x7F0);

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr IID kIid = MediaGuid(0x70A);
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // Looks for the interface on the pin of the category (and major type) of the filter, then on the
  // filter itself, then upstream and downstream of it.
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, const IID& iid,
                                void** out) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          bool unconnected, int index, IPin** pin) = 0;
  // Connects the source's pin of the category to the compressor (when given) and the renderer (when
  // null: a default renderer). A preview asked of a filter without a preview pin is taken from a
  // Smart Tee behind the capture pin and answers VFW_S_NOPREVIEWPIN.
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                               IBaseFilter* renderer) = 0;
  // Holds the output pins of the category from the start time (MAXLONGLONG: hold until told) or
  // starts them now (null start); a null filter means every filter of the graph.
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, uint16_t startCookie, uint16_t stopCookie) = 0;
  // Reserves the capture file's size on disk (posix_fallocate); the file is made when missing.
  virtual HRESULT AllocCapFile(const char* path, uint64_t size) = 0;
};

// In place of the running object table: graphs registered under a name for inspection tools. The
// table does not keep the graph alive; a graph leaves it when it is destroyed.
HRESULT AddGraphToRunningObjectTable(IUnknown* graph, uint32_t* cookie);
void RevokeGraphFromRunningObjectTable(uint32_t cookie);
// The registered names, and a graph by name (with a reference), null when unknown.
std::vector<std::string> RunningObjectTableNames();
IUnknown* RunningObjectTableLookup(const char* name);
