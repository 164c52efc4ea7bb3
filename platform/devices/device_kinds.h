// The simulated devices a name makes: a kind prefix and an index ("asi0", "sangstrm1", "wanpipe2",
// "aja0"), or an installable driver's file name ("o100vc.dll"), each made with its default settings
// and added to the device registry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/device_registry.h"

namespace platform::devices {

// Makes the simulated device of a known kind with its default settings and adds it. Null when the
// name is taken, malformed or of no known kind. A parameter may follow the name after a colon
// ("aja0:10183400:2": the board ID of a simulated AJA board and the format on its SDI input 1;
// "wanpipe1:/path/alarms": the file a WANPIPE interface reads its alarm word from).
std::shared_ptr<SimulatedDevice> AttachDeviceByName(std::string_view name);
// Attaches every name of a list separated by commas, blanks or semicolons. Returns how many were
// attached; names that could not be are added to *rejected when given.
int AttachDevicesFromList(std::string_view list, std::vector<std::string>* rejected = nullptr);

}  // namespace platform::devices
