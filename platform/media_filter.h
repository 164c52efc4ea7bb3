// Building blocks of the layer's filters: a reference-counted filter base with named pins, a pin that
// connects by type, passes samples downstream and honours stream control, a sample over a buffer the
// source owns, and a streaming thread paced on the monotonic clock that stops promptly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_interfaces.h"

class MediaFilter;

// A sample over memory the source owns; valid only during the delivery.
class MediaSample final : public IMediaSample {
 public:
  MediaSample(uint8_t* data, long size, long length, REFERENCE_TIME start, REFERENCE_TIME stop)
      : data_(data), size_(size), length_(length), start_(start), stop_(stop) {}
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT GetPointer(uint8_t** data) override { *data = data_; return S_OK; }
  long GetSize() override { return size_; }
  long GetActualDataLength() override { return length_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (start) *start = start_;
    if (stop) *stop = stop_;
    return S_OK;
  }
  double Seconds() const { return static_cast<double>(start_) / 1e7; }

 private:
  uint8_t* data_;
  long size_;
  long length_;
  REFERENCE_TIME start_;
  REFERENCE_TIME stop_;
};

class MediaPin : public IPin, public IAMStreamControl {
 public:
  MediaPin(MediaFilter* owner, std::string name, PIN_DIRECTION dir, GUID category)
      : owner_(owner), name_(std::move(name)), dir_(dir), category_(category) {}
  virtual ~MediaPin() = default;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override;
  unsigned long Release() override;

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override { *dir = dir_; return S_OK; }
  HRESULT QueryId(std::string* id) override { *id = name_; return S_OK; }
  HRESULT GetCategory(GUID* category) override { *category = category_; return S_OK; }
  HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;

  HRESULT StartAt(const REFERENCE_TIME* start, uint32_t cookie) override;
  HRESULT StopAt(const REFERENCE_TIME* stop, bool sendExtra, uint32_t cookie) override;

  // Output side: hands the sample to the connected input pin; false when it was held back by stream
  // control or nobody is connected.
  bool Deliver(IMediaSample* sample, REFERENCE_TIME time);
  bool IsConnected() const { return peer_ != nullptr; }
  MediaPin* Peer() const { return peer_; }
  MediaFilter* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  PIN_DIRECTION Direction() const { return dir_; }
  const GUID& Category() const { return category_; }
  const AM_MEDIA_TYPE& ConnectedType() const { return mt_; }
  // Output pins offer these types (set by their filter); input pins accept by their filter.
  void SetOfferedTypes(std::vector<AM_MEDIA_TYPE> types);
  // Clears stream control (a new run starts unheld).
  void ResetStreamControl();
  // Makes the two pins peers without asking either (used for wiring inside a device).
  static void Wire(MediaPin* out, MediaPin* in, const AM_MEDIA_TYPE& mt);

 private:
  MediaFilter* owner_;
  std::string name_;
  PIN_DIRECTION dir_;
  GUID category_;
  MediaPin* peer_ = nullptr;
  AM_MEDIA_TYPE mt_;
  std::vector<AM_MEDIA_TYPE> offered_;
  std::mutex offeredLock_;
  std::atomic<REFERENCE_TIME> startAt_{INT64_MIN};
  std::atomic<REFERENCE_TIME> stopAt_{INT64_MAX};
};

class MediaFilter : public IBaseFilter {
 public:
  explicit MediaFilter(std::string name) : name_(std::move(name)) {}
  virtual ~MediaFilter();

  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return refs_.fetch_add(1) + 1; }
  unsigned long Release() override;

  HRESULT EnumPins(std::vector<MediaPtr<IPin>>* pins) override;
  HRESULT FindPin(const char* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override;
  HRESULT GetState(FILTER_STATE* state) override { *state = state_.load(); return S_OK; }
  HRESULT Run(uint64_t graphStartNs) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // Hooks of concrete filters.
  virtual HRESULT QueryExtra(const IID& iid, void** out);  // interfaces beyond the filter's own
  virtual HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out);
  virtual bool AcceptsInput(MediaPin* /*in*/, const AM_MEDIA_TYPE& /*mt*/) { return false; }
  virtual void OnConnected(MediaPin* /*pin*/, const AM_MEDIA_TYPE& /*mt*/) {}
  virtual void OnDisconnected(MediaPin* /*pin*/) {}
  virtual void Receive(MediaPin* /*in*/, IMediaSample* /*sample*/, REFERENCE_TIME /*time*/) {}
  virtual HRESULT OnRun() { return S_OK; }
  virtual void OnStop() {}

  MediaPin* AddPin(std::string name, PIN_DIRECTION dir, GUID category = GUID_NULL);
  MediaPin* PinAt(size_t i) const { return i < pins_.size() ? pins_[i].get() : nullptr; }
  size_t PinCount() const { return pins_.size(); }
  MediaPin* PinNamed(const std::string& name) const;
  const std::string& Name() const { return name_; }
  FILTER_STATE State() const { return state_.load(); }
  uint64_t GraphStartNs() const { return graphStartNs_.load(); }
  // Sends an event to the graph's event queue (nothing outside a graph).
  void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

 protected:
  std::string name_;
  std::vector<std::unique_ptr<MediaPin>> pins_;

 private:
  std::atomic<long> refs_{1};
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<uint64_t> graphStartNs_{0};
  std::mutex graphLock_;
  IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds the filter
};

// Forwards IUnknown of a filter that adds interfaces of its own to MediaFilter's.
#define MEDIA_FILTER_UNKNOWN                                                                            \
  HRESULT QueryInterface(const IID& iid, void** out) override { return MediaFilter::QueryInterface(iid, out); } \
  unsigned long AddRef() override { return MediaFilter::AddRef(); }                                    \
  unsigned long Release() override { return MediaFilter::Release(); }

// A thread that runs one routine while the filter runs and stops promptly: waits are cut short by Stop.
class StreamingThread {
 public:
  ~StreamingThread() { Stop(); }
  void Start(std::function<void(StreamingThread&)> body);
  // Returns after the routine has ended.
  void Stop();
  bool Stopping() const { return stop_.load(std::memory_order_acquire); }
  // Sleeps until the monotonic time (ns); false when stopping.
  bool WaitUntil(uint64_t deadlineNs);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
};
