// Start-up attaches the simulated devices that the setting "SimulatedDevices" names, and none without it.
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/simulated_devices.h"
#include "platform/devices/device_registry.h"
#include "tests/support/temp_settings.h"

namespace dev = platform::devices;

namespace {

class SimulatedDevicesTest : public TempSettingsTest {
 protected:
  void SetUp() override { dev::DetachAllDevices(); }
  // Attached devices and the log switch outlive a single test, so both are put back here; the
  // second test turns the log on.
  void TearDown() override {
    dev::DetachAllDevices();
    SetProgramLog(false);
  }
};

TEST_F(SimulatedDevicesTest, NoSettingNoDevice) {
  EXPECT_EQ(AttachSimulatedDevicesFromSettings(), 0);
  EXPECT_TRUE(dev::DeviceNames().empty());
}

TEST_F(SimulatedDevicesTest, TheListAttachesKnownNamesAndLogsTheOthers) {
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  // The blank before "nosuch3" and its absence before "asi1" show that both spellings of the list
  // are read. The unknown name stands in the middle to show that it is left out of the count
  // without ending the walk: asi1 is still attached.
  ASSERT_TRUE(WriteSettingString("SimulatedDevices", "asi0, nosuch3,asi1"));
  EXPECT_EQ(AttachSimulatedDevicesFromSettings(), 2);
  EXPECT_EQ(dev::DeviceNames(), (std::vector<std::string>{"asi0", "asi1"}));
  EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find("SimulatedDevices: cannot attach device nosuch3"),
            std::string::npos);
}

}  // namespace
