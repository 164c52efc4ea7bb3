// Sample-grabber helpers for the media tests and the benchmark: a callback base for objects that live
// on the caller's stack, and a grabber added to a graph that hands one video subtype to a callback.
#pragma once

#include "platform/media_graph.h"
#include "platform/media_interfaces.h"

// An ISampleGrabberCB without reference counting (the caller owns it) whose buffer callback is unused;
// a subclass implements SampleCB.
class StackGrabberCallback : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = this;
    return S_OK;
  }
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
  HRESULT BufferCB(double, uint8_t*, long) override { return S_OK; }
};

// Adds a "Video Grabber" to the graph that accepts video of `subtype` and calls `callback` per sample.
inline MediaPtr<IBaseFilter> AddVideoGrabber(IGraphBuilder* graph, const GUID& subtype, ISampleGrabberCB* callback) {
  IBaseFilter* gr = nullptr;
  CreateMediaObject(CLSID_SampleGrabber, &gr);
  MediaPtr<IBaseFilter> grabber(gr);
  graph->AddFilter(gr, "Video Grabber");
  ISampleGrabber* sg = nullptr;
  QueryTo<ISampleGrabber>(gr, &sg);
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  sg->SetMediaType(&mt);
  sg->SetCallback(callback, 0);
  sg->Release();
  return grabber;
}
