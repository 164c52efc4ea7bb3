/*
 * Checks the list of local IPv4 addresses, both as read from the machine and as set by a test. The
 * injected list and the forced read failure are shared by the process, so each test puts back what
 * it changed.
 */
#include "platform/net_addresses.h"
#include "platform/test_access.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using platform::LocalIPv4Addresses;
using platform::SetLocalIPv4AddressesForTest;

TEST(NetAddresses, RealListHoldsDottedAddressesOfNoLoopbackDevice) {
  // Null switches back to the real list, whatever ran before.
  SetLocalIPv4AddressesForTest(nullptr);
  for (const std::string& a : LocalIPv4Addresses()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    // The loopback device carries 127.0.0.1; it is never listed.
    EXPECT_NE(a, "127.0.0.1");
  }
}

TEST(NetAddresses, InjectedListIsReturnedInOrderUntilRestored) {
  std::vector<std::string> fake = {"127.0.0.3", "127.0.0.2"};
  SetLocalIPv4AddressesForTest(&fake);
  fake.clear();  // the list was copied
  EXPECT_EQ(LocalIPv4Addresses(), (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}));
  // An empty injected list means no addresses; it does not fall back to the real ones.
  std::vector<std::string> none;
  SetLocalIPv4AddressesForTest(&none);
  EXPECT_TRUE(LocalIPv4Addresses().empty());
  SetLocalIPv4AddressesForTest(nullptr);
  for (const std::string& a : LocalIPv4Addresses()) EXPECT_NE(a, "127.0.0.3");
}

TEST(NetAddresses, AFailedReadIsToldFromAnEmptyList) {
  std::vector<std::string> none;
  SetLocalIPv4AddressesForTest(&none);
  // The old entry shows that the output is emptied on success and on failure alike.
  std::vector<std::string> out{"stale"};
  EXPECT_TRUE(platform::ReadLocalIPv4Addresses(&out));
  EXPECT_TRUE(out.empty());

  platform::SetLocalIPv4AddressReadFailsForTest(true);
  out = {"stale"};
  EXPECT_FALSE(platform::ReadLocalIPv4Addresses(&out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(LocalIPv4Addresses().empty());
  platform::SetLocalIPv4AddressReadFailsForTest(false);

  SetLocalIPv4AddressesForTest(nullptr);
  EXPECT_TRUE(platform::ReadLocalIPv4Addresses(&out));  // getifaddrs works here
}
