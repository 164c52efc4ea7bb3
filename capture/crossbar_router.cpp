/*
 * Lists the video inputs that can be reached through the crossbars in front of a capture filter,
 * and switches to one of them. The constructor walks upstream from the start pin, one recursion
 * per crossbar, with the hops of the current path linked on the stack; where the chain ends, the
 * path is copied into the routing list. The input queries and SetInputIndex work from that list by
 * position. It is built once, so the pins must be connected before the router is created.
 */
#include "capture/crossbar_router.h"

#include <cstdio>
#include <cstring>

namespace {

struct ConnectorName {
  long type;
  const char* name;
};

constexpr ConnectorName kConnectorNames[] = {
    {1, "Video Tuner"},         {2, "Video Composite"},   {3, "Video SVideo"},        {4, "Video RGB"},
    {5, "Video YRYBY"},         {6, "Video SerialDigital"}, {7, "Video ParallelDigital"}, {8, "Video SCSI"},
    {9, "Video AUX"},           {10, "Video 1394"},       {11, "Video USB"},          {12, "Video Decoder"},
    {13, "Video Encoder"},      {4096, "Audio Tuner"},    {4097, "Audio Line"},       {4098, "Audio Mic"},
    {4099, "Audio AESDigital"}, {4100, "Audio SPDIFDigital"}, {4101, "Audio SCSI"},   {4102, "Audio AUX"},
    {4103, "Audio 1394"},       {4104, "Audio USB"},      {4105, "Audio Decoder"},
};

// The crossbar's filter, with a reference; null when the crossbar is not a filter.
MediaPtr<IBaseFilter> CrossbarFilterOf(IAMCrossbar* crossbar) {
  IBaseFilter* f = nullptr;
  QueryTo<IBaseFilter>(crossbar, &f);
  return MediaPtr<IBaseFilter>(f);
}

}  // namespace

HRESULT PinTypeName(long type, char* name, long size) {
  if (name == nullptr || size <= 0) return E_FAIL;
  const char* text = "Unknown";
  for (const ConnectorName& c : kConnectorNames)
    if (c.type == type) text = c.name;
  snprintf(name, static_cast<size_t>(size), "%s", text);
  return S_OK;
}

HRESULT FindCrossbarPin(IAMCrossbar* crossbar, long index, bool isInput, IPin** pin) {
  *pin = nullptr;
  long outputs = 0, inputs = 0;
  if (crossbar == nullptr || FAILED(crossbar->get_PinCounts(&outputs, &inputs))) return E_FAIL;
  if (index < 0 || index >= (isInput ? inputs : outputs)) return E_FAIL;
  MediaPtr<IBaseFilter> filter = CrossbarFilterOf(crossbar);
  std::vector<MediaPtr<IPin>> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return E_FAIL;
  // The pin list is taken as inputs first, then outputs: with 3 inputs, output 1 is pin 3 + 1 = 4.
  // The pin is handed out detached, so the caller must release it.
  const size_t k = static_cast<size_t>(isInput ? index : inputs + index);
  if (k >= pins.size()) return E_FAIL;
  *pin = pins[k].Detach();
  return S_OK;
}

HRESULT FindCrossbarPinIndex(IAMCrossbar* crossbar, long* index, bool isInput, IPin* pin) {
  long outputs = 0, inputs = 0;
  if (crossbar == nullptr || pin == nullptr || FAILED(crossbar->get_PinCounts(&outputs, &inputs))) return E_FAIL;
  MediaPtr<IBaseFilter> filter = CrossbarFilterOf(crossbar);
  std::vector<MediaPtr<IPin>> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return E_FAIL;
  for (size_t k = 0; k < pins.size(); ++k) {
    if (pins[k].get() != pin) continue;
    // The reverse of FindCrossbarPin: with 3 inputs, pin 4 is output 4 - 3 = 1. A pin on the side
    // not asked for is refused.
    const long n = static_cast<long>(k);
    if (isInput && n < inputs) {
      *index = n;
      return S_OK;
    }
    if (!isInput && n >= inputs && n < inputs + outputs) {
      *index = n - inputs;
      return S_OK;
    }
  }
  return E_FAIL;
}

CCrossbarRouter::CCrossbarRouter(IPin* startPin) : startPin_(startPin) {
  routingList_ = new std::list<std::vector<RoutingEntry>>();
  if (routingList_ != nullptr) BuildRoutingList(startPin_, &root_, 0);
}

CCrossbarRouter::~CCrossbarRouter() {
  DestroyRoutingList();
  delete routingList_;
}

HRESULT CCrossbarRouter::BuildRoutingList(IPin* pin, RoutingEntry* entry, int depth) {
  // Finding no crossbar is a failure at the capture filter itself, but deeper down it is the
  // normal end of a chain: 1 tells the calling level to save its path.
  const HRESULT noCrossbar = depth == 0 ? E_FAIL : 1;
  MediaPtr<IPin> connected;
  if (pin == nullptr || pin->ConnectedTo(&connected) != S_OK || !connected) return noCrossbar;
  PIN_INFO info;
  if (FAILED(connected->QueryPinInfo(&info)) || info.pFilter == nullptr) return 0;
  MediaPtr<IBaseFilter> filter(info.pFilter);
  MediaPtr<IAMCrossbar> crossbar;
  if (FAILED(QueryTo<IAMCrossbar>(filter.get(), &crossbar)) || !crossbar) return noCrossbar;

  long outputs = 0, inputs = 0;
  crossbar->get_PinCounts(&outputs, &inputs);
  long output = -1;
  FindCrossbarPinIndex(crossbar.get(), &output, false, connected.get());
  long relatedOutput = -1, outputType = 0;
  crossbar->get_CrossbarPinInfo(false, output, &relatedOutput, &outputType);

  for (long i = 0; i < inputs; ++i) {
    long relatedInput = -1, inputType = 0;
    crossbar->get_CrossbarPinInfo(true, i, &relatedInput, &inputType);
    // Audio inputs get no path of their own; they are switched through the related pins. CanRoute
    // answers S_FALSE for an impossible route, which a FAILED test would let through.
    if (inputType >= 4096 || crossbar->CanRoute(output, i) != S_OK) continue;
    MediaPtr<IPin> inputPin;
    FindCrossbarPin(crossbar.get(), i, true, &inputPin);
    // The next hop lives in this stack frame and entry is overwritten for each input, so a path
    // must be copied before the loop moves on.
    RoutingEntry fresh;
    entry->upstream = &fresh;
    fresh.downstream = entry;
    entry->inputIndex = i;
    entry->outputIndex = output;
    entry->relatedInput = relatedInput;
    entry->relatedOutput = relatedOutput;
    entry->crossbar = crossbar.get();
    entry->inputType = inputType;
    entry->outputType = outputType;
    entry->depth = depth;
    // On 0 there is nothing to save at this level. Example: crossbar A has video inputs 0 and 1,
    // and input 0 is fed by crossbar B with two video inputs; if all can be routed, the list gets
    // B0-A0, B1-A0 and A1.
    if (BuildRoutingList(inputPin.get(), &fresh, depth + 1) == 1) {
      entry->upstream = nullptr;
      SaveRouting(entry);
    }
    entry->upstream = nullptr;
  }
  return 0;
}

// Walks from the connector's hop down to depth 0, so the first element is the farthest upstream.
// Each copy takes its own crossbar reference, since BuildRoutingList drops its own on return.
void CCrossbarRouter::SaveRouting(const RoutingEntry* firstHop) {
  std::vector<RoutingEntry> routing;
  routing.reserve(static_cast<size_t>(firstHop->depth) + 1);
  for (const RoutingEntry* e = firstHop; e != nullptr; e = e->downstream) {
    routing.push_back(*e);
    routing.back().crossbar->AddRef();
    if (e->depth == 0) break;
  }
  // The copied links still point at stack entries, so they are set anew to the neighbours in the
  // vector. This has to wait until all hops are in.
  for (size_t k = 0; k < routing.size(); ++k) {
    routing[k].upstream = k > 0 ? &routing[k - 1] : nullptr;
    routing[k].downstream = k + 1 < routing.size() ? &routing[k + 1] : nullptr;
  }
  routingList_->push_back(std::move(routing));
  // The links point into the vector's own storage, which the list keeps in place.
}

// Hops hold raw pointers, so their references must be given back here before the list is cleared
// or deleted.
void CCrossbarRouter::DestroyRoutingList() {
  if (routingList_ == nullptr) return;
  for (std::vector<RoutingEntry>& routing : *routingList_)
    for (RoutingEntry& hop : routing) {
      if (hop.crossbar != nullptr) hop.crossbar->Release();
      hop.crossbar = nullptr;
    }
  routingList_->clear();
}

const std::vector<RoutingEntry>* CCrossbarRouter::Routing(long index) const {
  if (routingList_ == nullptr || index < 0 || index >= static_cast<long>(routingList_->size())) return nullptr;
  auto it = routingList_->begin();
  std::advance(it, index);
  return &*it;
}

HRESULT CCrossbarRouter::GetInputCount(long* count) {
  *count = routingList_ != nullptr ? static_cast<long>(routingList_->size()) : 0;
  return S_OK;
}

// The type comes from the front hop, whose input is the connector itself; the inputs of later hops
// only link crossbars.
HRESULT CCrossbarRouter::GetInputType(long index, long* type) {
  const std::vector<RoutingEntry>* routing = Routing(index);
  if (routing == nullptr || routing->empty()) return E_FAIL;
  *type = routing->front().inputType;
  return S_OK;
}

HRESULT CCrossbarRouter::GetInputName(long index, char* name, long size) {
  const std::vector<RoutingEntry>* routing = Routing(index);
  if (routing == nullptr || routing->empty() || name == nullptr) return E_FAIL;
  return PinTypeName(routing->front().inputType, name, size);
}

HRESULT CCrossbarRouter::SetInputIndex(long index) {
  const std::vector<RoutingEntry>* routing = Routing(index);
  if (routing == nullptr) return E_FAIL;
  HRESULT hr = S_OK;
  for (const RoutingEntry& hop : *routing) {
    hr = hop.crossbar->Route(hop.outputIndex, hop.inputIndex);
    // -1 on either side means there is no related pin, so only the video route is switched.
    if (hop.relatedInput != -1 && hop.relatedOutput != -1) hop.crossbar->Route(hop.relatedOutput, hop.relatedInput);
  }
  currentInput_ = index;
  return hr;
}
