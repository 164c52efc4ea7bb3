// The host's network adapters as an adapter table lists them: a description and the IPv4
// configuration of each, in the kernel's order.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct NetAdapterInfo {
  std::string description;  // the interface name (Linux keeps no separate description)
  std::string address;      // dotted IPv4 texts, "0.0.0.0" when absent
  std::string mask;
  std::string gateway;
  bool dhcp = false;  // not known to the kernel; reported as off
};

// Every interface with an IPv4 address that is not a loopback device. Empty when the table cannot
// be read.
std::vector<NetAdapterInfo> NetAdapters();

}  // namespace platform
