// The crossbar router: every path from a physical video connector through the chain of crossbars in
// front of the capture filter's analog video input, each path one selectable video input named by its
// connector type. Routing an input switches every crossbar of its path, with the audio pins the
// crossbars relate to the video pins.
#pragma once

#include <cstddef>
#include <list>
#include <vector>

#include "platform/media_interfaces.h"

// One crossbar hop of a path.
struct RoutingEntry {
  RoutingEntry* upstream = nullptr;    // the hop nearer the connector
  RoutingEntry* downstream = nullptr;  // the hop nearer the capture filter
  long inputIndex = 0;
  long outputIndex = 0;
  long relatedInput = -1;
  long relatedOutput = -1;
  IAMCrossbar* crossbar = nullptr;  // a routing holds one reference per hop
  long inputType = 0;
  long outputType = 0;
  int depth = 0;  // 0 for the crossbar connected to the capture filter
};

class CCrossbarRouter {
 public:
  // startPin: the capture filter's analog video input pin (not referenced).
  explicit CCrossbarRouter(IPin* startPin);
  ~CCrossbarRouter();
  CCrossbarRouter(const CCrossbarRouter&) = delete;
  CCrossbarRouter& operator=(const CCrossbarRouter&) = delete;

  HRESULT GetInputCount(long* count);
  HRESULT GetInputType(long index, long* type);
  HRESULT GetInputName(long index, char* name, long size);
  HRESULT SetInputIndex(long index);
  long CurrentInput() const { return currentInput_; }

  // The hops of a routing, first (farthest upstream) to last (at the capture filter); tests.
  const std::vector<RoutingEntry>* Routing(long index) const;

 private:
  HRESULT BuildRoutingList(IPin* pin, RoutingEntry* entry, int depth);
  void SaveRouting(const RoutingEntry* firstHop);
  void DestroyRoutingList();

  IPin* startPin_;
  RoutingEntry root_;
  std::list<std::vector<RoutingEntry>>* routingList_ = nullptr;  // "RoutingList"
  long currentInput_ = 0;
};

// The name of a physical connector type, cut to the buffer; E_FAIL without a buffer.
HRESULT PinTypeName(long type, char* name, long size);
// The crossbar's pin at index (inputs counted first); E_FAIL when there is none.
HRESULT FindCrossbarPin(IAMCrossbar* crossbar, long index, bool isInput, IPin** pin);
// The index of the pin among the crossbar's inputs or outputs; E_FAIL when it is not one of them.
HRESULT FindCrossbarPinIndex(IAMCrossbar* crossbar, long* index, bool isInput, IPin* pin);
