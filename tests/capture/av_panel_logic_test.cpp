// The control panels' logic without their windows: picture adjustments, bypass, inputs, the front
// panel's status lines, the encoding-mode start and the negotiation panel's ticks against the
// negotiation words the test drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "capture/av_panel_logic.h"
#include "capture/capture_hooks.h"
#include "pipeline/pipeline_links.h"
#include "core/negotiation_state.h"
#include "capture/osprey_control.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/osprey_sim.h"
#include "tests/support/temp_settings.h"
#include "transport/pipeline_state.h"

namespace av_panel_logic_test {

namespace {

// Drives the panels' logic through its links, settings and shared negotiation words, with no
// window open. SetUp replaces the links by lambdas that append to gEvents, so a negotiation start
// or an encoder restart shows up as a string, in call order. The panel state and the negotiation
// words belong to the program, so SetUp resets them before each test. The negotiation tests set
// the state and the time left by hand and call ABNPanelTick, which answers what changed since the
// tick before.
std::vector<std::string> gEvents;

class AVPanelLogicTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    gEvents.clear();
    AVPanelLinks links;
    links.setStatusLine1 = [](const char* t) { gEvents.push_back(std::string("L1 ") + t); };
    links.setStatusLine2 = [](const char* t) { gEvents.push_back(std::string("L2 ") + t); };
    links.startNegotiation = [](int mode) { gEvents.push_back("ABN " + std::to_string(mode)); };
    links.restartEncoder = [] { gEvents.push_back("restart"); };
    SetAVPanelLinks(links);
    ResetABNPanelState();
    gNegotiation.SetState(0);
    gNegotiation.SetTimeLeft(0);
    gNegotiation.SetCommand(0);
    EnableNetworkSend = 0;
    gRestartRequest = 0;
    isDV = 0;
    gAjaCapture = 0;
  }
  void TearDown() override {
    // Empty links go back in, so nothing keeps writing into this test's event list; the card is
    // closed before its simulated device is detached.
    SetAVPanelLinks(AVPanelLinks{});
    Osprey_Close();
    platform::devices::DetachAllDevices();
  }
};

TEST_F(AVPanelLogicTest, ProcAmpResetSaveAndLoad) {
  ResetProcAmp();
  EXPECT_EQ(gOspreyProcAmp.contrast, 214);
  EXPECT_EQ(gOspreyProcAmp.saturationU, 255);
  EXPECT_EQ(gOspreyProcAmp.saturationV, 180);
  EXPECT_EQ(gOspreyProcAmp.brightness, 0);
  EXPECT_EQ(gOspreyProcAmp.hue, 0);
  WriteSettingInt("wSatU", 127);
  WriteSettingInt("cBrightness", 9);
  LoadProcAmp();
  // saturationV is worked out from the stored wSatU: 127 × 180 / 254 = 90, and the default 255
  // gives 180 once the fraction is dropped. Contrast has no stored value here and keeps 214.
  EXPECT_EQ(gOspreyProcAmp.saturationV, 127 * 180 / 254);
  EXPECT_EQ(gOspreyProcAmp.brightness, 9);
  EXPECT_EQ(gOspreyProcAmp.contrast, 214);
  ResetProcAmp();
  SaveProcAmp();
  EXPECT_EQ(ReadSettingInt("wSatU", 0), 255);
  EXPECT_EQ(ReadSettingInt("cBrightness", -1), 0);
}

TEST_F(AVPanelLogicTest, BypassFollowsTheSourceAndReachesTheCard) {
  auto d = std::dynamic_pointer_cast<platform::devices::SimOspreyDriver>(
      platform::devices::AttachDeviceByName("o100vc.dll"));
  ASSERT_EQ(Osprey_Open(), 1);
  // In these rows source 0 answers 0 both ways, source 2 reports the stored wish but does not
  // apply it, and source 3 applies the wish unless isDV is set.
  struct Case {
    int source, stored, wish, dv, expectGet, expectApplied;
  } cases[] = {{0, 1, 1, 0, 0, 0}, {2, 1, 1, 0, 1, 0}, {3, 1, 1, 0, 1, 1}, {3, 0, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    WriteSettingInt("video_source", c.source);
    WriteSettingInt("bypas_color", c.stored);
    isDV = c.dv;
    EXPECT_EQ(GetBypassColor(), c.expectGet) << c.source;
    d->ClearCalls();
    EXPECT_EQ(UpdateBypassColor(c.wish), c.expectApplied) << c.source;
    EXPECT_EQ(ReadSettingInt("bypas_color", -1), c.expectApplied);
    const auto calls = d->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The word sent to the card runs the other way round: 0x4000 when the bypass is applied,
    // 0x4001 when it is not.
    EXPECT_EQ(platform::devices::SimOspreyDriver::Words(calls[0])[1], c.expectApplied ? 0x4000u : 0x4001u);
  }
}

TEST_F(AVPanelLogicTest, InputChangesRequestARestart) {
  ChangeVideoInput(1, 0);
  EXPECT_EQ(gRestartRequest.load(), 0);
  // The second argument alone differs from the call above: 1 asks for the restart, 0 leaves the
  // request as it was.
  ChangeVideoInput(1, 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartRequest = 0;
  SetAudioInput(3);
  EXPECT_EQ(ReadSettingInt("audio_input", -1), 3);
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(AVPanelLogicTest, StatusLinesSpinnerAndHalvedHeight) {
  AVStatusFigures f;
  f.width = 720;
  f.height = 480;
  f.vbufferIndex = 2;
  f.encoderDrops = 5;
  f.framesCaptured = 100;
  AVStatusLines l = NextStatusLines(f);  // the spinner's place is whatever earlier ticks left
  EXPECT_EQ(l.line1, "VID-CAP STOPPED");
  f.encoding = 1;
  f.sendRateKbit = 1536;
  f.quality = 3;
  f.averageQuality = 4;
  std::string spins;
  for (int i = 0; i < 3; i++) {
    f.framesCaptured += 1;
    l = NextStatusLines(f);
    EXPECT_EQ(l.line1, "IP 1.5M QC=3,4");
    // Index 7 is the character right after the seven of "720x480". Three new frames must show all
    // three marks, in whatever order, since the starting place is unknown.
    spins += l.line2[7];
  }
  EXPECT_NE(spins.find('/'), std::string::npos);
  EXPECT_NE(spins.find('-'), std::string::npos);
  EXPECT_NE(spins.find('|'), std::string::npos);
  l = NextStatusLines(f);  // no new frame
  // The frame count stands still, so $ takes the spinner's place; 2 is the buffer index and 5 the
  // encoder drops.
  EXPECT_EQ(l.line2, "720x480$V=2,5");
  f.resolution = 4;
  f.framesCaptured += 1;
  l = NextStatusLines(f);
  EXPECT_EQ(l.line2.substr(0, 7), "720x240");
  f.network = 2;
  EXPECT_EQ(NextStatusLines(f).line1.substr(0, 4), "ASI ");
  f.network = 1;
  EXPECT_EQ(NextStatusLines(f).line1.substr(0, 3), "T1 ");
  f.e1 = 1;
  EXPECT_EQ(NextStatusLines(f).line1.substr(0, 3), "E1 ");
  // Sending off: the line says so instead of a rate.
  f.network = 0;
  f.sending = false;
  EXPECT_EQ(NextStatusLines(f).line1, "IP OFF QC=3,4");
}

TEST_F(AVPanelLogicTest, ModeButtonsStartTheNegotiation) {
  bool accept = false;
  EXPECT_EQ(SelectEncoderMode(5, &accept), "Mode: Satellite (UDP)");
  EXPECT_FALSE(accept);  // "UseMPUDP" absent: its default 0, the UDP speed test, which has no step to accept
  // The stored number is one less than the mode: 5 is kept as 4.
  EXPECT_EQ(ReadSettingInt("UseABN", 0), 4);
  EXPECT_EQ(SelectEncoderMode(4, &accept), "Mode: Reliable (UDP)");
  WriteSettingInt("UseMPUDP", 1);
  EXPECT_EQ(SelectEncoderMode(1, &accept), "Mode: Low Delay (TVKR)");
  EXPECT_TRUE(accept);
  // Mode 5 starts 7; mode 4 starts 0 while UseMPUDP is absent, and mode 1 starts 1 after it was
  // set to 1.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"ABN 7", "ABN 0", "ABN 1"}));
  EXPECT_EQ(gABNPanelShown.load(), 1);
}

TEST_F(AVPanelLogicTest, NegotiationPanelFollowsTheRunAndRestartsAtItsEnd) {
  SelectEncoderMode(2, nullptr);
  ABNPanelView v = ABNPanelTick();
  EXPECT_TRUE(v.visibilityChanged);
  EXPECT_TRUE(v.visible);
  EXPECT_FALSE(v.valuesChanged);  // no negotiation runs yet
  gNegotiation.SetState(1);
  gNegotiation.SetTimeLeft(59);
  gNegotiation.SetMeasurement(1500, 120);
  // The two pairs run opposite ways: the measurement is bit rate then latency, the limits are
  // latency then bit rate.
  gNegotiation.SetPassLimits({400, 300});
  v = ABNPanelTick();
  ASSERT_TRUE(v.valuesChanged);
  EXPECT_EQ(v.caption, "Auto Bandwidth Negotiation (59s)");
  EXPECT_EQ(v.bitrate, "1500 kbps");
  EXPECT_EQ(v.latency, "120 ms");
  EXPECT_EQ(v.minBitrate, "300 kbps");
  EXPECT_EQ(v.maxLatency, "400 ms");
  EXPECT_FALSE(ABNPanelTick().valuesChanged);  // the time left did not change
  gNegotiation.SetTimeLeft(58);
  EXPECT_TRUE(ABNPanelTick().valuesChanged);
  // State 0 after a shown run is its end. That one tick sets the command to 1, turns sending on
  // and restarts the encoder; hiding the panel is left to the next tick.
  gNegotiation.SetState(0);
  v = ABNPanelTick();
  EXPECT_TRUE(v.ended);
  EXPECT_TRUE(v.restarted);
  EXPECT_EQ(gNegotiation.Command(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(gEvents.back(), "restart");
  v = ABNPanelTick();
  EXPECT_TRUE(v.visibilityChanged);
  EXPECT_FALSE(v.visible);
}

TEST_F(AVPanelLogicTest, ANegotiationNeverShownGivesNoRestart) {
  gNegotiation.SetState(1);
  gNegotiation.SetTimeLeft(30);  // the panel is not shown: nothing is read
  EXPECT_FALSE(ABNPanelTick().valuesChanged);
  gNegotiation.SetState(0);
  const ABNPanelView v = ABNPanelTick();
  // No SelectEncoderMode call showed the panel, so the end of this run must leave sending and the
  // command as SetUp put them.
  EXPECT_FALSE(v.ended);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(gNegotiation.Command(), 0);
}

TEST_F(AVPanelLogicTest, CancelEndsWithoutRestart) {
  SelectEncoderMode(3, nullptr);
  gNegotiation.SetState(1);
  gNegotiation.SetTimeLeft(40);
  EXPECT_TRUE(ABNPanelTick().valuesChanged);
  ABNPanelCommand(kAbnAcceptButton);
  EXPECT_EQ(gNegotiation.Command(), 1);
  ABNPanelCommand(kAbnNextButton);
  EXPECT_EQ(gNegotiation.Command(), 3);
  ABNPanelCommand(kAbnCancelButton);
  EXPECT_EQ(gNegotiation.Command(), 2);
  // Cancel hides the panel at the next tick though the state is still 1; the end is reported
  // later, when the state drops to 0.
  ABNPanelView v = ABNPanelTick();
  EXPECT_TRUE(v.visibilityChanged);
  EXPECT_FALSE(v.visible);
  gNegotiation.SetState(0);
  v = ABNPanelTick();
  EXPECT_TRUE(v.ended);
  EXPECT_FALSE(v.restarted);
  EXPECT_EQ(gNegotiation.Command(), 1);
  // Sending comes on after a cancel too; what is left out is the restart.
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_NE(gEvents.back(), "restart");
}

}  // namespace

}  // namespace av_panel_logic_test
