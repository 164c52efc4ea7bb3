/*
 * Turns device paths and adapter instance ids into objects of the device registry and passes calls
 * on to them. A line is used through a handle: OpenDevice maps the path to a registry name and
 * opens the object, DeviceControl forwards requests to it, and CloseDevice ends the use. The
 * catalogue functions take no handle and go through the wanpipe devices anew on each call, so
 * their answers follow what the registry holds at that moment.
 */
#include "platform/devices/t1e1_driver.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/devices/device_registry.h"

namespace platform::t1e1 {

// The handle shares ownership of the line, so the object stays alive until CloseDevice deletes the
// handle, even if the registry has let go of it.
struct T1E1Device {
  std::shared_ptr<LineDevice> device;
};

namespace {

// "\\.\SANGSTRM3" -> "sangstrm3", "\\.\WANPIPE2_IF0" -> "wanpipe2"; empty for any other path.
std::string RegistryName(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (path.substr(0, kPrefix.size()) != kPrefix) return {};
  path.remove_prefix(kPrefix.size());
  std::string_view number;
  std::string kind;
  if (path.substr(0, 8) == "SANGSTRM") {
    kind = "sangstrm";
    number = path.substr(8);
  } else if (path.substr(0, 7) == "WANPIPE" && path.size() > 11 && path.substr(path.size() - 4) == "_IF0") {
    kind = "wanpipe";
    // Leaves out the 7 characters of the prefix and the 4 of the suffix: WANPIPE12_IF0 has 13, so
    // 13 - 11 = 2 remain, "12".
    number = path.substr(7, path.size() - 11);
  } else {
    return {};
  }
  if (number.empty() || number.size() > 6) return {};
  for (char c : number)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  return kind + std::string(number);
}

std::shared_ptr<AdapterDevice> AdapterOf(const std::string& instanceId) {
  for (const std::string& name : devices::DeviceNames("wanpipe")) {
    auto w = devices::FindDeviceAs<AdapterDevice>(name);
    if (w && w->InstanceId() == instanceId) return w;
  }
  return nullptr;
}

}  // namespace

T1E1Device* OpenDevice(const char* path) {
  if (!path) return nullptr;
  const std::string name = RegistryName(path);
  if (name.empty()) return nullptr;
  auto device = devices::FindDeviceAs<LineDevice>(name);
  // A line that refuses to open gets no handle, so Close is called only after a successful Open.
  if (!device || !device->Open()) return nullptr;
  return new T1E1Device{std::move(device)};
}

bool DeviceControl(T1E1Device* h, uint32_t code, const void* in, uint32_t inBytes, void* out,
                   uint32_t outBytes, uint32_t* returned) {
  if (returned) *returned = 0;
  if (!h) return false;
  return h->device->Control(code, in, inBytes, out, outBytes, returned);
}

void CloseDevice(T1E1Device* h) {
  if (!h) return;
  h->device->Close();
  delete h;
}

std::vector<AdapterEntry> EnumerateNetworkAdapters() {
  std::vector<AdapterEntry> entries;
  for (const std::string& name : devices::DeviceNames("wanpipe")) {
    auto w = devices::FindDeviceAs<AdapterDevice>(name);
    if (w) entries.push_back({w->InstanceId(), w->Description(), w->FriendlyName()});
  }
  return entries;
}

bool ReadDriverValue(const std::string& instanceId, const char* name, std::string* value) {
  auto w = AdapterOf(instanceId);
  return w && name && value && w->ReadValue(name, value);
}

bool WriteDriverValue(const std::string& instanceId, const char* name, const std::string& value) {
  auto w = AdapterOf(instanceId);
  if (!w || !name) return false;
  w->WriteValue(name, value);
  return true;
}

bool SetAdapterEnabled(const std::string& instanceId, bool enable) {
  auto w = AdapterOf(instanceId);
  return w && w->SetEnabled(enable);
}

}  // namespace platform::t1e1
