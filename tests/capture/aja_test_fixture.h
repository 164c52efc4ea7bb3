// The AJA tests' fixture: its own settings and log, the video settings at a known start, and a
// simulated board attached as "aja0" (removed again afterwards, with the board state forgotten).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "capture/test_access.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/test_access.h"
#include "platform/devices/aja_sim_board.h"
#include "platform/devices/device_kinds.h"
#include "tests/support/temp_settings.h"

namespace qmtest {

class AjaTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    SetProgramLog(true);
    CreateTimerEvent();
    platform::devices::DetachAllDevices();
    AJA_ResetBoardStateForTest();
    // A format change asks for its restart through the per-cause bound, whose runs last a minute
    // across the tests of the program: each test starts with no run, however soon it follows another.
    ResetRestartCausesForTest();
    gRestartPending = 0;
    gRestartRequest = 0;
    gDownconvert = 0;
    gFullDuplex = 0;
    gCapture10Bit = 0;
    isHDTV = 0;
    video_standard = 0;
    video_standard_hdtv = 0;
    video_source = 2;
    WriteSettingInt("video_source", 2);
    gCaptureVANC = 0;
  }
  void TearDown() override {
    AJA_ResetBoardStateForTest();
    platform::devices::DetachAllDevices();
    gRestartPending = 0;
    gRestartRequest = 0;
    gDownconvert = 0;
    gFullDuplex = 0;
    WithCaptureDescription([](CaptureDescription& capture) { capture.boardConverts = 0; });
    SetProgramLog(false);
  }
  std::shared_ptr<platform::devices::SimAjaBoard> Attach(uint32_t id = platform::devices::SimAjaBoard::kDefaultBoardId,
                                                          const char* name = "aja0") {
    auto board = std::make_shared<platform::devices::SimAjaBoard>(name, id);
    EXPECT_TRUE(platform::devices::AttachDevice(board));
    return board;
  }
  std::string Log() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  static std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += s + ",";
    return out;
  }
  static int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

}  // namespace qmtest
