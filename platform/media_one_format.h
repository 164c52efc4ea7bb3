// Stream configuration of a capture filter that offers one format, its current one: GetFormat and the
// single capability (with zeroed caps of the filter's kind) come from here; the filter decides in its
// own SetFormat which formats it takes and keeps format_ up to date.
#pragma once

#include <cstring>

#include "platform/media_interfaces.h"

template <typename Caps>
class OneFormatStreamConfig : public IAMStreamConfig {
 public:
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    *mt = new AM_MEDIA_TYPE(format_);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = 1;
    *size = sizeof(Caps);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) override {
    if (index != 0) return S_FALSE;
    *mt = new AM_MEDIA_TYPE(format_);
    if (caps) std::memset(caps, 0, sizeof(Caps));
    return S_OK;
  }

 protected:
  AM_MEDIA_TYPE format_;
};
