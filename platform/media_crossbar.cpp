// The crossbar filter.
#include "platform/media_crossbar.h"

CrossbarFilter::CrossbarFilter(std::string name, std::vector<CrossbarConnector> inputs,
                               std::vector<CrossbarConnector> outputs, RouteHook hook)
    : MediaFilter(std::move(name)), inputs_(std::move(inputs)), outputs_(std::move(outputs)), hook_(std::move(hook)) {
  // The sizes come from the members because the constructor's parameters have already been moved
  // from. OutputPin relies on every input pin being added before the first output.
  for (size_t i = 0; i < inputs_.size(); ++i) AddPin("In" + std::to_string(i), PINDIR_INPUT);
  for (size_t i = 0; i < outputs_.size(); ++i) AddPin("Out" + std::to_string(i), PINDIR_OUTPUT);
  // One entry per output, holding the input routed to it; -1 means nothing has been routed yet.
  routes_.assign(outputs_.size(), -1);
}

HRESULT CrossbarFilter::QueryExtra(const IID& iid, void** out) {
  if (iid == IAMCrossbar::kIid) return MediaAnswer<IAMCrossbar>(this, out);
  return MediaFilter::QueryExtra(iid, out);
}

HRESULT CrossbarFilter::get_PinCounts(long* outputCount, long* inputCount) {
  if (!outputCount || !inputCount) return E_POINTER;
  *outputCount = static_cast<long>(outputs_.size());
  *inputCount = static_cast<long>(inputs_.size());
  return S_OK;
}

// Returns E_INVALIDARG for an index out of range and S_FALSE for a video and audio mix. S_FALSE
// passes SUCCEEDED, so callers must compare with S_OK as Route does.
HRESULT CrossbarFilter::CanRoute(long output, long input) {
  if (output < 0 || input < 0 || output >= static_cast<long>(outputs_.size()) ||
      input >= static_cast<long>(inputs_.size()))
    return E_INVALIDARG;
  bool videoOut = outputs_[static_cast<size_t>(output)].type < 4096;
  bool videoIn = inputs_[static_cast<size_t>(input)].type < 4096;
  return videoOut == videoIn ? S_OK : S_FALSE;
}

HRESULT CrossbarFilter::Route(long output, long input) {
  if (CanRoute(output, input) != S_OK) return E_FAIL;
  if (hook_) {
    HRESULT hr = hook_(output, input);
    // A refusal by the hook is returned unchanged and the table keeps the old route, so it does
    // not show a switch that was not made.
    if (FAILED(hr)) return hr;
  }
  routes_[static_cast<size_t>(output)] = input;
  return S_OK;
}

HRESULT CrossbarFilter::get_IsRoutedTo(long output, long* input) {
  if (output < 0 || output >= static_cast<long>(outputs_.size())) return E_INVALIDARG;
  *input = routes_[static_cast<size_t>(output)];
  return S_OK;
}

HRESULT CrossbarFilter::get_CrossbarPinInfo(bool isInput, long index, long* related, long* type) {
  auto& list = isInput ? inputs_ : outputs_;
  if (index < 0 || index >= static_cast<long>(list.size())) return E_INVALIDARG;
  *related = list[static_cast<size_t>(index)].related;
  *type = list[static_cast<size_t>(index)].type;
  return S_OK;
}

// Gives -2 for an output that does not exist, distinct from -1 for one without a route.
long CrossbarFilter::RoutedInput(long output) const {
  return output >= 0 && output < static_cast<long>(routes_.size()) ? routes_[static_cast<size_t>(output)] : -2;
}
