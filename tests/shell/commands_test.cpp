// The command dispatch: what each settings command writes, whether it pauses and asks for a restart,
// the recording and capture commands, the role switch and the dialogs that report no change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/command_ids.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/data_dir.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "shell/commands.h"
#include "tests/shell/shell_fixture.h"
#include "transport/pipeline_state.h"

namespace shelltest {
namespace {

// Sends commands to the main window and reads their effects from the settings, the shared request
// flags and the lines shown on the panel.
class Commands : public ShellTest {
 protected:
  void TearDown() override {
    EnableNetworkSend = 1;
    ShellTest::TearDown();
  }
  // SendMessage returns after the window has handled the command, so a test can check the effects
  // on its next line.
  void Command(int id) { SendMessage(main_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  // Counts every such line since the last ClearLines, so a test that sends several commands has to
  // clear between them or expect a running total.
  int Pauses() const { return CountLines("1:PLEASE WAIT..."); }
  void ClearLines() {
    // The panel lines are shared, so they are cleared under the mutex that guards them.
    std::lock_guard<std::mutex> lock(gLinesMutex);
    gPanelLines.clear();
  }
};

// One command with the value it must store. The three flags say whether it shows the wait message
// exactly once, requests a restart, and asks for the network menu to be set up again.
struct SettingsCase {
  int id;
  const char* key;
  int value;
  bool pause;
  bool restart;
  bool networkMenu;
};

TEST_F(Commands, SettingsCommandsWriteTheirKeys) {
  // The rows share one settings store and run in order, so a later row sees what earlier ones
  // wrote. FEC goes from 31 to 0, and the GSM row replaces the 6 sound channels of the 5.1 row
  // with 1, which is checked after the loop. For the line build-out the stored value is the offset
  // from the first id: first + 3 stores 3.
  const SettingsCase cases[] = {
      {kCmdFecCustom, "FEC", 31, true, true, true},
      {kCmdFecOff, "FEC", 0, true, true, true},
      {kCmdShuffle20, "ShuffleMaxIndex", 20, true, true, true},
      {kCmdE1, "E1", 1, true, true, true},
      {kCmdAsi, "Network", 2, true, true, true},
      {kCmdLineBuildOutFirst + 3, "LINE_BUILD_OUT", 3, true, true, true},
      {kCmdDisableSecondInterface, "Multiplex", 2, true, true, true},
      {kCmdTelcoClocking, "Telco", 1, true, true, true},
      {kCmdFullDuplexMode, "FullDuplex", 1, false, true, false},  // absent before: written 1
      {kCmdHd720p, "video_standard_hdtv", 1, true, true, false},
      {kCmdAudio51Channels, "SoundChannels", 6, true, true, false},
      {kCmdAudio44100Hz, "AudioSamplingRate", 44100, true, true, false},
      {kCmdAudioGsmLowBitrate, "Lowbitrate", 1, true, true, false},
      {kCmdTenthFrameRate, "codecHalfFrameRate", 9, false, false, false},
      {kCmdLivePreview, "EncoderLivePreview", 1, false, false, false},
      {kCmdEnableStuffing, "EnableStuffing", 1, false, false, true},
      {kCmdToggleMpudp, "UseMPUDP", 1, true, true, true},
  };
  for (const SettingsCase& c : cases) {
    ClearLines();
    // Without this reset, a request raised by the previous row would satisfy this one.
    gRestartRequest = 0;
    SetUpNetworkMenuCommand = 0;
    Command(c.id);
    // The default of -1 tells a key that was not written from one written as 0, as FEC off does.
    EXPECT_EQ(ReadSettingInt(c.key, -1), c.value) << c.id;
    EXPECT_EQ(Pauses(), c.pause ? 1 : 0) << c.id;
    EXPECT_EQ(gRestartRequest.load(), c.restart ? 1 : 0) << c.id;
    EXPECT_EQ(SetUpNetworkMenuCommand.load(), c.networkMenu ? 1 : 0) << c.id;
  }
  EXPECT_EQ(ReadSettingInt("AudioCodec", -1), 1);  // kCmdAudioGsmLowBitrate chose GSM (at the low rate)
  EXPECT_EQ(ReadSettingInt("SoundChannels", -1), 1);
  // The slice count follows the picture; the two commands that wrote it do nothing.
  for (int id : {40056, 40057}) {
    ClearLines();
    gRestartRequest = 0;
    // A known value goes in first, so a command that still wrote the count would show.
    WriteSettingInt("Enable2Slice", 0);
    Command(id);
    EXPECT_EQ(ReadSettingInt("Enable2Slice", -1), 0) << id;
    EXPECT_EQ(Pauses(), 0) << id;
    EXPECT_EQ(gRestartRequest.load(), 0) << id;
  }
}

TEST_F(Commands, AnSdPictureSizeDownconverts) {
  Command(kCmdSdThreeQuarters);
  // The choice must reach the stored key, the resolution (2 for this size, 3 for full HD) and the
  // running flag. Going back to full HD must clear the key again.
  EXPECT_EQ(ReadSettingInt("downconvert", -1), 1);
  EXPECT_EQ(GetResolution(), 2);
  EXPECT_EQ(gDownconvert.load(), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
  Command(kCmdHdFull);
  EXPECT_EQ(ReadSettingInt("downconvert", -1), 0);
  EXPECT_EQ(GetResolution(), 3);
}

TEST_F(Commands, StopWhileRecordingStopsOnlyTheRecording) {
  // A real recording is started, because the same command 8 has two meanings: the first one ends
  // the recording and leaves the stream alone, and the second, with nothing being recorded,
  // requests the stream stop.
  ASSERT_EQ(StartEncoderRecording(settingsDir_.File("take.zprm6").c_str(), 1), 1);
  ASSERT_TRUE(IsRecording());
  gRestartRequest = 0;
  StopStreamCommand = 0;
  Command(8);
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(StopStreamCommand.load(), 0);
  Command(8);
  EXPECT_EQ(StopStreamCommand.load(), 1);
}

TEST_F(Commands, AnAudioDeviceChoicePausesAVideoDeviceChoiceDoesNot) {
  // Starts at -2, which neither command passes: 0 is the first device and -1 goes to the kind that
  // was not chosen. A hook that was not called would therefore be noticed.
  static int video = -2, audio = -2;
  gShellEntries.chooseDevices = [](int v, int a) {
    video = v;
    audio = a;
  };
  Command(16);
  EXPECT_EQ(Pauses(), 0);
  EXPECT_EQ(video, 0);
  EXPECT_EQ(audio, -1);
  // The video choice still requests a restart, although it shows no wait message.
  EXPECT_EQ(gRestartRequest.load(), 1);
  Command(26);
  EXPECT_EQ(Pauses(), 1);
  EXPECT_EQ(audio, 0);
  EXPECT_EQ(video, -1);
}

TEST_F(Commands, EveryCaptureCommandCancelsTheAutomaticStart) {
  static std::vector<int> forwarded;
  forwarded.clear();
  gShellEntries.captureCommand = [](int id) { forwarded.push_back(id); };
  // The last five ids (61, 7, 8, 16 and 26) are absent from the forwarded list checked below, so
  // they must cancel the countdown without passing through the capture hook.
  for (int id : {60, 62, 6, 15, 12, 9, 38, 39, 40, 13, 14, 41, 42, 57, 61, 7, 8, 16, 26}) {
    // Armed again for each id, since the previous command has just set it to 0.
    gCaptureStartCountdown = 21;
    Command(id);
    EXPECT_EQ(gCaptureStartCountdown.load(), 0) << id;
  }
  EXPECT_EQ(forwarded, (std::vector<int>{60, 62, 6, 15, 12, 9, 38, 39, 40, 13, 14, 41, 42, 57}));
  // The decoder's restart marker leaves the countdown alone.
  gCaptureStartCountdown = 21;
  Command(kCmdSendRestart);
  EXPECT_EQ(gCaptureStartCountdown.load(), 21);
}

TEST_F(Commands, TheRoleSwitchWritesTheRoleFileAndClosesTheProgram) {
  Command(kCmdSetAsHdEncoder);
  // The file holds the role and one trailing space, 11 characters in all, with no line end.
  EXPECT_EQ(settingsDir_.ReadFile("2000.txt"), "HD_ENCODER ");
  EXPECT_EQ(settingsDir_.ReadFile("2000.txt").size(), 11u);
  EXPECT_EQ(Drain(), 0);  // WM_CLOSE was posted: the window closed and the loop would end
  EXPECT_FALSE(IsWindow(main_));
}

TEST_F(Commands, AnUnwritableRoleFileLeavesTheProgramRunning) {
  // A folder at that path makes opening the file for writing fail even for root, whom permission
  // bits would not stop.
  ASSERT_EQ(mkdir(RoleSwitchFile().c_str(), 0700), 0);  // a folder where the file should be
  Command(kCmdSetAsSdEncoder);
  // Here -1 means that the message loop was not told to end, unlike the 0 after a successful
  // switch.
  EXPECT_EQ(Drain(), -1);
  EXPECT_TRUE(IsWindow(main_));
  rmdir(RoleSwitchFile().c_str());
}

TEST_F(Commands, ADialogThatReportsNoChangeChangesNothing) {
  // Without a view a modal dialog ends with Cancel; a missing template cannot be made at all.
  for (int id : {kCmdAbnDuration, kCmdTargetDecoderIp, kCmdTargetBitrate, kCmdIpConfigurationDialog}) {
    ClearLines();
    gRestartRequest = 0;
    SetUpNetworkMenuCommand = 0;
    Command(id);
    EXPECT_EQ(Pauses(), 0) << id;
    EXPECT_EQ(gRestartRequest.load(), 0) << id;
    EXPECT_EQ(SetUpNetworkMenuCommand.load(), 0) << id;
  }
  EXPECT_EQ(ReadSettingInt("ABN_TIME", -1), -1);
  // With a dialog that reports a change, the same bitrate command now pauses once and requests a
  // restart, so the zeros above came from the answer and not from a dead command.
  gShellEntries.settingsDialog = [](int) { return 1; };
  Command(kCmdTargetBitrate);
  EXPECT_EQ(Pauses(), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(Commands, TheAboutBoxShowsTheModelAndEndsOnAnyButton) {
  static std::string text, date;
  // The hook runs while the box is open. It copies both texts before pressing OK, because the
  // controls cannot be read once the dialog has ended.
  SetDialogTestHook(600, [](HWND dialog) {
    text = GetDlgItemTextString(dialog, 111);
    date = GetDlgItemTextString(dialog, 1023);
    UiPressButton(dialog, IDOK);
  });
  // Through the accelerator table: F1.
  MSG key;
  key.hwnd = main_;
  key.message = WM_KEYDOWN;
  key.wParam = 0x70;
  // The box is modal, so it has opened, run the hook and closed by the time this call returns, and
  // the copied texts are ready.
  EXPECT_EQ(TranslateAccelerator(main_, gAccelTable, &key), 1);
  ClearDialogTestHooks();
  // The leading line break requires the model name to start a line of its own.
  EXPECT_NE(text.find("\nQRX5-"), std::string::npos) << text;
  EXPECT_EQ(date, GetBuildDateText());
  EXPECT_NE(Log().find("S/W Model: Version "), std::string::npos);
}

TEST_F(Commands, OpeningTheNetworkPopupRefreshesTheDeviceMenu) {
  static int refreshes = 0;
  refreshes = 0;
  gShellEntries.addDevicesToMenu = [] { ++refreshes; };
  // Popup 0 must leave the device list alone; only popup 1 refreshes it, once per opening.
  UiOpenMenuPopup(main_, 0);
  EXPECT_EQ(refreshes, 0);
  UiOpenMenuPopup(main_, 1);
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace shelltest
