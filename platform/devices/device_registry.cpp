#include "platform/devices/device_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/devices/aja_sim_board.h"
#include "platform/devices/osprey_sim.h"
#include "platform/devices/sim_asi_card.h"
#include "platform/devices/sim_t1e1_lines.h"

namespace platform::devices {

namespace {

// A name may carry a parameter after a colon ("aja0:10266400"), handed to the kind's factory.
using Factory = std::shared_ptr<SimulatedDevice> (*)(const std::string& name, const std::string& param);

// The kinds a name in the device list can make, by prefix.
struct KindEntry {
  const char* prefix;
  Factory make;
};
const KindEntry kKinds[] = {
    {"aja", [](const std::string& name, const std::string& param) -> std::shared_ptr<SimulatedDevice> {
       // "ID[:format]": the board ID in hexadecimal (an LHi without one) and the video-format code on
       // its SDI input 1 (no signal without one).
       char* end = nullptr;
       const uint32_t id = param.empty() ? SimAjaBoard::kDefaultBoardId
                                         : static_cast<uint32_t>(std::strtoul(param.c_str(), &end, 16));
       auto board = std::make_shared<SimAjaBoard>(name, id);
       if (end != nullptr && *end == ':') board->SetInputFormat(SimAjaBoard::kSdi1, std::atoi(end + 1));
       return board;
     }},
    {"asi", [](const std::string& name, const std::string&) -> std::shared_ptr<SimulatedDevice> {
       return std::make_shared<SimAsiCard>(name);
     }},
    {"sangstrm", [](const std::string& name, const std::string&) -> std::shared_ptr<SimulatedDevice> {
       return std::make_shared<SimSangStream>(name);
     }},
    {"wanpipe", [](const std::string& name, const std::string& param) -> std::shared_ptr<SimulatedDevice> {
       // "[file]": the file the interface's alarm word is read from (see SimWanpipe::SetAlarmFile).
       auto line = std::make_shared<SimWanpipe>(name);
       if (!param.empty()) line->SetAlarmFile(param);
       return line;
     }},
};

// Installable drivers present by their file name rather than a kind and index.
const char* const kDriverFiles[] = {"o100vc.dll", "o540vc.dll"};
bool IsDriverFile(std::string_view name) {
  return std::any_of(std::begin(kDriverFiles), std::end(kDriverFiles), [&](const char* f) { return name == f; });
}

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

bool SplitDeviceName(std::string_view name, std::string* kind, int* index) {
  size_t i = 0;
  while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) i++;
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
  if (!device || (!SplitDeviceName(device->Name(), nullptr, nullptr) && !IsDriverFile(device->Name()))) return false;
  std::lock_guard<std::mutex> lock(RegistryLock());
  return Devices().emplace(device->Name(), std::move(device)).second;
}

std::shared_ptr<SimulatedDevice> AttachDeviceByName(std::string_view entry) {
  if (IsDriverFile(entry)) {
    auto device = std::make_shared<SimOspreyDriver>(std::string(entry));
    return AttachDevice(device) ? device : nullptr;
  }
  const size_t colon = entry.find(':');
  const std::string_view name = entry.substr(0, colon);
  const std::string param(colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1));
  std::string kind;
  if (!SplitDeviceName(name, &kind, nullptr)) return nullptr;
  for (const KindEntry& k : kKinds) {
    if (kind != k.prefix) continue;
    std::shared_ptr<SimulatedDevice> device = k.make(std::string(name), param);
    return AttachDevice(device) ? device : nullptr;
  }
  return nullptr;
}

int AttachDevicesFromList(std::string_view list, std::vector<std::string>* rejected) {
  int attached = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = std::min(list.find_first_of(", ;\t", pos), list.size());
    const std::string_view name = list.substr(pos, end - pos);
    if (!name.empty()) {
      if (AttachDeviceByName(name))
        attached++;
      else if (rejected)
        rejected->emplace_back(name);
    }
    pos = end + 1;
  }
  return attached;
}

bool DetachDevice(std::string_view name) {
  std::shared_ptr<SimulatedDevice> device;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Devices().find(name);
    if (it == Devices().end()) return false;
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
  return FindDevice(std::string(kind) + std::to_string(index));
}

std::vector<std::string> DeviceNames(std::string_view kind) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& [name, device] : Devices()) {
    std::string k;
    if (kind.empty() || (SplitDeviceName(name, &k, nullptr) && k == kind)) names.push_back(name);
  }
  return names;
}

}  // namespace platform::devices
