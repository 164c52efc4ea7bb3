// Filter and pin bases: type-matched connection, delivery with stream control, filter states, and the
// paced streaming thread of the sources.
#include "platform/media_filter.h"

#include "platform/sync.h"

// Base classes through which media samples flow from one filter to the next. An output pin's
// Connect offers its types to the filter behind the input pin, and the first accepted one links
// the two pins as peers. Deliver then passes a sample through that link into the receiving
// filter's Receive, on the caller's thread, if the start and stop times let it through. Filter
// state changes call the OnRun and OnStop hooks. StreamingThread gives a source a loop whose timed
// waits end early on Stop.
HRESULT MediaSample::QueryInterface(const IID& iid, void** out) {
  if (iid == IID_IUnknown || iid == IMediaSample::kIid) return MediaAnswer<IMediaSample>(this, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---- pins --------------------------------------------------------------------------------------------
HRESULT MediaPin::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IPin::kIid) return MediaAnswer<IPin>(this, out);
  if (iid == IAMStreamControl::kIid && dir_ == PINDIR_OUTPUT) return MediaAnswer<IAMStreamControl>(this, out);
  // Anything else is the owning filter's to answer, including a request for stream control on an
  // input pin.
  return owner_->QueryPinInterface(this, iid, out);
}

// A pin has no count of its own: a reference to it keeps the whole filter alive, and the pin lives
// until the filter is destroyed.
unsigned long MediaPin::AddRef() { return owner_->AddRef(); }
unsigned long MediaPin::Release() { return owner_->Release(); }

void MediaPin::SetOfferedTypes(std::vector<AM_MEDIA_TYPE> types) {
  std::lock_guard<std::mutex> g(offeredLock_);
  offered_ = std::move(types);
}

HRESULT MediaPin::EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) {
  std::lock_guard<std::mutex> g(offeredLock_);
  *types = offered_;
  return S_OK;
}

HRESULT MediaPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (dir_ == PINDIR_INPUT) return owner_->AcceptsInput(this, *mt) ? S_OK : S_FALSE;
  std::lock_guard<std::mutex> g(offeredLock_);
  for (const AM_MEDIA_TYPE& o : offered_)
    if (MediaTypeMatches(*mt, o)) return S_OK;
  return S_FALSE;
}

void MediaPin::Wire(MediaPin* out, MediaPin* in, const AM_MEDIA_TYPE& mt) {
  out->peer_ = in;
  in->peer_ = out;
  out->mt_ = mt;
  in->mt_ = mt;
}

HRESULT MediaPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (!receivePin) return E_POINTER;
  auto* in = dynamic_cast<MediaPin*>(receivePin);
  // The cast yields null for a pin that is not a MediaPin, since linking needs direct access to
  // the other pin's members.
  if (dir_ != PINDIR_OUTPUT || !in || in->dir_ != PINDIR_INPUT || in->owner_ == owner_) return VFW_E_CANNOT_CONNECT;
  if (peer_ || in->peer_) return VFW_E_ALREADY_CONNECTED;
  std::vector<AM_MEDIA_TYPE> offered;
  // Working on a copy leaves offeredLock_ free while the filters' hooks run, so a hook may call
  // SetOfferedTypes on this pin.
  EnumMediaTypes(&offered);
  for (const AM_MEDIA_TYPE& o : offered) {
    if (mt && !MediaTypeMatches(*mt, o)) continue;
    if (!in->owner_->AcceptsInput(in, o)) continue;
    // Linking comes before the hooks, so both filters already see the peer and the agreed type in
    // OnConnected.
    Wire(this, in, o);
    in->owner_->OnConnected(in, o);
    owner_->OnConnected(this, o);
    return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT MediaPin::Disconnect() {
  if (!peer_) return S_FALSE;
  MediaPin* p = peer_;
  peer_ = nullptr;
  mt_ = AM_MEDIA_TYPE{};
  // The other side must be cleared too, or it would keep a pointer to a pin that may be destroyed.
  if (p->peer_ == this) p->peer_ = nullptr;
  owner_->OnDisconnected(this);
  return S_OK;
}

HRESULT MediaPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

HRESULT MediaPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!peer_) return VFW_E_NOT_CONNECTED;
  *mt = mt_;
  return S_OK;
}

HRESULT MediaPin::QueryPinInfo(PIN_INFO* info) {
  info->pFilter = owner_;
  owner_->AddRef();
  info->dir = dir_;
  info->achName = name_;
  return S_OK;
}

HRESULT MediaPin::StartAt(const REFERENCE_TIME* start, uint32_t) {
  // A null start opens the pin at once, as no time lies below INT64_MIN; MAXLONGLONG holds it
  // until another StartAt or a reset.
  startAt_.store(start ? *start : INT64_MIN);
  return S_OK;
}

HRESULT MediaPin::StopAt(const REFERENCE_TIME* stop, bool, uint32_t) {
  // A null stop blocks from now on, because every time is at or above INT64_MIN.
  stopAt_.store(stop ? *stop : INT64_MIN);
  return S_OK;
}

void MediaPin::ResetStreamControl() {
  startAt_.store(INT64_MIN);
  stopAt_.store(INT64_MAX);
}

bool MediaPin::Deliver(IMediaSample* sample, REFERENCE_TIME time) {
  MediaPin* in = peer_;
  if (!in) return false;
  REFERENCE_TIME start = startAt_.load();
  // The window includes its start but not its stop: with 100 and 200, times 100 and 199 pass and
  // 200 is held back.
  if (start == MAXLONGLONG || time < start || time >= stopAt_.load()) return false;
  in->owner_->Receive(in, sample, time);
  return true;
}

// ---- filters -----------------------------------------------------------------------------------------
MediaFilter::~MediaFilter() {
  // The derived part is already destroyed here, so OnDisconnected reaches this class's empty
  // version, not a concrete filter's.
  for (auto& p : pins_) p->Disconnect();
  for (auto& p : pins_)
    if (MediaPin* peer = p->Peer()) peer->Disconnect();
}

unsigned long MediaFilter::Release() {
  long n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return static_cast<unsigned long>(n);
}

HRESULT MediaFilter::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IBaseFilter::kIid) return MediaAnswer<IBaseFilter>(this, out);
  return QueryExtra(iid, out);
}

HRESULT MediaFilter::QueryExtra(const IID&, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT MediaFilter::QueryPinInterface(MediaPin*, const IID&, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}

MediaPin* MediaFilter::AddPin(std::string name, PIN_DIRECTION dir, GUID category) {
  pins_.push_back(std::make_unique<MediaPin>(this, std::move(name), dir, category));
  // The pointer stays valid as pins_ grows, because the vector moves only the owning pointers, not
  // the pins.
  return pins_.back().get();
}

MediaPin* MediaFilter::PinNamed(const std::string& name) const {
  for (auto& p : pins_)
    if (p->Name() == name) return p.get();
  return nullptr;
}

HRESULT MediaFilter::EnumPins(std::vector<MediaPtr<IPin>>* pins) {
  pins->clear();
  for (auto& p : pins_) {
    p->AddRef();
    pins->emplace_back(static_cast<IPin*>(p.get()));
  }
  return S_OK;
}

HRESULT MediaFilter::FindPin(const char* id, IPin** pin) {
  *pin = nullptr;
  MediaPin* p = id ? PinNamed(id) : nullptr;
  if (!p) return VFW_E_NOT_FOUND;
  p->AddRef();
  *pin = p;
  return S_OK;
}

HRESULT MediaFilter::QueryFilterInfo(FILTER_INFO* info) {
  std::lock_guard<std::mutex> g(graphLock_);
  info->achName = name_;
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT MediaFilter::JoinFilterGraph(IFilterGraph* graph, const char* name) {
  std::lock_guard<std::mutex> g(graphLock_);
  graph_ = graph;
  if (graph && name && *name) name_ = name;
  return S_OK;
}

void MediaFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  // The lock is held through Notify so that the graph cannot be detached meanwhile; the sink must
  // therefore not call JoinFilterGraph or QueryFilterInfo on this filter from inside Notify.
  std::lock_guard<std::mutex> g(graphLock_);
  if (!graph_) return;
  MediaPtr<IMediaEventSink> sink;
  if (SUCCEEDED(QueryTo<IMediaEventSink>(graph_, &sink))) sink->Notify(code, param1, param2);
}

HRESULT MediaFilter::Run(uint64_t graphStartNs) {
  if (state_.load() == State_Running) return S_OK;
  // Stopped, Pause, Run calls OnRun once, in Pause; the later Run only replaces the start time and
  // the state.
  bool fromStopped = state_.load() == State_Stopped;
  graphStartNs_.store(graphStartNs);
  state_.store(State_Running);
  if (fromStopped) {
    HRESULT hr = OnRun();
    if (FAILED(hr)) {
      // OnRun may have started part of its work, so a failure goes through OnStop as well.
      Stop();
      return hr;
    }
  }
  return S_OK;
}

HRESULT MediaFilter::Pause() {
  // Streaming already begins in Pause, so it needs a start time until Run supplies the graph's.
  if (state_.load() == State_Stopped) graphStartNs_.store(platform::MonotonicNs());
  if (state_.load() == State_Stopped) {
    state_.store(State_Paused);
    return OnRun();
  }
  state_.store(State_Paused);
  return S_OK;
}

HRESULT MediaFilter::Stop() {
  state_.store(State_Stopped);
  // This runs even when the filter is already stopped, so overrides must tolerate repeated calls.
  OnStop();
  for (auto& p : pins_) p->ResetStreamControl();
  return S_OK;
}

// ---- streaming thread --------------------------------------------------------------------------------
void StreamingThread::Start(std::function<void(StreamingThread&)> body) {
  // Any earlier routine must end first: assigning over a joinable std::thread terminates the
  // program.
  Stop();
  stop_.store(false, std::memory_order_release);
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void StreamingThread::Stop() {
  {
    // Setting the flag under the lock keeps it from falling between WaitUntil's check and its
    // sleep, where the wake-up would be missed.
    std::lock_guard<std::mutex> g(lock_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // a callback stopped its own graph: the routine ends when it returns
    return;
  }
  thread_.join();
}

bool StreamingThread::WaitUntil(uint64_t deadlineNs) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // Stop is checked before the clock, so a stopping thread gets false even when the deadline has
    // passed.
    if (stop_.load(std::memory_order_acquire)) return false;
    uint64_t now = platform::MonotonicNs();
    if (now >= deadlineNs) return true;
    // A deadline 120 ms away is slept in steps of about 50, 50 and 20 ms; early or spurious
    // wake-ups just go round the loop again.
    uint64_t wait = deadlineNs - now;
    if (wait > 50'000'000) wait = 50'000'000;  // re-read the clock: tests may replace it
    wake_.wait_for(g, std::chrono::nanoseconds(wait));
  }
}
