/*
 * Lists the IPv4 addresses of running interfaces from getifaddrs, unless a test has set another
 * answer. ReadLocalIPv4Addresses does the work; LocalIPv4Addresses drops its status, so a failed
 * read looks like an empty list there. The two test settings share one mutex and stay in force
 * until they are reset.
 */
#include "platform/net_addresses.h"
#include "platform/test_access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>
#include <optional>

namespace platform {

namespace {
// A static inside a function is built on first use, so the lock is ready even for callers that run
// during static initialization.
std::mutex& OverrideLock() {
  static std::mutex m;
  return m;
}
std::optional<std::vector<std::string>>& Override() {
  static std::optional<std::vector<std::string>> list;
  return list;
}
bool& ReadFails() {
  static bool fails = false;
  return fails;
}
}  // namespace

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  ReadLocalIPv4Addresses(&out);
  return out;
}

bool ReadLocalIPv4Addresses(std::vector<std::string>* result) {
  std::vector<std::string>& out = *result;
  out.clear();
  {
    std::lock_guard<std::mutex> lk(OverrideLock());
    // The simulated failure is tested first and wins over a list that is also set.
    if (ReadFails()) return false;
    if (Override()) {
      out = *Override();
      return true;
    }
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  freeifaddrs(list);
  return true;
}

void SetLocalIPv4AddressesForTest(const std::vector<std::string>* addresses) {
  std::lock_guard<std::mutex> lk(OverrideLock());
  if (addresses)
    Override() = *addresses;
  else
    Override().reset();
}

void SetLocalIPv4AddressReadFailsForTest(bool fail) {
  std::lock_guard<std::mutex> lk(OverrideLock());
  ReadFails() = fail;
}

}  // namespace platform
