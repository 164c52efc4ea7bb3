// The host's local IPv4 addresses, as the transports choose their sending interfaces from them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Dotted IPv4 addresses of the interfaces that are up and are not loopback devices, in the order the
// kernel lists the interfaces. Empty when the list cannot be read.
std::vector<std::string> LocalIPv4Addresses();
// The same list into *out; false when it cannot be read (a failed read, unlike an empty list, says
// nothing about which addresses the host has). *out is empty then.
bool ReadLocalIPv4Addresses(std::vector<std::string>* out);


}  // namespace platform
