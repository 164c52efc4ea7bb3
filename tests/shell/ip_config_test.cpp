// Address validation, mask prefixes, the stored per-adapter values and what an adapter shows without a
// live address, and that a refused configuration runs nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/settings_store.h"
#include "platform/profile.h"
#include "shell/ip_config.h"
#include "tests/support/temp_settings.h"

namespace {

// Checks the address and mask parsers on their own, then the stored adapter values together with
// the calls that read, write and refuse them. The parameterised cases compare ParseDottedQuad's
// result with zero, and the mask cases compare a prefix length with an expected number. The
// adapter tests write values for "qmx0" and read them back through GetAdapterIpConfig or straight
// from the profile. Their steps build on each other, as each write replaces what the one before it
// left.
struct QuadCase {
  const char* text;
  bool valid;
};

class DottedQuad : public ::testing::TestWithParam<QuadCase> {};

TEST_P(DottedQuad, IsValidOnlyAsFourPlainNumbers) {
  EXPECT_EQ(ParseDottedQuad(GetParam().text) != 0, GetParam().valid) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DottedQuad,
    ::testing::Values(QuadCase{"192.168.1.10", true}, QuadCase{"255.255.255.255", true}, QuadCase{"0.0.0.1", true},
                      QuadCase{"+1.2.3.4", false}, QuadCase{"1.2.3.4 ", false}, QuadCase{" 1.2.3.4", false},
                      QuadCase{"1.2.3.4.5", false}, QuadCase{"1.2.3.256", false}, QuadCase{"1.2.3", false},
                      QuadCase{"1..2.3", false}, QuadCase{"0.0.0.0", false}, QuadCase{"1.2.3.-4", false},
                      QuadCase{"1.2.3.4x", false}, QuadCase{"", false}, QuadCase{"1.2.3.", false},
                      QuadCase{"1.2.3.0004", true}, QuadCase{"99999999999.1.1.1", false}));

TEST(DottedQuadValue, LeadingZerosReadAsDecimal) {
  uint32_t v = 0;
  EXPECT_EQ(ParseDottedQuad("010.001.002.255", &v), 1);
  // The first number lands in the top byte, and 010 gives 0x0A (ten), not the eight an octal
  // reading would give.
  EXPECT_EQ(v, 0x0A0102FFu);
  EXPECT_EQ(ParseDottedQuad(nullptr), 0);
}

TEST(MaskPrefix, OnlyContiguousMasksHaveOne) {
  EXPECT_EQ(MaskPrefixLength(0xFFFFFF00u), 24);
  EXPECT_EQ(MaskPrefixLength(0xFFFFFFFFu), 32);
  EXPECT_EQ(MaskPrefixLength(0x80000000u), 1);
  // An empty mask has a prefix of 0, which is distinct from the -1 for ones that are interrupted
  // or do not start at the top bit.
  EXPECT_EQ(MaskPrefixLength(0u), 0);
  EXPECT_EQ(MaskPrefixLength(0xFF00FF00u), -1);
  EXPECT_EQ(MaskPrefixLength(0x000000FFu), -1);
}

// Both tests use "qmx0" and the second expects no EnableDHCP value for it, so the store must start
// empty for each.
class StoredAdapterValues : public TempSettingsTest {};

TEST_F(StoredAdapterValues, StandInForAnAdapterWithoutAnAddress) {
  IP_ADAPTER_INFO a;
  a.adapterName = a.description = "qmx0";
  a.addresses = {{"0.0.0.0", "0.0.0.0"}};
  // The gateway starts as "x" so that the empty result below proves the call cleared it.
  std::string address, mask, gateway = "x";
  GetAdapterIpConfig(a, nullptr, &address, &mask, &gateway);
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_EQ(mask, "0.0.0.0");
  EXPECT_EQ(gateway, "");

  ASSERT_EQ(WriteAdapterTcpipValues("qmx0", 0, "10.1.2.3", "255.255.0.0", "10.1.0.1"), 1);
  GetAdapterIpConfig(a, nullptr, &address, &mask, &gateway);
  EXPECT_EQ(address, "10.1.2.3");
  EXPECT_EQ(mask, "255.255.0.0");
  EXPECT_EQ(gateway, "10.1.0.1");

  // A live address is shown as it is.
  a.addresses = {{"10.9.9.9", "255.0.0.0"}};
  a.gateways = {"10.0.0.1"};
  GetAdapterIpConfig(a, nullptr, &address, &mask, &gateway);
  EXPECT_EQ(address, "10.9.9.9");
  EXPECT_EQ(gateway, "10.0.0.1");

  ASSERT_EQ(WriteAdapterDhcpValues("qmx0"), 1);
  char text[64];
  platform::ProfileGetString("Tcpip\\qmx0", "EnableDHCP", "", text, sizeof text);
  EXPECT_STREQ(text, "1");
  platform::ProfileGetString("Tcpip\\qmx0", "IPAddress", "", text, sizeof text);
  EXPECT_STREQ(text, "0.0.0.0");
  // The default "x" would come back for a missing key, so an empty text means an empty value was
  // stored.
  platform::ProfileGetString("Tcpip\\qmx0", "DefaultGateway", "x", text, sizeof text);
  EXPECT_STREQ(text, "");
  char connection[256];
  EXPECT_STREQ(GetConnectionName("qmx0", connection), "qmx0");
}

TEST_F(StoredAdapterValues, ARefusedConfigurationRunsAndStoresNothing) {
  // A tool that would be reported missing if it ran: nothing may even try it.
  WriteSettingString("IpTool", "/nonexistent/qm-ip");
  // Each row breaks one rule: a number over 255, a mask with a hole, a gateway with a trailing
  // space, and an all-zero mask with no gateway.
  const char* bad[][3] = {{"1.2.3.256", "255.255.255.0", ""},
                          {"10.0.0.2", "255.0.255.0", ""},
                          {"10.0.0.2", "255.255.255.0", "10.0.0.1 "},
                          {"10.0.0.2", "0.0.0.0", nullptr}};
  for (const auto& c : bad) {
    EXPECT_EQ(SetAdapterStaticIp(1, "qmx0", c[0], c[1], c[2]), 0) << c[0] << " " << c[1];
    EXPECT_STREQ(GetIpConfigError(), kIpConfigInvalidText);
  }
  // An empty or null adapter name is refused even when the addresses are good.
  EXPECT_EQ(SetAdapterStaticIp(1, "", "10.0.0.2", "255.255.255.0", nullptr), 0);
  EXPECT_EQ(SetAdapterDhcp(1, nullptr), 0);
  char text[64];
  platform::ProfileGetString("Tcpip\\qmx0", "EnableDHCP", "absent", text, sizeof text);
  EXPECT_STREQ(text, "absent");
}

}  // namespace
