// The program's wiring (WireProgram, as the program runs it): the application control object's window,
// the shell facts and pipeline commands the web commands reach, the front panel's entries, the
// pipeline's links to the shell, and what the A/V panel and the front panel's lists are connected to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "capture/aja_capture.h"
#include "capture/av_panel.h"
#include "capture/av_panel_logic.h"
#include "capture/capture_hooks.h"
#include "capture/osprey_control.h"
#include "codec/common/codec_error.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/osprey_sim.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "remote/app_control.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/php_hooks.h"
#include "shell/capture_wiring.h"
#include "shell/cpu_usage.h"
#include "shell/ip_config.h"
#include "shell/lcd_menu_links.h"
#include "shell/preview_paint.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/test_access.h"
#include "tests/support/temp_settings.h"
#include "transport/transport_links.h"
#include "pipeline/encoder_session.h"

namespace wiring_test {

namespace {

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

TEST(AppControl, TheMainWindowBecomesTheTargetOfEveryCommand) {
  WNDCLASS wc;
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = "AppControlTestMain";
  UnregisterClass(wc.lpszClassName);
  ASSERT_TRUE(RegisterClass(&wc));
  HWND main = CreateWindowEx(0, wc.lpszClassName, "main", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);

  const PhpCommandHooks saved = gPhpHooks;
  gPhpHooks = PhpCommandHooks{};
  WireProgram();
  EXPECT_NE(gShellEntries.appControlStart.load(), nullptr);
  EXPECT_NE(gShellEntries.lcdStart.load(), nullptr);
  AppControlSetMainWindow(main);
  EXPECT_EQ(gAppControl.MainWindow(), main);
  EXPECT_EQ(gMainWindow.load(), main);
  EXPECT_EQ(gCommandWindow.load(), main);
  EXPECT_EQ(gLcdCommandWindow.load(), main);

  ASSERT_NE(gPhpHooks.onUiThread, nullptr);
  EXPECT_EQ(gPhpHooks.onUiThread(), 1);
  int other = -1;
  std::thread([&] { other = gPhpHooks.onUiThread(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(gPhpHooks.encoderModel(), EncoderModel.load());
  EXPECT_EQ(gPhpHooks.isHalfDuplex(), isHalfDuplex.load());

  gPhpHooks = saved;
  ResetShellEntries();
  gLcdCommandWindow = nullptr;
  gMainWindow = nullptr;
  gCommandWindow = nullptr;
  DestroyWindow(main);
}

// The web page's stream, encoder and recording commands reach the pipeline, and it reads its figures.
class AppControlWeb : public TempSettingsTest {};

TEST_F(AppControlWeb, StreamEncoderAndRecordingCommandsReachThePipeline) {
  const PhpCommandHooks saved = gPhpHooks;
  gPhpHooks = PhpCommandHooks{};
  WireProgram();
  StartStreamCommand = 0;
  StopStreamCommand = 0;
  gPhpHooks.startStream();
  EXPECT_EQ(StartStreamCommand.load(), 1);
  gPhpHooks.stopStream();
  EXPECT_EQ(StopStreamCommand.load(), 1);
  StartStreamCommand = 0;
  StopStreamCommand = 0;

  gRestartRequest = 0;
  gPhpHooks.stopEncoder();
  EXPECT_EQ(gEncoderStopped.load(), 1);
  gPhpHooks.startEncoder();
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(gEncoderStopped.load(), 0);
  StopCaptureCommand = 0;

  const std::string path = settingsDir_.File("web.zprm6");
  EXPECT_EQ(gPhpHooks.isRecording(), 0);
  gPhpHooks.startRecording(path.c_str(), 1);
  EXPECT_EQ(gPhpHooks.isRecording(), 1);
  gPhpHooks.stopRecording();
  EXPECT_EQ(gPhpHooks.isRecording(), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 12u);  // the header alone

  RunningEncoderSession().queue.gAudioPeakLevel = 77;
  EXPECT_EQ(gPhpHooks.audioLevel(), 77);
  RunningEncoderSession().queue.gAudioPeakLevel = 0;
  SetUpNetworkMenuCommand = 0;
  gPhpHooks.scheduleSetUpNetworkMenu();
  EXPECT_EQ(SetUpNetworkMenuCommand.exchange(0), 1);
  EXPECT_NE(gPhpHooks.refreshMainMenus, nullptr);
  gRestartRequest = 0;
  gPhpHooks = saved;
  ResetShellEntries();
}

}  // namespace

namespace {

// The front panel's adapter pages reach the shell's adapter configuration: with the configuration
// programs missing, both entries run it and it reports the missing program.
TEST_F(AppControlWeb, FrontPanelAdapterEntriesConfigureThroughTheShell) {
  gLcdShellEntries.setAdapterStaticIp = nullptr;
  gLcdShellEntries.setAdapterDhcp = nullptr;
  WireProgram();
  WriteSettingString("IpTool", "/nonexistent/qm-ip");
  WriteSettingString("DhcpTool", "/nonexistent/qm-dhcp");
  ASSERT_NE(gLcdShellEntries.setAdapterDhcp.load(), nullptr);
  ASSERT_NE(gLcdShellEntries.setAdapterStaticIp.load(), nullptr);
  gLcdShellEntries.setAdapterDhcp.load()(1, "qmtest0");
  EXPECT_NE(std::string(GetIpConfigError()), "");
  gLcdShellEntries.setAdapterStaticIp.load()(1, "qmtest0", "10.1.2.3", "255.255.255.0", nullptr);
  EXPECT_NE(std::string(GetIpConfigError()), "");
  gLcdShellEntries.setAdapterStaticIp = nullptr;
  gLcdShellEntries.setAdapterDhcp = nullptr;
  ResetShellEntries();
}

// The front panel's Upgrade entry starts the program without waiting for it; a missing one fails.
TEST_F(AppControlWeb, FrontPanelStartsTheUpgradeProgram) {
  gLcdShellEntries.runProgram = nullptr;
  WireProgram();
  const auto run = gLcdShellEntries.runProgram.load();
  ASSERT_NE(run, nullptr);
  const std::string script = settingsDir_.File("Upgrade"), mark = settingsDir_.File("upgraded");
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho started > '" << mark << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  EXPECT_TRUE(run(script.c_str()));
  for (int i = 0; i < 1000 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_FALSE(run(settingsDir_.File("no-such-program").c_str()));
  gLcdShellEntries.runProgram = nullptr;
  ResetShellEntries();
}

}  // namespace

namespace {

class Wiring : public TempSettingsTest {};

// The pipeline's processor load is the shell's reader; the monitor toggle clears it.
TEST_F(Wiring, TheProcessorLoadIsTheShellsReaderAndTheMonitorToggleClearsIt) {
  static std::atomic<uint32_t> now{1000};
  const std::string path = settingsDir_.File("stat");
  auto write = [&](long user, long idle) {
    std::ofstream out(path, std::ios::trunc);
    out << "cpu  " << user << " 0 0 " << idle << " 0 0 0 0 0 0\n";
  };
  SetCpuStatPathForTest(path.c_str());
  SetCpuClockForTest([] { return now.load(); });
  ResetCpuUsageForTest();
  WireProgram();
  write(100, 100);
  EXPECT_EQ(GetCpuUsage(), 0);
  now = 1200;
  GetCpuUsage();
  write(200, 100);
  now = 1400;
  EXPECT_EQ(GetCpuUsage(), 100);
  ShellResetCpuLoad();
  EXPECT_EQ(gCpuLoad.load(), 0);
  SetCpuStatPathForTest(nullptr);
  SetCpuClockForTest(nullptr);
  ResetCpuUsageForTest();
}

// The capability set-up edits the front panel's own lists, and the shell's timer and window reach the
// panel's close and is-open entries.
TEST_F(Wiring, TheShellReachesTheFrontPanelsListsAndEntries) {
  WireProgram();
  EXPECT_EQ(gLcdMenuLists.root, &gLcdMenuRoot);
  EXPECT_EQ(gLcdMenuLists.videoMenu, &gLcdVideoMenu);
  EXPECT_EQ(gLcdMenuLists.networkList, gLcdNetworkMenu);
  EXPECT_EQ(gLcdMenuLists.hdVideoList, gLcdHdVideoMenu);
  EXPECT_EQ(gLcdMenuLists.appList, gLcdAppList);
  EXPECT_EQ(gLcdIsPortOpenEntry.load(), &Encoder_LCD_IsPortOpen);
  EXPECT_FALSE(ShellLcdIsPortOpen());  // no panel port
  EXPECT_EQ(ShellLcdClose(0, 0), 1);
}

// The encoder restart sets the Osprey card's video standard; the capture graph asks the card's model.
TEST_F(Wiring, TheRestartReachesTheOspreyCard) {
  WireProgram();
  EXPECT_EQ(GetCaptureHooks().ospreyGetModel, &Osprey_GetModel);
  auto d = std::dynamic_pointer_cast<platform::devices::SimOspreyDriver>(
      platform::devices::AttachDeviceByName("o100vc.dll"));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(Osprey_Open(), 1);
  d->ClearCalls();
  SetCardVideoStandard(3);
  const auto calls = d->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(platform::devices::SimOspreyDriver::Words(calls[0])[2], 6u);
  Osprey_Close();
  platform::devices::DetachAllDevices();
}

// The links whose targets the running program once missed reach them.
TEST_F(Wiring, TheOnceMissingLinksReachTheirTargets) {
  WireProgram();
  EXPECT_EQ(GetPipelineLinks().enableStopButton, &EnableAVControlsStopButton);
  EXPECT_EQ(gShellEntries.initCaptureMenu.load(), &InitCaptureMenu);
  EXPECT_EQ(gLcdShellEntries.updateBypassColorControls.load(), &UpdateBypassColorControls);
  EXPECT_EQ(gLcdShellEntries.bypassColor.load(), &GetBypassColor);
  gVideoCaptureDrops = 7;
  ASSERT_NE(gLcdShellEntries.videoCaptureDrops.load(), nullptr);
  EXPECT_EQ(gLcdShellEntries.videoCaptureDrops.load()(), 7);
  gVideoCaptureDrops = 0;
  const uint8_t* web = nullptr;
  const uint8_t* shell = nullptr;
  const int size = PhpGetPreviewBmp(&web);
  EXPECT_EQ(size, GetPreviewBmp(&shell));
  EXPECT_EQ(web, shell);  // the shell's own picture, not the web server's black default
}

// The AJA board installs its format watch when it opens; a wiring after that keeps it.
TEST_F(Wiring, AWiringKeepsTheBoardsFormatWatch) {
  SetPipelineLink(&PipelineLinks::formatChange, [] { return "1080i 59.94"; });
  WireProgram();
  EXPECT_STREQ(AJA_CheckFormatChange(), "1080i 59.94");
  SetPipelineLink(&PipelineLinks::formatChange, nullptr);
  WireProgram();
  EXPECT_STREQ(AJA_CheckFormatChange(), "Unavailable");
}

// After the program's wiring every slot of every link table is filled, but those empty on purpose (each
// says why in its declaration).
TEST_F(Wiring, EveryLinkOfEveryTableIsInstalled) {
  WireProgram();
  EXPECT_EQ(EmptyLinkSlots(), std::vector<std::string>{});
}

// The check names a slot that nothing fills, in each kind of table.
TEST_F(Wiring, TheCheckNamesAnEmptySlot) {
  const struct {
    const char* slot;
    void (*empty)();
  } cases[] = {
      {"transport.statusLine", [] { SetTransportLink(&TransportLinks::statusLine, nullptr); }},
      {"transport.pipelineStatusFigures",
       [] {
         TransportLinks links = GetTransportLinks();
         links.pipelineStatusFigures = nullptr;
         SetTransportLinks(links);
       }},
      {"pipeline.previewCaptureMarker", [] { SetPipelineLink(&PipelineLinks::previewCaptureMarker, nullptr); }},
      {"SetPhpPreviewBmpSource", [] { SetPhpPreviewBmpSource(nullptr); }},
      {"pipeline.cpuUsage", [] { SetPipelineLink(&PipelineLinks::cpuUsage, nullptr); }},
      {"pipeline.enableStopButton", [] { SetPipelineLink(&PipelineLinks::enableStopButton, nullptr); }},
      {"hooks.frameRateDialogProc",
       [] {
         CaptureHooks hooks = GetCaptureHooks();
         hooks.frameRateDialogProc = nullptr;
         SetCaptureHooks(hooks);
       }},
      {"panel.startNegotiation",
       [] {
         AVPanelLinks links = GetAVPanelLinks();
         links.startNegotiation = nullptr;
         SetAVPanelLinks(links);
       }},
      {"gShellEntries.captureCommand", [] { gShellEntries.captureCommand = nullptr; }},
      {"gLcdMenuLists.appList", [] { gLcdMenuLists.appList = nullptr; }},
      {"gLcdCloseEntry", [] { gLcdCloseEntry = nullptr; }},
      {"gLcdShellEntries.bypassColor", [] { gLcdShellEntries.bypassColor = nullptr; }},
      {"gPhpHooks.takeSnapshot", [] { gPhpHooks.takeSnapshot = nullptr; }},
  };
  for (const auto& c : cases) {
    WireProgram();
    c.empty();
    EXPECT_EQ(EmptyLinkSlots(), std::vector<std::string>{c.slot});
  }
  WireProgram();
}

// The codec's error reaches the shell's message box, titled as the codec names it, without holding the
// reporting thread; the window layer's line about the box reaches the program's log.
TEST_F(Wiring, TheCodecsErrorReachesTheShellsBox) {
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  WireProgram();
  static std::mutex mutex;
  static std::condition_variable shown;
  static std::string box;
  SetMessageBoxAnswerForTest([](const std::string& text, const std::string& caption, UINT) {
    std::lock_guard<std::mutex> lock(mutex);
    box = caption + ": " + text;
    shown.notify_all();
    return IDOK;
  });
  CodecReportError("Memory overflow");
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(shown.wait_for(lock, std::chrono::seconds(10), [] { return !box.empty(); }));
    EXPECT_EQ(box, "Quillmark codec Internal Error: Memory overflow");
  }
  SetMessageBoxAnswerForTest(nullptr);
  UiLog("Message box \"%s\": %s", "caption", "text");
  EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find("Message box \"caption\": text"), std::string::npos);
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
}

}  // namespace

}  // namespace wiring_test
