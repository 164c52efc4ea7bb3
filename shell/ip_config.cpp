// Adapter configuration: reading the adapters, validating addresses, running the network tools and
// waiting for the adapter to show the change, and the stored per-adapter values.
#include "shell/ip_config.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/settings_store.h"
#include "platform/process_runner.h"
#include "platform/net_adapter_records.h"
#include "platform/profile.h"
#include "shell/test_access.h"

namespace {

constexpr int kDefaultWaitMs = 20000;
constexpr int kShownRoundMs = 100;
constexpr size_t kStoredTextLimit = 256;  // stored values are read up to 255 characters

std::atomic<int> gToolWaitMs{kDefaultWaitMs};
std::atomic<int> gShownWaitMs{kDefaultWaitMs};
thread_local std::string tIpConfigError;

std::string SectionOf(const char* adapterName) { return std::string("Tcpip\\") + adapterName; }

// A stored value of the adapter; false when it is not stored.
bool ReadStored(const char* adapterName, const char* key, std::string* out) {
  const std::string section = SectionOf(adapterName);
  constexpr const char* kAbsent = "\x01";
  char text[kStoredTextLimit];
  platform::ProfileGetString(section.c_str(), key, kAbsent, text, sizeof text);
  if (strcmp(text, kAbsent) == 0) return false;
  *out = text;
  return true;
}

std::string Tool(const char* key, const char* defaultName) {
  char text[512];
  ReadSettingString(key, text, defaultName);
  return text[0] != '\0' ? text : defaultName;
}

std::string Dotted(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

// The failure of the calling thread's configuration: kept for the caller and logged.
int Fail(const std::string& text) {
  tIpConfigError = text;
  LogPrintf("IP configuration: %s", text.c_str());
  return 0;
}

// One configuration change at a time, whoever asks (the dialog, the front panel).
std::mutex gApplyLock;

// The adapter's live IPv4 addresses with their masks.
std::vector<platform::NetAddressEntry> LiveAddresses(const std::string& adapterName) {
  std::vector<platform::NetAdapterRecord> records;
  if (!platform::ReadNetAdapterRecords(&records)) return {};
  for (platform::NetAdapterRecord& r : records)
    if (r.name == adapterName) return std::move(r.addresses);
  return {};
}

bool HasAddress(const std::string& adapterName, const std::string& address) {
  for (const platform::NetAddressEntry& e : LiveAddresses(adapterName))
    if (e.address == address) return true;
  return false;
}

std::string WithPrefix(const platform::NetAddressEntry& e) {
  uint32_t m = 0;
  const int prefix = ParseDottedQuad(e.mask.c_str(), &m) ? MaskPrefixLength(m) : -1;
  return e.address + "/" + std::to_string(prefix < 0 ? 32 : prefix);
}

// A default route through the adapter is not there (what deleting it is for).
bool NoDefaultRoute(const std::string& adapterName) { return platform::DefaultGateways(adapterName).empty(); }

std::string StepFailure(const std::vector<std::string>& argv, const platform::ProcessResult& r, int waitMs) {
  char text[160];
  if (r.status == platform::ProcessResult::kExited) {
    snprintf(text, sizeof text, "failed (exit status %d)", r.exitCode);
  } else if (r.status == platform::ProcessResult::kSignalled) {
    snprintf(text, sizeof text, "was ended by signal %d", r.exitCode);
  } else if (r.status == platform::ProcessResult::kTimedOut) {
    snprintf(text, sizeof text, "did not end within %d ms", waitMs);
  } else {
    snprintf(text, sizeof text, "could not be started (%s)", strerror(r.error));
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + string chain at -O3.
  std::string failure = "\"";
  failure += platform::JoinArguments(argv);
  failure += "\" ";
  failure += text;
  failure += '.';
  return failure;
}

// The last step failure of this thread, for the caller of RunNetsh.
thread_local std::string tStepFailure;

int RestoreLocked(const AdapterSnapshot& snapshot);

// Runs the configuration. On any failure the adapter's addresses, default routes and stored values
// are put back as the snapshot holds them (a step that failed half way, or tools that all succeeded
// while the adapter never showed the change, may have taken the old ones away); then a missing
// program's fallback stores the new values and reports it.
int Apply(const std::vector<NetshStep>& steps, const AdapterSnapshot& before, int dhcp, const char* address,
          const char* mask, const char* gateway) {
  const char* name = before.adapter.c_str();
  const int r = RunNetsh(steps, name, dhcp, address, mask, gateway);
  if (r == 0) {
    tIpConfigError.clear();
    return 1;
  }
  std::string failure = r == kNetshNotShown
                            ? "The adapter " + before.adapter + " did not show the new configuration in time."
                            : tStepFailure;
  if (RestoreLocked(before) != 0) {
    failure += " The settings of " + before.adapter + " are as they were.";
  } else {
    failure += " " + tIpConfigError;
  }
  if (r == ENOENT) {
    const int stored =
        dhcp != 0 ? WriteAdapterDhcpValues(name) : WriteAdapterTcpipValues(name, 0, address, mask, gateway);
    failure += stored != 0 ? " The program is missing: the settings of " + before.adapter + " were stored but not applied."
                           : " The program is missing, and the settings could not be stored.";
  }
  return Fail(failure);
}

}  // namespace

bool ReadIpAdapterList(IpAdapterList* out) {
  out->clear();
  std::vector<platform::NetAdapterRecord> records;
  if (!platform::ReadNetAdapterRecords(&records)) return false;
  for (platform::NetAdapterRecord& r : records) {
    IP_ADAPTER_INFO a;
    a.adapterName = r.name;
    a.description = r.name;
    std::string flag;
    a.dhcpEnabled = ReadStored(r.name.c_str(), "EnableDHCP", &flag) ? (atoi(flag.c_str()) != 0 ? 1 : 0) : 1;
    a.addresses = std::move(r.addresses);
    if (a.addresses.empty()) a.addresses.push_back({"0.0.0.0", "0.0.0.0"});
    for (const std::string& g : r.gateways)
      if (g != "0.0.0.0") a.gateways.push_back(g);
    out->push_back(std::move(a));
  }
  return true;
}

void GetAdapterIpConfig(const IP_ADAPTER_INFO& adapter, const platform::NetAddressEntry* entry, std::string* address,
                        std::string* mask, std::string* gateway) {
  const platform::NetAddressEntry none{"0.0.0.0", "0.0.0.0"};
  if (entry == nullptr) entry = adapter.addresses.empty() ? &none : &adapter.addresses.front();
  *address = entry->address;
  *mask = entry->mask;
  if (gateway != nullptr) *gateway = adapter.gateways.empty() ? "" : adapter.gateways.front();
  if (*address != "0.0.0.0" || *mask != "0.0.0.0") return;
  const char* name = adapter.adapterName.c_str();
  ReadStored(name, "IPAddress", address);
  ReadStored(name, "SubnetMask", mask);
  if (gateway != nullptr) ReadStored(name, "DefaultGateway", gateway);
}

char* GetConnectionName(const char* adapterName, char* out) {
  snprintf(out, 256, "%s", adapterName != nullptr ? adapterName : "");
  return out;
}

int ParseDottedQuad(const char* text, uint32_t* value) {
  if (text == nullptr) return 0;
  uint32_t v = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return 0;
    if (*p < '0' || *p > '9') return 0;
    unsigned n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + static_cast<unsigned>(*p - '0');
      if (n > 255) n = 256;  // too large whatever follows; kept from overflowing
    }
    if (n > 255) return 0;
    v = (v << 8) | n;
  }
  if (*p != '\0' || v == 0) return 0;
  if (value != nullptr) *value = v;
  return 1;
}

int MaskPrefixLength(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n)) != 0) ++n;
  const uint32_t contiguous = n == 0 ? 0 : ~0u << (32 - n);
  return mask == contiguous ? n : -1;
}

int IsAdapterConfigured(const char* adapterName, int dhcp, const char* address, const char* mask) {
  IpAdapterList list;
  if (adapterName == nullptr || !ReadIpAdapterList(&list)) return 0;
  for (const IP_ADAPTER_INFO& a : list) {
    if (a.adapterName != adapterName) continue;
    if (a.dhcpEnabled != (dhcp != 0 ? 1 : 0)) return 0;
    if (address == nullptr || mask == nullptr) return 1;
    // Live addresses only: the stored values stand in for a missing address on the screen, but here
    // they would report a change as shown that the adapter never took (Linux gives an address even
    // to an interface that is down, so a change that worked is always live).
    for (const platform::NetAddressEntry& e : a.addresses)
      if (e.address == address && e.mask == mask) return 1;
    return 0;
  }
  return 0;
}

int RunNetsh(const std::vector<NetshStep>& steps, const char* adapterName, int dhcp, const char* address,
             const char* mask, const char* gateway) {
  tStepFailure.clear();
  const std::string name = adapterName != nullptr ? adapterName : "";
  const int waitMs = gToolWaitMs.load();
  for (const NetshStep& step : steps) {
    LogPrintf("IP configuration: %s", platform::JoinArguments(step.argv).c_str());
    const platform::ProcessResult r = platform::RunProcess(step.argv, waitMs);
    if (platform::ProcessSucceeded(r)) continue;
    if (r.status == platform::ProcessResult::kNotFound || r.status == platform::ProcessResult::kStartFailed) {
      tStepFailure = StepFailure(step.argv, r, waitMs);
      return r.error;
    }
    if (step.accepted && step.accepted(name)) continue;
    tStepFailure = StepFailure(step.argv, r, waitMs);
    return kNetshToolFailed;
  }
  if (dhcp != 0) {
    WriteAdapterDhcpValues(name.c_str());
  } else {
    WriteAdapterTcpipValues(name.c_str(), 0, address, mask, gateway);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gShownWaitMs.load());
  for (;;) {
    if (IsAdapterConfigured(name.c_str(), dhcp, address, mask) != 0) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return kNetshNotShown;
    std::this_thread::sleep_for(std::chrono::milliseconds(kShownRoundMs));
  }
}

int SetAdapterStaticIp(int, const char* adapterName, const char* address, const char* mask, const char* gateway) {
  uint32_t a = 0, m = 0, g = 0;
  const bool noGateway = gateway == nullptr || gateway[0] == '\0';
  if (adapterName == nullptr || adapterName[0] == '\0') return Fail("No adapter was chosen.");
  if (!ParseDottedQuad(address, &a) || !ParseDottedQuad(mask, &m) || MaskPrefixLength(m) < 0 ||
      (!noGateway && !ParseDottedQuad(gateway, &g)))
    return Fail(kIpConfigInvalidText);
  // The tools are given the numbers in their plain form: "010" would read as octal to some.
  const std::string name = adapterName, addressText = Dotted(a), maskText = Dotted(m);
  const std::string gatewayText = noGateway ? "" : Dotted(g);
  char connection[256];
  GetConnectionName(name.c_str(), connection);
  const std::string ip = Tool("IpTool", "ip");
  std::lock_guard<std::mutex> lock(gApplyLock);
  const AdapterSnapshot before = SnapshotAdapter(name.c_str());
  // The new address first, then the others go: the adapter is never without an address.
  const std::vector<platform::NetAddressEntry>& old = before.addresses;
  const std::string added = addressText + "/" + std::to_string(MaskPrefixLength(m));
  std::vector<NetshStep> steps = {{{ip, "-4", "addr", "add", added, "dev", connection},
                                   [addressText](const std::string& adapter) { return HasAddress(adapter, addressText); }}};
  bool removesOld = false;
  for (const platform::NetAddressEntry& e : old) {
    if (e.address == addressText) continue;
    steps.push_back({{ip, "-4", "addr", "del", WithPrefix(e), "dev", connection}});
    removesOld = true;
  }
  // Removing a subnet's primary address takes its secondaries with it (the new one among them when it
  // shares the subnet): the new address is put in place once more.
  if (removesOld) steps.push_back({{ip, "-4", "addr", "replace", added, "dev", connection}});
  if (noGateway) {
    steps.push_back({{ip, "-4", "route", "del", "default", "dev", connection}, &NoDefaultRoute});
  } else {
    steps.push_back({{ip, "-4", "route", "replace", "default", "via", gatewayText, "dev", connection, "metric", "1"}});
  }
  return Apply(steps, before, 0, addressText.c_str(), maskText.c_str(), noGateway ? nullptr : gatewayText.c_str());
}

int SetAdapterDhcp(int, const char* adapterName) {
  if (adapterName == nullptr || adapterName[0] == '\0') return Fail("No adapter was chosen.");
  const std::string name = adapterName;
  char connection[256];
  GetConnectionName(name.c_str(), connection);
  const std::string ip = Tool("IpTool", "ip");
  std::lock_guard<std::mutex> lock(gApplyLock);
  // The static addresses go for the lease; when no lease comes they are put back.
  const AdapterSnapshot before = SnapshotAdapter(name.c_str());
  const std::vector<NetshStep> steps = {{{ip, "-4", "addr", "flush", "dev", connection}},
                                        {{Tool("DhcpTool", "dhclient"), connection}}};
  return Apply(steps, before, 1, nullptr, nullptr, nullptr);
}

const char* GetIpConfigError() { return tIpConfigError.c_str(); }

namespace {

constexpr const char* kStoredKeys[] = {"EnableDHCP", "IPAddress", "SubnetMask", "DefaultGateway"};

std::string RouteText(const platform::DefaultRoute& r) {
  return r.gateway == "0.0.0.0" ? std::string("default route") : "default route via " + r.gateway;
}

// Marks the removed addresses the machine is reached by: every address of an adapter that carries a
// default route, and any address a connection in use runs over.
void MarkInUse(IpChangeImpact* impact, const std::vector<platform::NetAddressEntry>& old, bool carriesDefaultRoute) {
  const std::vector<std::string> connected = platform::ConnectedTcpLocalAddresses();
  for (const platform::NetAddressEntry& e : old) {
    const std::string withPrefix = WithPrefix(e);
    if (std::find(impact->addressesRemoved.begin(), impact->addressesRemoved.end(), withPrefix) ==
        impact->addressesRemoved.end())
      continue;
    std::string why;
    if (carriesDefaultRoute) why = impact->adapter + " carries the default route";
    if (std::find(connected.begin(), connected.end(), e.address) != connected.end())
      why += std::string(why.empty() ? "" : "; ") + "a connection in use runs over it";
    if (!why.empty()) impact->addressesInUse.push_back(withPrefix + " (" + why + ")");
  }
}

}  // namespace

std::string IpChangeImpact::Question() const {
  std::string text = "This change takes away what this machine may be reached by on " + adapter + ":\n";
  for (const std::string& a : addressesInUse) text += "- the address " + a + "\n";
  for (const std::string& r : routesRemoved) text += "- the " + r + "\n";
  text += "A remote session or a stream over it will be cut off. Apply the change?";
  return text;
}

IpChangeImpact StaticChangeImpact(const char* adapterName, const char* address, const char* mask, const char* gateway) {
  IpChangeImpact impact;
  impact.adapter = adapterName != nullptr ? adapterName : "";
  uint32_t a = 0, g = 0;
  ParseDottedQuad(address, &a);
  (void)mask;  // an address kept with another mask stays the address the machine is reached by
  const bool noGateway = gateway == nullptr || gateway[0] == '\0' || !ParseDottedQuad(gateway, &g);
  const std::string addressText = Dotted(a), gatewayText = noGateway ? "" : Dotted(g);
  const std::vector<platform::NetAddressEntry> old = LiveAddresses(impact.adapter);
  const std::vector<platform::DefaultRoute> routes = platform::DefaultRoutes(impact.adapter);
  for (const platform::NetAddressEntry& e : old)
    if (e.address != addressText) impact.addressesRemoved.push_back(WithPrefix(e));
  for (const platform::DefaultRoute& r : routes) {
    if (noGateway) {
      impact.routesRemoved.push_back(RouteText(r) + " (removed)");
    } else if (r.gateway != gatewayText) {
      impact.routesRemoved.push_back(RouteText(r) + " (replaced by one via " + gatewayText + ")");
    }
  }
  MarkInUse(&impact, old, !routes.empty());
  return impact;
}

IpChangeImpact DhcpChangeImpact(const char* adapterName) {
  IpChangeImpact impact;
  impact.adapter = adapterName != nullptr ? adapterName : "";
  const std::vector<platform::NetAddressEntry> old = LiveAddresses(impact.adapter);
  const std::vector<platform::DefaultRoute> routes = platform::DefaultRoutes(impact.adapter);
  for (const platform::NetAddressEntry& e : old) impact.addressesRemoved.push_back(WithPrefix(e));
  for (const platform::DefaultRoute& r : routes)
    impact.routesRemoved.push_back(RouteText(r) + " (removed until a DHCP server gives one)");
  MarkInUse(&impact, old, !routes.empty());
  return impact;
}

AdapterSnapshot SnapshotAdapter(const char* adapterName) {
  AdapterSnapshot s;
  s.adapter = adapterName != nullptr ? adapterName : "";
  s.addresses = LiveAddresses(s.adapter);
  s.routes = platform::DefaultRoutes(s.adapter);
  for (const char* key : kStoredKeys) {
    std::string value;
    if (ReadStored(s.adapter.c_str(), key, &value)) s.stored.emplace_back(key, value);
  }
  return s;
}

namespace {

bool SameEntry(const platform::NetAddressEntry& a, const platform::NetAddressEntry& b) {
  return a.address == b.address && a.mask == b.mask;
}

bool HasEntry(const std::vector<platform::NetAddressEntry>& list, const platform::NetAddressEntry& e) {
  return std::any_of(list.begin(), list.end(), [&](const platform::NetAddressEntry& x) { return SameEntry(x, e); });
}

bool HasRoute(const std::vector<platform::DefaultRoute>& list, const platform::DefaultRoute& r) {
  return std::any_of(list.begin(), list.end(), [&](const platform::DefaultRoute& x) {
    return x.gateway == r.gateway && x.metric == r.metric;
  });
}

std::vector<std::string> RouteArguments(const std::string& ip, const char* verb, const platform::DefaultRoute& r,
                                        const char* connection) {
  std::vector<std::string> route = {ip, "-4", "route", verb, "default"};
  if (r.gateway != "0.0.0.0") route.insert(route.end(), {"via", r.gateway});
  route.insert(route.end(), {"dev", connection, "metric", std::to_string(r.metric)});
  return route;
}

// Puts the snapshot back, changing only what differs from it: the old addresses are added before the
// new ones go (the adapter is never without one), then the default routes follow (a route needs its
// gateway's subnet on the adapter). Every step runs; a failed one is reported. The caller holds
// gApplyLock.
int RestoreLocked(const AdapterSnapshot& snapshot) {
  if (snapshot.adapter.empty()) return Fail("No adapter was chosen.");
  const std::string& name = snapshot.adapter;
  char connection[256];
  GetConnectionName(name.c_str(), connection);
  const std::string ip = Tool("IpTool", "ip");
  const int waitMs = gToolWaitMs.load();
  std::string failures;
  const auto run = [&](const std::vector<std::string>& argv) {
    LogPrintf("IP configuration: putting back: %s", platform::JoinArguments(argv).c_str());
    const platform::ProcessResult r = platform::RunProcess(argv, waitMs);
    if (!platform::ProcessSucceeded(r)) failures += (failures.empty() ? "" : " ") + StepFailure(argv, r, waitMs);
  };
  // A DHCP client the change started would take the adapter back: it lets go first.
  std::string nowDhcp;
  if (ReadStored(name.c_str(), "EnableDHCP", &nowDhcp) && nowDhcp == "1") {
    std::string wasDhcp;
    bool stored = false;
    for (const auto& [key, value] : snapshot.stored)
      if (key == "EnableDHCP") stored = true, wasDhcp = value;
    if (stored && wasDhcp != "1") run({Tool("DhcpTool", "dhclient"), "-r", connection});
  }
  for (const platform::NetAddressEntry& e : snapshot.addresses)
    if (!HasEntry(LiveAddresses(name), e)) run({ip, "-4", "addr", "replace", WithPrefix(e), "dev", connection});
  for (const platform::NetAddressEntry& e : LiveAddresses(name))
    if (!HasEntry(snapshot.addresses, e)) run({ip, "-4", "addr", "del", WithPrefix(e), "dev", connection});
  // Removing a subnet's primary address takes its secondaries with it: an old one gone so comes back.
  for (const platform::NetAddressEntry& e : snapshot.addresses)
    if (!HasEntry(LiveAddresses(name), e)) run({ip, "-4", "addr", "replace", WithPrefix(e), "dev", connection});
  for (const platform::DefaultRoute& r : platform::DefaultRoutes(name))
    if (!HasRoute(snapshot.routes, r)) run(RouteArguments(ip, "del", r, connection));
  for (const platform::DefaultRoute& r : snapshot.routes)
    if (!HasRoute(platform::DefaultRoutes(name), r)) run(RouteArguments(ip, "replace", r, connection));

  std::vector<platform::ProfileValue> values;
  for (const char* key : kStoredKeys) {
    platform::ProfileValue v{key, std::nullopt};
    for (const auto& [k, value] : snapshot.stored)
      if (k == key) v.value = value;
    values.push_back(v);
  }
  if (platform::ProfileWriteValues(SectionOf(name.c_str()).c_str(), values) == 0)
    failures += (failures.empty() ? "" : " ") + std::string("The stored values could not be written back.");
  const std::vector<platform::NetAddressEntry> now = LiveAddresses(name);
  const std::vector<platform::DefaultRoute> routes = platform::DefaultRoutes(name);
  bool back = now.size() == snapshot.addresses.size() && routes.size() == snapshot.routes.size();
  for (const platform::NetAddressEntry& e : snapshot.addresses) back = back && HasEntry(now, e);
  for (const platform::DefaultRoute& r : snapshot.routes) back = back && HasRoute(routes, r);
  if (!back || !failures.empty()) {
    return Fail("The settings of " + name + " could not all be put back." + (failures.empty() ? "" : " " + failures));
  }
  tIpConfigError.clear();
  LogPrintf("IP configuration: the settings of %s were put back", name.c_str());
  return 1;
}

}  // namespace

int RestoreAdapter(const AdapterSnapshot& snapshot) {
  std::lock_guard<std::mutex> lock(gApplyLock);
  return RestoreLocked(snapshot);
}

int WriteAdapterTcpipValues(const char* adapterName, int dhcp, const char* address, const char* mask,
                            const char* gateway) {
  if (adapterName == nullptr || adapterName[0] == '\0') return 0;
  const std::string section = SectionOf(adapterName);
  const char* s = section.c_str();
  char flag[4];
  snprintf(flag, sizeof flag, "%d", dhcp != 0 ? 1 : 0);
  int ok = platform::ProfileWriteString(s, "EnableDHCP", flag);
  ok &= platform::ProfileWriteString(s, "IPAddress", address != nullptr ? address : "");
  ok &= platform::ProfileWriteString(s, "SubnetMask", mask != nullptr ? mask : "");
  ok &= platform::ProfileWriteString(s, "DefaultGateway", gateway != nullptr ? gateway : "");
  return ok;
}

int WriteAdapterDhcpValues(const char* adapterName) {
  return WriteAdapterTcpipValues(adapterName, 1, "0.0.0.0", "0.0.0.0", nullptr);
}

void SetIpConfigWaitsForTest(int toolWaitMs, int shownWaitMs) {
  gToolWaitMs = toolWaitMs < 0 ? kDefaultWaitMs : toolWaitMs;
  gShownWaitMs = shownWaitMs < 0 ? kDefaultWaitMs : shownWaitMs;
}
