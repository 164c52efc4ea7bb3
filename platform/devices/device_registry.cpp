/*
 * Keeps the attached devices in one map keyed by name, guarded by one mutex. Attaching checks the
 * name's form and adds an entry, lookups hand out shared references, and detaching takes the entry
 * out before telling the device. A device can therefore be out of the registry while holders still
 * use it.
 */
#include "platform/devices/device_registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace platform::devices {

namespace {

// Installable drivers present by their file name rather than a kind and index.
const char* const kDriverFiles[] = {"o100vc.dll", "o540vc.dll"};

// Created once and never destroyed, so that devices can be looked up while the process ends.
std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, std::shared_ptr<SimulatedDevice>, std::less<>>& Devices() {
  static auto* devices = new std::map<std::string, std::shared_ptr<SimulatedDevice>, std::less<>>;
  return *devices;
}

}  // namespace

bool IsDriverFileName(std::string_view name) {
  return std::any_of(std::begin(kDriverFiles), std::end(kDriverFiles), [&](const char* f) { return name == f; });
}

bool SplitDeviceName(std::string_view name, std::string* kind, int* index) {
  size_t i = 0;
  while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) i++;
  // At most six digits are accepted, so the index stays within 999999 and the sum below cannot
  // overflow. For "asi12", i stops at 3 and n goes 1, then 12.
  if (i == 0 || i == name.size() || name.size() - i > 6) return false;
  int n = 0;
  for (size_t j = i; j < name.size(); j++) {
    if (!std::isdigit(static_cast<unsigned char>(name[j]))) return false;
    n = n * 10 + (name[j] - '0');
  }
  if (kind) kind->assign(name.substr(0, i));
  if (index) *index = n;
  return true;
}

bool AttachDevice(std::shared_ptr<SimulatedDevice> device) {
  if (!device || (!SplitDeviceName(device->Name(), nullptr, nullptr) && !IsDriverFileName(device->Name()))) return false;
  std::lock_guard<std::mutex> lock(RegistryLock());
  // emplace leaves an existing entry alone, so a duplicate name yields false and the first device
  // stays.
  return Devices().emplace(device->Name(), std::move(device)).second;
}

bool DetachDevice(std::string_view name) {
  std::shared_ptr<SimulatedDevice> device;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Devices().find(name);
    if (it == Devices().end()) return false;
    // This reference keeps the device alive after the erase, for the OnRemoved call below.
    device = std::move(it->second);
    Devices().erase(it);
  }
  device->OnRemoved();  // outside the registry's lock: the device may wait for its own work
  return true;
}

void DetachAllDevices() {
  std::map<std::string, std::shared_ptr<SimulatedDevice>, std::less<>> gone;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    // The swap empties the registry in one step; a device attached after it stays.
    gone.swap(Devices());
  }
  for (auto& [name, device] : gone) device->OnRemoved();
}

std::shared_ptr<SimulatedDevice> FindDevice(std::string_view name) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Devices().find(name);
  return it == Devices().end() ? nullptr : it->second;
}

std::shared_ptr<SimulatedDevice> FindDevice(std::string_view kind, int index) {
  // Matching is by text: index 0 finds "asi0", not an entry named "asi00".
  return FindDevice(std::string(kind) + std::to_string(index));
}

std::vector<std::string> DeviceNames(std::string_view kind) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& [name, device] : Devices()) {
    std::string k;
    // Driver file names do not split into kind and index, so they are listed only when kind is
    // empty.
    if (kind.empty() || (SplitDeviceName(name, &k, nullptr) && k == kind)) names.push_back(name);
  }
  return names;
}

}  // namespace platform::devices
