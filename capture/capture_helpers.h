// Small helpers of the capture graph: a device filter by friendly name, the n-th pin of a direction,
// a media type as text for the log, and copying a name into a fixed field.
#pragma once

#include <cstddef>
#include <string>

#include "platform/media_devices.h"

// The bind result of the first device of the category with that friendly name; E_FAIL when none.
HRESULT FindDeviceFilter(const GUID& category, const char* friendlyName, IBaseFilter** filter);
// The n-th pin (from 0) of the direction in the filter's pin order; E_FAIL when there is none.
HRESULT FindFilterPin(IBaseFilter* filter, PIN_DIRECTION dir, int index, IPin** pin);
// "%dHz x %dch x %dbit format=%d (major/sub/format)" and the like; empty for no type.
std::string MediaTypeToText(const AM_MEDIA_TYPE* mt);
// Copies a UTF-8 text into a field of `size` bytes, cut at a character boundary, always terminated.
void CopyNameCut(char* field, size_t size, const std::string& text);
// The friendly name of a device moniker; false when it cannot be read.
bool ReadFriendlyName(IMoniker* moniker, std::string* name);
// The DV camera's splitter in the graph: "DV Splitter", else "MainConcept DV-Splitter" (none: null).
MediaPtr<IBaseFilter> FindDvSplitter(IGraphBuilder* graph);
