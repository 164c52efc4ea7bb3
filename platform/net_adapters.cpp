#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace platform {
namespace {

std::mutex gOverrideLock;
std::optional<std::vector<NetAdapterInfo>> gOverride;

std::string Dotted(const sockaddr* a) {
  if (a == nullptr || a->sa_family != AF_INET) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  return text;
}

// The default gateway of an interface from the kernel's routing table (hexadecimal, network order).
std::string DefaultGateway(const std::string& name) {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw;
    if (!(f >> iface >> dest >> gw) || iface != name || dest != "00000000") continue;
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(std::stoul(gw, nullptr, 16));
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
  }
  return "0.0.0.0";
}

}  // namespace

std::vector<NetAdapterInfo> NetAdapters() {
  {
    std::lock_guard<std::mutex> lk(gOverrideLock);
    if (gOverride) return *gOverride;
  }
  std::vector<NetAdapterInfo> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    NetAdapterInfo info;
    info.description = a->ifa_name;
    info.address = Dotted(a->ifa_addr);
    info.mask = Dotted(a->ifa_netmask);
    info.gateway = DefaultGateway(info.description);
    out.push_back(info);
  }
  freeifaddrs(list);
  return out;
}

void SetNetAdaptersForTest(const std::vector<NetAdapterInfo>* adapters) {
  std::lock_guard<std::mutex> lk(gOverrideLock);
  if (adapters != nullptr) {
    gOverride = *adapters;
  } else {
    gOverride.reset();
  }
}

}  // namespace platform
