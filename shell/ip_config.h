// The machine's IPv4 configuration: the network adapters with their addresses, and the change of an
// adapter to a static configuration or to DHCP, made by running the system's network tools (settings
// "IpTool", default "ip", and "DhcpTool", default "dhclient") and waiting until the adapter shows it.
//
// The kernel keeps no DHCP flag, so the configuration last applied to each adapter is kept in the
// profile file, one section per interface ("Tcpip\\" + name) with the values "IPAddress",
// "SubnetMask", "DefaultGateway" and "EnableDHCP" (absent: DHCP). Those values also stand in for the
// live ones of an adapter without an address.
//
// The functions here need no dialog: the IP configuration dialog and the front panel both call them,
// from their own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net_adapter_records.h"

// One adapter as the configuration sees it. The adapter name, the connection name and the
// description are all the interface name.
struct IP_ADAPTER_INFO {
  std::string adapterName;
  std::string description;
  int dhcpEnabled = 1;                               // the stored "EnableDHCP" (absent: 1)
  std::vector<platform::NetAddressEntry> addresses;  // at least one; "0.0.0.0" twice without a live one
  std::vector<std::string> gateways;                 // the default routes' gateways; empty without one
};
using IpAdapterList = std::vector<IP_ADAPTER_INFO>;

// The adapters of the calling thread's network namespace; false (and an empty list) when they
// cannot be read.
bool ReadIpAdapterList(IpAdapterList* out);

// The address and mask of the entry (the adapter's first when entry is null) and, when gateway is
// given, its first gateway ("" without one). An adapter showing "0.0.0.0" for both takes the stored
// values instead, each one that is stored.
void GetAdapterIpConfig(const IP_ADAPTER_INFO& adapter, const platform::NetAddressEntry* entry, std::string* address,
                        std::string* mask, std::string* gateway);

// The connection name of the adapter into out (256 bytes): the adapter name itself. Returns out.
char* GetConnectionName(const char* adapterName, char* out);

// Non-zero when the text is a valid address: four decimal numbers of 0 to 255 separated by single
// points and nothing else (no sign, blank or other character), not all four 0. *value (when given)
// receives the address, the first number in the top byte.
int ParseDottedQuad(const char* text, uint32_t* value = nullptr);
// The prefix length of a network mask, or -1 when its one bits are not contiguous from the top.
int MaskPrefixLength(uint32_t mask);

// Non-zero when the adapter (read afresh into a list of the caller's own) has the DHCP flag and, for
// a static configuration (address and mask given), a live address with that address and mask.
int IsAdapterConfigured(const char* adapterName, int dhcp, const char* address, const char* mask);

// The results of RunNetsh besides 0 (applied and shown) and the errno of a program that could not
// be started (2: missing).
inline constexpr int kNetshToolFailed = -1;  // a program exited non-zero, by a signal or not in time
inline constexpr int kNetshNotShown = -2;    // every program succeeded; the adapter never showed it

// One program run of a configuration change. A step that fails is still good when accepted() says
// afterwards that what it was for already holds (a default route to delete that is not there, an
// address to add that the adapter already has).
struct NetshStep {
  std::vector<std::string> argv;
  std::function<bool(const std::string& adapterName)> accepted = nullptr;
};

// Runs the steps in order (each waited for up to 20 s) and stops at the first failure. When all
// succeeded, stores the applied values (WriteAdapterTcpipValues) and waits up to 20 s, in 100-ms
// rounds, until IsAdapterConfigured. 0 then; else the errno of a program that could not be started
// (2 when it is missing), kNetshToolFailed or kNetshNotShown. It puts nothing back itself: its
// callers below do.
int RunNetsh(const std::vector<NetshStep>& steps, const char* adapterName, int dhcp, const char* address,
             const char* mask, const char* gateway);

// Apply a static configuration (gateway null or "" for none) or DHCP to the adapter. A static
// address is added before the adapter's other IPv4 addresses are removed. Any failure (a step that
// fails, or every step succeeding while the adapter does not show the change in time) puts the
// adapter's addresses, default routes and stored values back as they were before (RestoreAdapter):
// a change that did not take never leaves the machine without its address or its route. One change runs
// at a time (the dialog and the front panel's adapter pages share this). The caller flag
// (0 the dialog, 1 the front panel) has no effect. 1 when every program exited 0 and the adapter
// showed the configuration; 0 otherwise, with the reason in GetIpConfigError() and the log. Nothing
// is run unless address and mask are valid, the mask is contiguous and the gateway is none or valid.
// A missing program stores the values (applied at the next configuration) and answers 0.
int SetAdapterStaticIp(int caller, const char* adapterName, const char* address, const char* mask,
                       const char* gateway);
int SetAdapterDhcp(int caller, const char* adapterName);

// The failure text of the calling thread's last SetAdapterStaticIp or SetAdapterDhcp ("" after one
// that succeeded).
const char* GetIpConfigError();

// Stores the adapter's values in its profile section; 1 when written. The DHCP form stores "0.0.0.0"
// for address and mask and no gateway. Nothing is rebooted: a stored value changes nothing by itself.
int WriteAdapterTcpipValues(const char* adapterName, int dhcp, const char* address, const char* mask,
                            const char* gateway);
int WriteAdapterDhcpValues(const char* adapterName);

// What a change would take away that this machine may be reached by: the addresses of an adapter that
// carries a default route, an address that a connection in use runs over (a remote session, the
// command port's client), and the default route itself.
struct IpChangeImpact {
  std::string adapter;
  std::vector<std::string> addressesRemoved;  // "a.b.c.d/nn" the change takes from the adapter
  std::vector<std::string> addressesInUse;    // of those, the ones the machine is reached by, each with why
  std::vector<std::string> routesRemoved;     // "default via G" (or "default") through the adapter it takes
  // Whether the change takes an address in use or a default route (the operator is asked first).
  bool CutsOff() const { return !addressesInUse.empty() || !routesRemoved.empty(); }
  // The question put to the operator, naming what goes.
  std::string Question() const;
};
// The impact of SetAdapterStaticIp or SetAdapterDhcp with these values, read from the adapter now
// (the values as the dialog checked them: address and mask valid, gateway empty or valid).
IpChangeImpact StaticChangeImpact(const char* adapterName, const char* address, const char* mask, const char* gateway);
IpChangeImpact DhcpChangeImpact(const char* adapterName);

// An adapter's configuration as it was before a change: its live addresses, its default routes and
// the values stored for it, so that the change can be taken back.
struct AdapterSnapshot {
  std::string adapter;
  std::vector<platform::NetAddressEntry> addresses;
  std::vector<platform::DefaultRoute> routes;
  std::vector<std::pair<std::string, std::string>> stored;  // stored values present ("EnableDHCP", ...)
};
AdapterSnapshot SnapshotAdapter(const char* adapterName);
// Puts the snapshot back: the adapter's addresses and default routes as they were (a DHCP client the
// change started is told to let go first, "DhcpTool" -r) and its stored values, changing only what
// differs (other routes through the adapter stay). 1 when the adapter shows its old addresses and
// default routes again; 0 otherwise, with the reason in GetIpConfigError() and the log.
int RestoreAdapter(const AdapterSnapshot& snapshot);

// The message of a refused address, mask or gateway.
inline constexpr const char* kIpConfigInvalidText = "Please, enter static IP and subnet mask.";
// The IP configuration dialog's buttons with no adapter chosen: none is listed, or none was picked.
inline constexpr const char* kIpConfigNoAdapterText = "No network adapter is listed: nothing was changed.";
inline constexpr const char* kIpConfigChooseAdapterText =
    "Choose a network adapter in the list first: nothing was changed.";

