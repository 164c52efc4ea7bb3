#include "platform/devices/device_kinds.h"

#include <algorithm>
#include <cstdlib>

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

}  // namespace

std::shared_ptr<SimulatedDevice> AttachDeviceByName(std::string_view entry) {
  if (IsDriverFileName(entry)) {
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

}  // namespace platform::devices
