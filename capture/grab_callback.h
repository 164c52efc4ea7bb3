// The sample-grabber callback object: forwards each sample of its grabber to a plain handler of the
// encoding pipeline and counts the handler calls in progress, so that the capture stop can wait until
// no sample is being handled. The object is not reference-counted: its owner frees it.
#pragma once

#include <atomic>

#include "platform/media_interfaces.h"

class Grab_Callback final : public ISampleGrabberCB {
 public:
  // (sample time in seconds, the sample) -> the result handed back to the grabber.
  using Handler = int (*)(double sampleTime, IMediaSample* sample);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT BufferCB(double sampleTime, uint8_t* buffer, long length) override;

  // Written by the graph build before the object is registered with its grabber.
  std::atomic<Handler> handler{nullptr};
  // SampleCB calls inside the handler at this moment.
  std::atomic<int> busyCount{0};
};
