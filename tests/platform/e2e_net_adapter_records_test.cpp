// Adapter records read inside a private network namespace with a veth pair: interfaces without an
// address are listed, addresses and masks and the default route's gateway come from the namespace of
// the reading thread (not of the process's first thread), and the loopback device is left out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/net_adapter_records.h"
#include "platform/net_adapters.h"
#include "tests/support/net_namespace.h"

namespace {

const platform::NetAdapterRecord* Find(const std::vector<platform::NetAdapterRecord>& list, const std::string& name) {
  for (const auto& r : list)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(NetAdapterRecords, AreReadInTheNamespaceOfTheCallingThread) {
  std::string why;
  bool entered = false, made = false, read = false;
  std::vector<platform::NetAdapterRecord> records;
  std::vector<platform::NetAdapterInfo> adapters;
  // Another thread than the process's first one: its namespace differs from /proc/self's.
  std::thread([&] {
    ScopedNetNamespace ns;
    entered = ns.Enter(&why);
    if (!entered) return;
    if (!ns.AddVethPair("qmrec0", "qmrec1")) {
      entered = false;
      why = "no veth pair can be made in the network namespace";
      return;
    }
    made = ns.Ip({"addr", "add", "10.91.0.2/24", "dev", "qmrec0"}) &&
           ns.Ip({"addr", "add", "10.91.1.2/16", "dev", "qmrec0"}) &&
           ns.Ip({"route", "add", "default", "via", "10.91.0.1", "dev", "qmrec0"});
    read = platform::ReadNetAdapterRecords(&records);
    adapters = platform::NetAdapters();
  }).join();
  if (!entered) GTEST_SKIP() << why;
  ASSERT_TRUE(made);
  ASSERT_TRUE(read);
  EXPECT_EQ(Find(records, "lo"), nullptr);
  const platform::NetAdapterRecord* a = Find(records, "qmrec0");
  const platform::NetAdapterRecord* b = Find(records, "qmrec1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->addresses.size(), 2u);
  EXPECT_EQ(a->addresses[0].address, "10.91.0.2");
  EXPECT_EQ(a->addresses[0].mask, "255.255.255.0");
  EXPECT_EQ(a->addresses[1].address, "10.91.1.2");
  EXPECT_EQ(a->addresses[1].mask, "255.255.0.0");
  EXPECT_EQ(a->gateways, std::vector<std::string>{"10.91.0.1"});
  EXPECT_TRUE(b->addresses.empty());
  EXPECT_TRUE(b->gateways.empty());
  // The front panel's table: one line per address, with the gateway.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].description, "qmrec0");
  EXPECT_EQ(adapters[1].address, "10.91.1.2");
  EXPECT_EQ(adapters[1].gateway, "10.91.0.1");
}

}  // namespace
