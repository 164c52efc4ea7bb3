// Shared set-up of the T1/E1 tests: simulated lines attached to the device registry, the hardware
// presence the transport found put back to "not tested yet", the program log switched on in a
// temporary folder. Each test's openings of the lines are its own (T1E1Lines).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/encoder_config.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/devices/device_registry.h"
#include "platform/devices/sim_t1e1_lines.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/temp_settings.h"
#include "transport/net_layer.h"
#include "transport/resend_queue.h"
#include "transport/t1e1_lines.h"
#include "transport/transport_openers.h"

namespace qmtest {

class T1E1Test : public TempSettingsTest {
 protected:
  void SetUp() override {
    Net_Layer_Close();
    platform::devices::DetachAllDevices();
    ResetTransportGlobals();
    ResetT1E1State();
    SetProgramLog(true);
  }
  void TearDown() override {
    Net_Layer_Close();
    platform::devices::DetachAllDevices();
    ResetT1E1State();
    SetProgramLog(false);
    ResetTransportGlobals();
  }
  static void ResetT1E1State() {
    gT1E1.present = -1;
    gT1E1.secondPresent = -1;
    gT1E1.wanpipe = 0;
    gMultiplexMode = 0;
    AmendEncoderConfig([](EncoderConfig& c) { c.multiplexMode = 0; });
    gRestartPending = 0;
  }
  std::shared_ptr<platform::devices::SimSangStream> AttachStream(int line) {
    auto d = std::make_shared<platform::devices::SimSangStream>("sangstrm" + std::to_string(line));
    EXPECT_TRUE(platform::devices::AttachDevice(d));
    return d;
  }
  std::shared_ptr<platform::devices::SimWanpipe> AttachWanpipe(int index) {
    auto d = std::make_shared<platform::devices::SimWanpipe>("wanpipe" + std::to_string(index));
    EXPECT_TRUE(platform::devices::AttachDevice(d));
    return d;
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  static int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
  }
};

}  // namespace qmtest
