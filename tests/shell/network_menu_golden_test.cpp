// The whole Network popup for each transport, item by item (ids, texts, checks and grays), with the
// A/V controls' address, port, packet-size and bitrate fields written on the way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "tests/shell/menu_fixture.h"

namespace shelltest {
namespace {

using RowList = std::vector<std::string>;

// The items after the transport's own: buffer, stuffing, negotiation, TVKR and ABN duration.
const RowList kSettingsItems = {"40075 Change VBR Buffer Size (3.0 seconds)",
                             "40049 Enable Stuffing",
                             "40078 Enable Smart Stuffing",
                             "40058 Auto-bandwidth negotiation [Max 12.0MBps]",
                             "40065 TVKR Settings - [OFF]",
                             "40076 Change ABN duaration (60 sec)"};
// FEC off: the two choice popups, no shuffle popup.
const RowList kFecOff = {"---", "> FEC - Parity", "> FEC - Reed Solomon"};

// Keeps the order of the parts, which matters because the rows are compared position by position.
// The parts are copied, so shared lists such as kSettingsItems stay intact for the next case.
RowList Join(std::initializer_list<RowList> parts) {
  RowList all;
  for (const RowList& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The rows must match the whole popup, while fields holds just the dialog controls worth checking
// for that transport. A negative multiplexMode means the mode is not checked. The set-up is a
// function, not data, because it writes settings and line state that need the started shell.
struct GoldenCase {
  const char* name;
  void (*setUp)();
  RowList rows;
  std::map<int, std::string> fields;
  int multiplexMode;  // gMultiplexMode after the build
};

// With no line present the popup offers no switch to T1/E1 and the TCP/IP row is grayed. A single
// address also leaves out the second decoder address and the multiplex group.
void OneAddress() {
  gT1E1.present = 0;
  MenuTest::SetLocalAddresses({"192.168.5.20"});
  // The menu row keeps 2048 kbps, while the dialog field divides by 1024 and shows 2.00 Mbps.
  SetTargetBitrate(2048);
}

// The second local address brings in row 702 and the multiplex group. Multiplex 1 checks row 700
// and must leave gMultiplexMode at 1.
void TwoAddresses() {
  gT1E1.present = 1;
  gT1E1.secondPresent = 0;
  MenuTest::SetLocalAddresses({"192.168.5.20", "10.1.1.7"});
  WriteSettingString("DecoderIP2", "10.1.1.99");
  WriteSettingInt("Multiplex", 1);
  // Below 1024 the dialog field stays in Kbps, so 1000 is not turned into a fraction of a megabit.
  SetTargetBitrate(1000);
}

// The second line adds the multiplex rows, and Multiplex 0 checks 701 instead of 700. Telco 0
// moves the clocking check from 302 to 303.
void T1TwoLines() {
  gT1E1.present = 1;
  gT1E1.secondPresent = 1;
  WriteSettingInt("Network", 1);
  // Build-out items start at id 304, so a stored 3 checks 304 + 3 = 307.
  WriteSettingInt("LINE_BUILD_OUT", 3);
  WriteSettingInt("Telco", 0);
  WriteSettingInt("Multiplex", 0);
  SetTargetBitrate(1536);
}

// Network is 1 as in the T1 case; the E1 setting alone moves the check from 300 to 318. Telco is
// left unwritten, which checks 302, and without a second line there are no multiplex rows.
void E1OneLine() {
  gT1E1.present = 1;
  gT1E1.secondPresent = 0;
  WriteSettingInt("Network", 1);
  WriteSettingInt("E1", 1);
  WriteSettingInt("LINE_BUILD_OUT", 3);  // no build-out items for E1
  SetTargetBitrate(1536);
}

// Unlike T1 and E1, this transport leaves the target bitrate row enabled. 1536 / 1024 gives the
// 1.50 Mbps in the dialog field.
void Asi() {
  gT1E1.present = 1;
  WriteSettingInt("Network", 2);
  SetTargetBitrate(1536);
}

// Must stay below kSettingsItems and kFecOff: Join copies them while this array is initialised,
// and objects in one source file are initialised in the order they are defined.
const GoldenCase kCases[] = {
    {"IpOneAddress", &OneAddress,
     Join({{"301 TCP/IP 192.168.5.20 [x] [g]", "312 Target Decoder IP (127.0.0.1)", "319 Target Decoder Port (1770)",
            "704 Change Multicast TTL (175)", "706 Change IP Packet Size (1392)", "---",
            "315 Change Target Bitrate (2048 kbps)"},
           kSettingsItems,
           {"---", "40046 IP Configuration Dialog"},
           kFecOff}),
     {{1078, "192.168.5.20"}, {1079, "127.0.0.1"}, {1080, "2.00 Mbps"}, {1081, "3.0 seconds"}, {1082, "1770"},
      {1083, "1392"}, {1084, "None"}},
     0},
    {"IpTwoAddresses", &TwoAddresses,
     Join({{"300 Switch to T1/E1", "---", "301 TCP/IP (192.168.5.20,10.1.1.7) [x]",
            "312 Target Decoder IP-1 (127.0.0.1)", "702 Target Decoder IP-2 (10.1.1.99)",
            "319 Target Decoder Port (1770)", "704 Change Multicast TTL (175)", "706 Change IP Packet Size (1392)",
            "---", "700 Multiplex IP interfaces [x]", "701 Broadcast to IP interfaces",
            "703 Disable second IP interface", "---", "315 Change Target Bitrate (1000 kbps)"},
           kSettingsItems,
           {"---", "40046 IP Configuration Dialog"},
           kFecOff}),
     {{1078, "192.168.5.20\n10.1.1.7"}, {1079, "127.0.0.1\n10.1.1.99"}, {1080, "1000 Kbps"}},
     1},
    {"T1WithSecondLine", &T1TwoLines,
     Join({{"301 Switch to TCP/IP", "---", "300 T1 [x]", "318 E1", "302 Telco - Network Clocking",
            "303 Cross-over [x]", "---", "700 Multiplex T1/E1 lines", "701 Broadcast to T1/E1 lines [x]",
            "703 Disable interface (B)", "304 set build out to CSU (0db) or DSX-1 (0-133ft)",
            "305 set build out DSX-1 (133-266ft)", "306 set build out DSX-1 (266-399ft)",
            "307 set build out DSX-1 (399-533ft) [x]", "308 set build out DSX-1 (533-655ft)",
            "309 set build out to CSU (-7.5db)", "310 set build out to CSU (-15db)",
            "311 set build out to CSU (-22.5db)", "---", "315 Target Bitrate (1536 kbps) [g]"},
           kSettingsItems,
           kFecOff}),
     {{1078, "N/A"}, {1079, "N/A"}},
     0},
    {"E1WithoutSecondLine", &E1OneLine,
     Join({{"301 Switch to TCP/IP", "---", "300 T1", "318 E1 [x]", "302 Telco - Network Clocking [x]",
            "303 Cross-over", "---", "315 Target Bitrate (1536 kbps) [g]"},
           kSettingsItems,
           kFecOff}),
     {{1078, "N/A"}, {1079, "N/A"}},
     -1},
    {"Asi", &Asi,
     Join({{"320 ASI mode [g]", "301 switch to TCP/IP", "300 switch to T1/E1", "---", "---",
            "315 Change Target Bitrate (1536 kbps)"},
           kSettingsItems,
           kFecOff}),
     {{1078, "N/A"}, {1079, "N/A"}, {1080, "1.50 Mbps"}},
     -1},
};

// The parameter comes from WithParamInterface because MenuTest already brings the gtest Test base;
// TestWithParam would add a second one.
class NetworkMenuGolden : public MenuTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(NetworkMenuGolden, MatchesTheTable) {
  const GoldenCase& c = GetParam();
  // Runs before the build, which takes the addresses, line presence and settings as they stand at
  // that moment.
  c.setUp();
  gMultiplexMode = 5;  // neither built value
  SetUpNetworkMenu();
  EXPECT_EQ(Rows(Popup(1)), c.rows);
  for (const auto& [id, text] : c.fields) {
    EXPECT_EQ(FieldText(id), text) << "field " << id;
  }
  // Since the mode was set to 5 beforehand, an expected 0 or 1 can only come from the build.
  if (c.multiplexMode >= 0) {
    EXPECT_EQ(gMultiplexMode.load(), c.multiplexMode);
  }
  // A rebuild gives the same popup.
  SetUpNetworkMenu();
  // A build that appended to the old items would show every row twice here.
  EXPECT_EQ(Rows(Popup(1)), c.rows);
}

// The case name becomes the end of the test's name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transports, NetworkMenuGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace shelltest
