/*
 * Joins two kernel sources into one record per interface: getifaddrs gives names, addresses and
 * masks, and the routing table text under /proc gives the gateways. ReadNetAdapterRecords collects
 * and sorts the interfaces first, then calls DefaultGateways for each, which reads the table anew
 * and keeps the gateway texts of DefaultRoutes. The route and TCP readers share DottedFromTable
 * for their hex addresses. Nothing is cached between calls.
 */
#include "platform/net_adapter_records.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string Dotted(const sockaddr* a) {
  // Also covers an entry without a netmask, whose pointer is null.
  if (a == nullptr || a->sa_family != AF_INET) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  return text;
}

// The routing table of the calling thread's namespace (/proc/net follows the process's first thread).
std::ifstream OpenRouteTable() {
  std::ifstream in("/proc/thread-self/net/route");
  if (!in) in.open("/proc/net/route");
  return in;
}

std::string DottedFromTable(const std::string& hex) {
  in_addr a{};
  a.s_addr = static_cast<in_addr_t>(strtoul(hex.c_str(), nullptr, 16));  // network order, as written
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

std::vector<DefaultRoute> DefaultRoutes(const std::string& name) {
  std::vector<DefaultRoute> out;
  std::ifstream in = OpenRouteTable();
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw, flags, refs, use, metric, mask;
    if (!(f >> iface >> dest >> gw >> flags >> refs >> use >> metric >> mask)) continue;
    if (iface != name || dest != "00000000" || mask != "00000000") continue;
    out.push_back({DottedFromTable(gw), static_cast<uint32_t>(strtoul(metric.c_str(), nullptr, 10))});
  }
  return out;
}

std::vector<std::string> DefaultGateways(const std::string& name) {
  std::vector<std::string> out;
  for (const DefaultRoute& r : DefaultRoutes(name)) out.push_back(r.gateway);
  return out;
}

std::vector<std::string> ConnectedTcpLocalAddresses() {
  std::vector<std::string> out;
  std::ifstream in("/proc/thread-self/net/tcp");
  if (!in) in.open("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    if (!(f >> slot >> local >> remote >> state)) continue;
    if (state != "01") continue;  // TCP_ESTABLISHED
    const std::string address = DottedFromTable(local.substr(0, local.find(':')));
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

bool ReadNetAdapterRecords(std::vector<NetAdapterRecord>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  // Interfaces in index order (the kernel's order); each one once, whatever families it has.
  std::vector<std::pair<unsigned, NetAdapterRecord>> found;
  // The returned pointer leads into the vector and holds only until the next call, which may add a
  // record and move the others.
  auto recordOf = [&found](const std::string& name) -> NetAdapterRecord* {
    for (auto& f : found)
      if (f.second.name == name) return &f.second;
    NetAdapterRecord r;
    r.name = name;
    found.emplace_back(if_nametoindex(name.c_str()), std::move(r));
    return &found.back().second;
  };
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // An address with a label ("eth0:1") belongs to its interface; interface names hold no ':'.
    const std::string name(a->ifa_name, strcspn(a->ifa_name, ":"));
    // Done before the family is tested, so an interface without IPv4 still gets a record, with no
    // addresses.
    NetAdapterRecord* r = recordOf(name);
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
      r->addresses.push_back({Dotted(a->ifa_addr), Dotted(a->ifa_netmask)});
  }
  freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& f : found) {
    f.second.gateways = DefaultGateways(f.second.name);
    out->push_back(std::move(f.second));
  }
  return true;
}

}  // namespace platform
