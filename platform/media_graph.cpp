// The filter graph: its filters by name, connection and rendering, running and stopping, the event
// queue that notifies a window, the video window of its renderer; object creation and the table of
// registered graphs.
#include "platform/media_graph.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include <unistd.h>

#include "platform/sync.h"
#include "platform/ui_window.h"

HRESULT CreateCaptureGraphBuilder(const IID& iid, void** out);  // media_builder.cpp

namespace {

// ---- the table of registered graphs ------------------------------------------------------------------
struct RotEntry {
  std::string name;
  // Borrowed, with no reference taken; ~FilterGraph removes the entries that point to it.
  IUnknown* graph;
};
std::mutex& RotLock() {
  static std::mutex m;
  return m;
}
std::map<uint32_t, RotEntry>& Rot() {
  // Allocated once and never deleted, so a graph destroyed late during program exit can still
  // remove its entries.
  static auto* t = new std::map<uint32_t, RotEntry>();
  return *t;
}
// Guarded by RotLock. Counting from 1 leaves 0 unused until the counter wraps.
uint32_t gRotNext = 1;

void RevokeGraphEverywhere(IUnknown* graph) {
  std::lock_guard<std::mutex> g(RotLock());
  // Compares addresses, so it matches the IUnknown pointer that QueryInterface gives out, the one
  // reached through IGraphBuilder. One graph may have several entries, hence the full walk.
  for (auto it = Rot().begin(); it != Rot().end();) it = it->second.graph == graph ? Rot().erase(it) : std::next(it);
}

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IVideoWindow {
 public:
  ~FilterGraph() {
    Stop();
    // Works on a copy because RemoveFilter erases from filters_ and takes lock_ itself.
    std::vector<MediaPtr<IBaseFilter>> all;
    EnumFilters(&all);
    for (auto& f : all) RemoveFilter(f.get());
    RevokeGraphEverywhere(static_cast<IGraphBuilder*>(this));
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    // Each base brings its own IUnknown. Answering through IGraphBuilder every time gives the
    // graph a single identity that pointers can be compared by.
    if (iid == IID_IUnknown || iid == IFilterGraph::kIid || iid == IGraphBuilder::kIid)
      return MediaAnswer<IGraphBuilder>(this, out);
    if (iid == IMediaControl::kIid) return MediaAnswer<IMediaControl>(this, out);
    if (iid == IMediaEventEx::kIid) return MediaAnswer<IMediaEventEx>(this, out);
    if (iid == IMediaEventSink::kIid) return MediaAnswer<IMediaEventSink>(this, out);
    // Answered only while the graph contains a video renderer, so the same query may fail before
    // Render and succeed after it. Renderer takes lock_, which therefore must not be held here.
    if (iid == IVideoWindow::kIid && Renderer()) return MediaAnswer<IVideoWindow>(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  unsigned long AddRef() override { return static_cast<unsigned long>(refs_.fetch_add(1) + 1); }
  unsigned long Release() override {
    // The count is kept in a local because the members are gone after the delete.
    long n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return static_cast<unsigned long>(n);
  }

  // ---- filters ----
  HRESULT AddFilter(IBaseFilter* filter, const char* name) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    // Adding a filter twice changes nothing, not even its name.
    for (auto& f : filters_)
      if (f.get() == filter) return S_OK;
    FILTER_INFO info;
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo hands out a reference to the graph; just the name is needed here, so it is
    // given back at once.
    if (info.pGraph) info.pGraph->Release();
    std::string base = name && *name ? name : info.achName;
    std::string unique = base;
    // If "Video Renderer" is taken, "Video Renderer 0001" is tried, then 0002, until a name is
    // free. A changed name is reported as S_FALSE, which still counts as success.
    for (int n = 1; NameTakenLocked(unique); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " %04d", n);
      unique = base + suffix;
    }
    filter->JoinFilterGraph(this, unique.c_str());
    // This reference is the one the MediaPtr in filters_ takes over.
    filter->AddRef();
    filters_.emplace_back(filter);
    // A filter joining a graph that is not stopped gets the graph's own start time, so its sample
    // times count from the same origin.
    if (state_ != State_Stopped) filter->Run(startNs_);
    return unique == base ? S_OK : S_FALSE;
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    MediaPtr<IBaseFilter> held;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = std::find_if(filters_.begin(), filters_.end(), [&](auto& f) { return f.get() == filter; });
      if (it == filters_.end()) return VFW_E_NOT_FOUND;
      held = std::move(*it);
      filters_.erase(it);
    }
    // Done without lock_, because Stop waits for the filter's streaming thread and would block
    // other graph calls meanwhile. The filter is stopped before its pins are disconnected, and
    // `held` keeps it alive until the end.
    held->Stop();
    std::vector<MediaPtr<IPin>> pins;
    held->EnumPins(&pins);
    for (auto& p : pins) {
      MediaPtr<IPin> peer;
      // Both ends have to be disconnected, the peer first, while this pin can still name it.
      if (SUCCEEDED(p->ConnectedTo(&peer))) peer->Disconnect();
      p->Disconnect();
    }
    held->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
  }
  HRESULT EnumFilters(std::vector<MediaPtr<IBaseFilter>>* filters) override {
    std::lock_guard<std::mutex> g(lock_);
    *filters = filters_;
    return S_OK;
  }
  HRESULT FindFilterByName(const char* name, IBaseFilter** filter) override {
    *filter = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& f : filters_) {
      FILTER_INFO info;
      f->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      if (name && info.achName == name) {
        f->AddRef();
        *filter = f.get();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
    if (!out || !in) return E_POINTER;
    return out->Connect(in, mt);
  }
  HRESULT Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  HRESULT Connect(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    HRESULT hr = out->Connect(in, nullptr);
    // An existing connection is reported as such; other failures become one general code. No
    // filter is inserted between the pins to make the types fit.
    if (hr == VFW_E_ALREADY_CONNECTED || SUCCEEDED(hr)) return hr;
    return VFW_E_CANNOT_CONNECT;
  }
  HRESULT Render(IPin* out) override {
    if (!out) return E_POINTER;
    std::vector<AM_MEDIA_TYPE> types;
    out->EnumMediaTypes(&types);
    // The first type offered decides the renderer. A pin that offers none gives GUID_NULL and ends
    // at a null renderer.
    GUID major = types.empty() ? GUID_NULL : types.front().majortype;
    MediaPtr<IBaseFilter> first;
    if (major == MEDIATYPE_Video) {
      first = MediaPtr<IBaseFilter>(CreateVideoRendererFilter());
    } else if (major == MEDIATYPE_VBI) {
      first = MediaPtr<IBaseFilter>(CreateCCDecoderFilter());
    } else {
      first = MediaPtr<IBaseFilter>(CreateNullRendererFilter());
    }
    AddFilter(first.get(), nullptr);
    MediaPtr<IPin> in;
    std::vector<MediaPtr<IPin>> pins;
    first->EnumPins(&pins);
    HRESULT hr = VFW_E_CANNOT_RENDER;
    if (!pins.empty()) hr = Connect(out, pins.front().get());
    if (FAILED(hr)) {
      RemoveFilter(first.get());
      return VFW_E_CANNOT_RENDER;
    }
    // Captions need a second step: the decoder's output is rendered as well. Its type is neither
    // video nor VBI, so that call picks a null renderer and the recursion ends there.
    if (major == MEDIATYPE_VBI && pins.size() > 1) return Render(pins[1].get());
    return S_OK;
  }

  // ---- control ----
  HRESULT Run() override {
    std::vector<MediaPtr<IBaseFilter>> all;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (state_ == State_Running) return S_OK;
      // The time origin is set only when leaving the stopped state. Running again after a pause
      // keeps the old one, so sample times go on without a jump back.
      if (state_ == State_Stopped) startNs_ = platform::MonotonicNs();
      state_ = State_Running;
      all = filters_;
    }
    // Downstream filters first, so nothing a source sends finds its receiver stopped.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      HRESULT hr = (*it)->Run(startNs_);
      if (FAILED(hr)) {
        // One failure stops all filters, including those already started, and the first error is
        // returned.
        Stop();
        return hr;
      }
    }
    return S_OK;
  }
  HRESULT Pause() override {
    std::vector<MediaPtr<IBaseFilter>> all;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (state_ == State_Stopped) startNs_ = platform::MonotonicNs();
      state_ = State_Paused;
      all = filters_;
    }
    for (auto& f : all) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT Stop() override {
    std::vector<MediaPtr<IBaseFilter>> all;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Set before the filters are stopped, so a filter added meanwhile is not started. The lock
      // is released before the loop because each Stop may wait for a streaming thread.
      state_ = State_Stopped;
      all = filters_;
    }
    for (auto& f : all) f->Stop();
    return S_OK;
  }
  HRESULT GetState(long, FILTER_STATE* state) override {
    std::lock_guard<std::mutex> g(lock_);
    *state = state_;
    return S_OK;
  }

  // ---- events ----
  HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
    HWND window;
    long message;
    LONG_PTR instance;
    {
      std::lock_guard<std::mutex> g(eventLock_);
      // The event is queued before the message is posted, so a window reacting to the message
      // finds it. Posting happens outside eventLock_, which GetEvent needs.
      events_.push_back({code, param1, param2});
      window = notifyWindow_;
      message = notifyMessage_;
      instance = notifyInstance_;
    }
    eventArrived_.notify_all();
    if (window) PostMessage(window, static_cast<UINT>(message), 0, instance);
    return S_OK;
  }
  HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) override {
    std::unique_lock<std::mutex> g(eventLock_);
    // A negative time-out waits without limit, zero only looks, a positive one waits that many
    // milliseconds. The predicate covers wake-ups without an event and events taken by another
    // waiter.
    if (timeoutMs < 0) {
      eventArrived_.wait(g, [&] { return !events_.empty(); });
    } else if (timeoutMs > 0) {
      eventArrived_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !events_.empty(); });
    }
    if (events_.empty()) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }
  // Events carry plain numbers and the queue owns nothing behind them, so there is nothing to
  // free.
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(HWND window, long message, LONG_PTR instance) override {
    std::lock_guard<std::mutex> g(eventLock_);
    notifyWindow_ = window;
    notifyMessage_ = message;
    notifyInstance_ = instance;
    return S_OK;
  }

  // ---- the renderer's window ----
  HRESULT put_Owner(HWND owner) override { return WithRenderer([&](IVideoWindow* w) { return w->put_Owner(owner); }); }
  HRESULT put_WindowStyle(long style) override {
    return WithRenderer([&](IVideoWindow* w) { return w->put_WindowStyle(style); });
  }
  HRESULT SetWindowPosition(long l, long t, long w, long h) override {
    return WithRenderer([&](IVideoWindow* v) { return v->SetWindowPosition(l, t, w, h); });
  }
  HRESULT put_Visible(long visible) override {
    return WithRenderer([&](IVideoWindow* w) { return w->put_Visible(visible); });
  }
  HRESULT get_Window(HWND* window) override {
    *window = nullptr;
    return WithRenderer([&](IVideoWindow* w) { return w->get_Window(window); });
  }

 private:
  struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  // The caller holds lock_.
  bool NameTakenLocked(const std::string& name) {
    for (auto& f : filters_) {
      FILTER_INFO info;
      f->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      if (info.achName == name) return true;
    }
    return false;
  }
  MediaPtr<IBaseFilter> Renderer() {
    std::lock_guard<std::mutex> g(lock_);
    // With several renderers the one added first answers for the graph's window.
    for (auto& f : filters_)
      if (VideoRendererWindow(f.get())) return f;
    return {};
  }
  template <class F>
  HRESULT WithRenderer(F f) {
    // This reference keeps the renderer alive during the call even if another thread removes it,
    // and lock_ is already released when window code runs.
    MediaPtr<IBaseFilter> r = Renderer();
    if (!r) return E_NOINTERFACE;
    return f(VideoRendererWindow(r.get()));
  }

  std::atomic<long> refs_{1};
  std::mutex lock_;
  std::vector<MediaPtr<IBaseFilter>> filters_;
  FILTER_STATE state_ = State_Stopped;
  uint64_t startNs_ = 0;
  // Separate from lock_, so a filter can report an event while AddFilter or another call holds
  // lock_.
  std::mutex eventLock_;
  std::condition_variable eventArrived_;
  std::deque<Event> events_;
  HWND notifyWindow_ = nullptr;
  long notifyMessage_ = 0;
  LONG_PTR notifyInstance_ = 0;
};

}  // namespace

HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_CaptureGraphBuilder2) return CreateCaptureGraphBuilder(iid, out);
  IUnknown* object = nullptr;
  if (clsid == CLSID_FilterGraph) {
    // FilterGraph has several IUnknown bases; going through IGraphBuilder selects one and matches
    // the identity QueryInterface returns.
    object = static_cast<IGraphBuilder*>(new FilterGraph());
  } else if (clsid == CLSID_SampleGrabber) {
    object = CreateSampleGrabberFilter();
  } else if (clsid == CLSID_SmartTee) {
    object = CreateSmartTeeFilter();
  } else if (clsid == CLSID_VideoRenderer) {
    object = CreateVideoRendererFilter();
  } else if (clsid == CLSID_NullRenderer) {
    object = CreateNullRendererFilter();
  } else if (clsid == CLSID_CCDecoder) {
    object = CreateCCDecoderFilter();
  } else if (clsid == CLSID_DVSplitter) {
    object = CreateDVSplitterFilter();
  } else {
    return static_cast<HRESULT>(0x80040154u);  // class not registered
  }
  // A successful query adds the caller's reference, and Release then drops the creator's. On
  // failure that Release destroys the object. A new graph asked for IVideoWindow fails this way,
  // having no renderer yet.
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT AddGraphToRunningObjectTable(IUnknown* graph, uint32_t* cookie) {
  if (!graph) return E_POINTER;
  char name[64];
  // Made of the low 32 bits of the address and the process id, each as eight hex digits: process
  // 4660 ends in "pid 00001234". Registering a graph twice repeats the name under a new cookie.
  std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(graph) & 0xFFFFFFFFu),
                static_cast<unsigned>(getpid()));
  std::lock_guard<std::mutex> g(RotLock());
  uint32_t c = gRotNext++;
  Rot()[c] = RotEntry{name, graph};
  // A caller that passes no cookie cannot remove the entry itself; it then stays until the graph
  // is destroyed.
  if (cookie) *cookie = c;
  return S_OK;
}

void RevokeGraphFromRunningObjectTable(uint32_t cookie) {
  std::lock_guard<std::mutex> g(RotLock());
  // Erasing an unknown cookie does nothing, so revoking after the graph has gone is allowed.
  Rot().erase(cookie);
}

std::vector<std::string> RunningObjectTableNames() {
  std::lock_guard<std::mutex> g(RotLock());
  std::vector<std::string> names;
  // The map is sorted by cookie, which lists the names in order of registration.
  for (auto& [c, e] : Rot()) names.push_back(e.name);
  return names;
}

IUnknown* RunningObjectTableLookup(const char* name) {
  std::lock_guard<std::mutex> g(RotLock());
  for (auto& [c, e] : Rot())
    if (name && e.name == name) {
      e.graph->AddRef();
      return e.graph;
    }
  return nullptr;
}
