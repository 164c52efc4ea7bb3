// A crossbar filter: physical connector inputs (video and audio, each with its related pin) switched
// to outputs. Pins count inputs first. Routing asks the owner's hook (a card's input switch) first.
#pragma once

#include <functional>
#include <vector>

#include "platform/media_filter.h"

struct CrossbarConnector {
  long type;     // physical connector type (below 4096 video, from 4096 audio)
  long related;  // index of the related pin on the same side, -1 none
};

class CrossbarFilter final : public MediaFilter, public IAMCrossbar {
 public:
  using RouteHook = std::function<HRESULT(long output, long input)>;
  CrossbarFilter(std::string name, std::vector<CrossbarConnector> inputs, std::vector<CrossbarConnector> outputs,
                 RouteHook hook = nullptr);
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override;
  HRESULT get_PinCounts(long* outputCount, long* inputCount) override;
  HRESULT CanRoute(long output, long input) override;  // video to video, audio to audio
  HRESULT Route(long output, long input) override;
  HRESULT get_IsRoutedTo(long output, long* input) override;
  HRESULT get_CrossbarPinInfo(bool isInput, long index, long* relatedIndex, long* physicalType) override;

  MediaPin* InputPin(size_t i) { return PinAt(i); }
  MediaPin* OutputPin(size_t i) { return PinAt(inputs_.size() + i); }
  long RoutedInput(long output) const;

 private:
  std::vector<CrossbarConnector> inputs_;
  std::vector<CrossbarConnector> outputs_;
  std::vector<long> routes_;
  RouteHook hook_;
};
