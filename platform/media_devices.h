// Capture devices: categories of video and audio inputs (and the VBI codecs), monikers with a friendly
// name and a display name (monikers compare by the display name), the system device enumerator, parsing
// a display name, and arrival and removal notices for a window. The synthetic test pattern and tone are
// listed first in their categories; tests register further devices.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/media_graph.h"

struct IPropertyBag : IUnknown {
  static constexpr IID kIid = MediaGuid(0x740);
  virtual HRESULT Read(const char* name, std::string* value) = 0;  // "FriendlyName"
};

struct IMoniker : IUnknown {
  static constexpr IID kIid = MediaGuid(0x741);
  virtual HRESULT BindToObject(IBaseFilter** filter) = 0;
  virtual HRESULT BindToStorage(IPropertyBag** bag) = 0;
  virtual HRESULT GetDisplayName(std::string* name) = 0;
  virtual HRESULT IsEqual(IMoniker* other) = 0;  // S_OK or S_FALSE
};

struct ICreateDevEnum : IUnknown {
  static constexpr IID kIid = MediaGuid(0x742);
  // The category's devices in listing order; S_FALSE (and no devices) when the category is empty.
  virtual HRESULT CreateClassEnumerator(const GUID& category, std::vector<MediaPtr<IMoniker>>* devices,
                                        uint32_t flags) = 0;
};
inline constexpr CLSID CLSID_SystemDeviceEnum = MediaGuid(0x743);
HRESULT CreateSystemDeviceEnum(ICreateDevEnum** out);

// A moniker for a display name of a listed device; MK_E_NOOBJECT-like failure (E_FAIL) otherwise.
HRESULT MkParseDisplayName(const char* displayName, IMoniker** moniker);

// Why the last BindToObject of the device with this display name gave no filter, in the device's own
// words ("/clips/a.y4m: No such file or directory"); empty when it gave one or does not say.
std::string MediaDeviceBindFault(const std::string& displayName);

// Devices that tests (and back-ends) add: listed after the built-in ones in registration order.
using MediaFilterFactory = std::function<IBaseFilter*()>;
int RegisterMediaDevice(const GUID& category, const std::string& friendlyName, const std::string& displayName,
                        MediaFilterFactory factory);
void UnregisterMediaDevice(int id);

// ---- arrival and removal -----------------------------------------------------------------------------
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct DEV_BROADCAST_DEVICEINTERFACE {
  uint32_t dbcc_size = 32;
  uint32_t dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  uint32_t dbcc_reserved = 0;
  GUID dbcc_classguid;
  char dbcc_name[4] = {};
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE) == 32);

using HDEVNOTIFY = void*;
// Watches the device folder (/dev unless a test set another) for video devices coming and going and
// posts WM_DEVICECHANGE (arrival or removal, lParam a DEV_BROADCAST_DEVICEINTERFACE of the filter's
// class that stays valid) to the window. Null when the folder cannot be watched.
HDEVNOTIFY RegisterDeviceNotification(HWND window, const DEV_BROADCAST_DEVICEINTERFACE* filter, uint32_t flags);
bool UnregisterDeviceNotification(HDEVNOTIFY handle);
