/*
 * Answers the grabber's interface queries and passes samples from SampleCB to the handler;
 * BufferCB accepts its data and ignores it.
 */
#include "capture/grab_callback.h"

HRESULT Grab_Callback::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown) {
    *out = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Grab_Callback::SampleCB(double sampleTime, IMediaSample* sample) {
  // Loaded once, so the pointer tested is also the one called.
  const Handler h = handler.load();
  if (h == nullptr) return 0;
  busyCount.fetch_add(1);
  const int result = h(sampleTime, sample);
  busyCount.fetch_sub(1);
  return result;
}

HRESULT Grab_Callback::BufferCB(double, uint8_t*, long) { return S_OK; }
