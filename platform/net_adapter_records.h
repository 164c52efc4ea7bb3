// The host's network interfaces as adapter records: every interface that is not a loopback device, in
// the kernel's order, with its IPv4 addresses and masks and the gateways of its default routes.
//
// Everything is read in the network namespace of the calling thread (the routing table from
// /proc/thread-self), so a thread that entered another namespace sees that namespace's interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetAddressEntry {
  std::string address;  // dotted IPv4 texts
  std::string mask;
};

struct NetAdapterRecord {
  std::string name;                        // the interface name
  std::vector<NetAddressEntry> addresses;  // the live IPv4 addresses; empty without one
  std::vector<std::string> gateways;       // one per default route through the interface ("0.0.0.0"
                                           // for a default route without a gateway)
};

// The records; false (and no records) when the interfaces cannot be read.
bool ReadNetAdapterRecords(std::vector<NetAdapterRecord>* out);

// The gateways of the default routes through the interface, from the kernel's routing table.
std::vector<std::string> DefaultGateways(const std::string& name);

// A default route through an interface as the routing table holds it.
struct DefaultRoute {
  std::string gateway;  // dotted; "0.0.0.0" for a route without a gateway
  uint32_t metric = 0;
};
std::vector<DefaultRoute> DefaultRoutes(const std::string& name);

// The local IPv4 addresses of the established TCP connections (a remote session, the command port's
// clients, a TCP stream), each once.
std::vector<std::string> ConnectedTcpLocalAddresses();

}  // namespace platform
