// The T1/E1 driver layer over the simulated lines: device paths, the setting's names, the control
// call, removal, and the device catalogue with its driver-key values and disabling.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/device_kinds.h"
#include "platform/devices/sim_t1e1_lines.h"
#include "platform/devices/t1e1_driver.h"
#include "tests/support/temp_settings.h"

namespace dev = platform::devices;
namespace t1e1 = platform::t1e1;

namespace {

// The device registry outlives a single test, so it is emptied on both sides: a device left
// attached would change which paths open and which adapters are listed in the next test.
class T1E1DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { dev::DetachAllDevices(); }
  void TearDown() override { dev::DetachAllDevices(); }
};

TEST_F(T1E1DriverTest, PathsNameTheLinesOfTheRegistry) {
  std::vector<std::string> rejected;
  // Commas, spaces and a mix of both separate names; the result is the number of devices attached.
  EXPECT_EQ(dev::AttachDevicesFromList("sangstrm0,sangstrm1, wanpipe1 wanpipe4", &rejected), 4);
  EXPECT_TRUE(rejected.empty());
  EXPECT_NE(dev::FindDeviceAs<dev::SimSangStream>("sangstrm1"), nullptr);
  EXPECT_NE(dev::FindDeviceAs<dev::SimWanpipe>("wanpipe4"), nullptr);

  // The registry name maps to an upper-case path: "sangstrm1" opens as \\.\SANGSTRM1, while
  // "wanpipe4" also needs the interface suffix, \\.\WANPIPE4_IF0.
  for (const char* path : {"\\\\.\\SANGSTRM0", "\\\\.\\SANGSTRM1", "\\\\.\\WANPIPE1_IF0", "\\\\.\\WANPIPE4_IF0"}) {
    t1e1::T1E1Device* h = t1e1::OpenDevice(path);
    EXPECT_NE(h, nullptr) << path;
    t1e1::CloseDevice(h);
  }
  // Refused in turn: lines that are not attached, an interface other than 0, a missing prefix, a
  // missing or non-numeric line number, another device name and an empty path.
  for (const char* path : {"\\\\.\\SANGSTRM2", "\\\\.\\WANPIPE2_IF0", "\\\\.\\WANPIPE1_IF1", "SANGSTRM0",
                           "\\\\.\\SANGSTRM", "\\\\.\\SANGSTRMx", "\\\\.\\WANPIPE_IF0", "\\\\.\\ASI0", ""}) {
    EXPECT_EQ(t1e1::OpenDevice(path), nullptr) << path;
  }
  EXPECT_EQ(t1e1::OpenDevice(nullptr), nullptr);
  uint8_t b[16] = {};
  EXPECT_FALSE(t1e1::DeviceControl(nullptr, t1e1::kIoctlStreamConfig, b, 16, b, 16, nullptr));
}

TEST_F(T1E1DriverTest, ControlsCarryTheBlockInAndOutAndFailOnceRemoved) {
  auto s = std::make_shared<dev::SimSangStream>("sangstrm0");
  ASSERT_TRUE(dev::AttachDevice(s));
  t1e1::T1E1Device* h = t1e1::OpenDevice("\\\\.\\SANGSTRM0");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(s->OpenHandles(), 1);

  // Byte 1 holds the command code that SetReturnCode is keyed by, the 4 in byte 2 matches the four
  // data bytes from offset 16, and byte 4 receives the return code. It starts as 0xEE so that an
  // untouched byte cannot pass for an answer.
  uint8_t cmd[20] = {0, 0x18, 4, 0, 0xEE};
  cmd[16] = 9;
  s->SetReturnCode(0x18, 7, 1);
  uint32_t returned = 0;
  ASSERT_TRUE(t1e1::DeviceControl(h, t1e1::kIoctlStreamCommand, cmd, sizeof cmd, cmd, sizeof cmd, &returned));
  EXPECT_EQ(returned, sizeof cmd);
  EXPECT_EQ(cmd[4], 7);
  ASSERT_TRUE(t1e1::DeviceControl(h, t1e1::kIoctlStreamCommand, cmd, sizeof cmd, cmd, sizeof cmd, nullptr));
  EXPECT_EQ(cmd[4], 0);  // the scripted code was for one command only
  // Both commands were recorded, and the data kept for the first is the block from offset 16,
  // without the header.
  ASSERT_EQ(s->Commands().size(), 2u);
  EXPECT_EQ(s->Commands()[0].data, (std::vector<uint8_t>{9, 0, 0, 0}));

  // An empty read answers at once with nothing.
  std::vector<uint8_t> rx(t1e1::kStreamRxSize, 0xCC);
  ASSERT_TRUE(t1e1::DeviceControl(h, t1e1::kIoctlStreamRead, nullptr, 0, rx.data(), t1e1::kStreamRxSize, nullptr));
  // The buffer was filled with 0xCC, so a 0 here was written by the call.
  EXPECT_EQ(rx[0], 0);

  EXPECT_FALSE(t1e1::DeviceControl(h, 0x12345, cmd, sizeof cmd, cmd, sizeof cmd, nullptr));
  // The handle outlives the detached device: controls on it fail, but it still has to be closed
  // for the open count to return to 0. The test's own shared pointer keeps the device alive for
  // that last check.
  EXPECT_TRUE(dev::DetachDevice("sangstrm0"));
  EXPECT_FALSE(t1e1::DeviceControl(h, t1e1::kIoctlStreamCommand, cmd, sizeof cmd, cmd, sizeof cmd, nullptr));
  t1e1::CloseDevice(h);
  EXPECT_EQ(s->OpenHandles(), 0);
  EXPECT_EQ(t1e1::OpenDevice("\\\\.\\SANGSTRM0"), nullptr);
}

TEST_F(T1E1DriverTest, CatalogueListsWanpipeAdaptersWithTheirValues) {
  ASSERT_NE(dev::AttachDeviceByName("sangstrm0"), nullptr);
  // The cast gives null when the attached device is of another kind, which the assertion below
  // catches before either pointer is used.
  auto w1 = std::dynamic_pointer_cast<dev::SimWanpipe>(dev::AttachDeviceByName("wanpipe1"));
  auto w4 = std::dynamic_pointer_cast<dev::SimWanpipe>(dev::AttachDeviceByName("wanpipe4"));
  ASSERT_TRUE(w1 && w4);
  const auto entries = t1e1::EnumerateNetworkAdapters();
  // The stream device attached first is not listed. Port numbers count the listed adapters rather
  // than the line numbers, so wanpipe4 appears as Port 2.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "  Sangoma Hardware Abstraction Driver (Port 1)");
  EXPECT_EQ(entries[1].description, "  Sangoma Hardware Abstraction Driver (Port 2)");
  EXPECT_EQ(entries[0].instanceId, w1->InstanceId());
  EXPECT_FALSE(entries[0].friendlyName.empty());

  std::string value;
  // The value does not exist until it is written, so the first read fails.
  EXPECT_FALSE(t1e1::ReadDriverValue(w1->InstanceId(), "Media", &value));
  EXPECT_TRUE(t1e1::WriteDriverValue(w1->InstanceId(), "Media", "2"));
  EXPECT_TRUE(t1e1::ReadDriverValue(w1->InstanceId(), "Media", &value));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(t1e1::WriteDriverValue("SIM\\nothing", "Media", "2"));
  EXPECT_FALSE(t1e1::SetAdapterEnabled("SIM\\nothing", false));

  // A disabled adapter's interface does not open.
  EXPECT_TRUE(t1e1::SetAdapterEnabled(w4->InstanceId(), false));
  EXPECT_EQ(t1e1::OpenDevice("\\\\.\\WANPIPE4_IF0"), nullptr);
  EXPECT_TRUE(t1e1::SetAdapterEnabled(w4->InstanceId(), true));
  t1e1::T1E1Device* h = t1e1::OpenDevice("\\\\.\\WANPIPE4_IF0");
  EXPECT_NE(h, nullptr);
  t1e1::CloseDevice(h);
  // Each adapter keeps its own changes in order; the calls with an unknown instance id left
  // nothing in either list.
  EXPECT_EQ(w4->Events(), (std::vector<std::string>{"disable", "enable"}));
  EXPECT_EQ(w1->Events(), (std::vector<std::string>{"Media=2"}));
}

// A WANPIPE interface named with a file ("wanpipe1:/path") answers the statistics request with the
// alarm word the file holds at the time of each request, so another process can change its alarms.
TEST_F(T1E1DriverTest, AnInterfaceNamedWithAFileAnswersTheAlarmWordItHolds) {
  TempSettingsDir dir;
  const std::string file = dir.File("alarms");
  auto w1 = std::dynamic_pointer_cast<dev::SimWanpipe>(dev::AttachDeviceByName("wanpipe1:" + file));
  ASSERT_NE(w1, nullptr);
  t1e1::T1E1Device* h = t1e1::OpenDevice("\\\\.\\WANPIPE1_IF0");
  ASSERT_NE(h, nullptr);
  // Sends one statistics request and returns the alarm word. Byte 20 is preset to 0xAA so that the
  // 0 checked afterwards must come from the driver. The word is read from bytes 34 to 37, lowest
  // first: 1040 arrives as 0x10, 0x04, 0, 0, that is 16 + 4 * 256.
  auto alarmWord = [&] {
    std::vector<uint8_t> block(t1e1::kWanpipeCommandSize, 0);
    block[17] = 0xB0;
    block[20] = 0xAA;
    EXPECT_TRUE(t1e1::DeviceControl(h, t1e1::kIoctlWanpipeCommand, block.data(), static_cast<uint32_t>(block.size()),
                                    block.data(), static_cast<uint32_t>(block.size()), nullptr));
    EXPECT_EQ(block[20], 0);
    return static_cast<uint32_t>(block[34] | block[35] << 8 | block[36] << 16 | block[37] << 24);
  };
  // The order of the steps matters: "none" expects 1040 because that is what the step before it
  // left as the last answer.
  struct Step {
    const char* content;  // nullptr: no file
    uint32_t word;
  } steps[] = {{nullptr, 0},          // no file yet: the line's own answer, no alarm
               {"0x12\n", 0x12},     // LOS and RED raised
               {"1040", 1040},         // decimal
               {"none", 1040},         // no number: the last answer stands
               {"0", 0}};              // cleared
  for (const Step& s : steps) {
    // The temporary stream truncates the file, then closes at the end of the statement, so the new
    // text is on file before the request that should read it.
    if (s.content) std::ofstream(file) << s.content;
    EXPECT_EQ(alarmWord(), s.word) << (s.content ? s.content : "no file");
  }
  t1e1::CloseDevice(h);
}

}  // namespace
