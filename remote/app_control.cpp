#include "remote/app_control.h"

#include "capture/av_panel_logic.h"
#include "core/log.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
#include "pipeline/streaming_control.h"
#include "platform/process_runner.h"
#include "platform/ui_window.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/php_hooks.h"
#include "shell/ip_config.h"
#include "shell/main_window.h"
#include "shell/preview_paint.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"

CAppControl gAppControl;

void CAppControl::SetMainWindow(HWND hwnd) {
  mainWindow_ = hwnd;
  gCommandWindow = hwnd;
  gMainWindow = hwnd;
  gLcdCommandWindow = hwnd;
}

void CAppControl::Start() {
  // The capture graph takes the main window as its owner when it exists; its profile comes first.
  ShellLoadCaptureProfile();
  ScheduleSetUpNetworkMenu();
  RefreshMainMenus();
  ShellChooseDevicesByName();
  StartAVControls();
  // The front panel's commands for the A/V panel go to its window.
  gLcdAVControlsWindow = ShellAVControlsWindow();
  gCaptureStartCountdown = 0;
  RestartVideoEncoder(1);
  UpdateWindowTitle();
  SetTimer(mainWindow_, kMainTimerId, kMainTimerPeriodMs, nullptr);
}

namespace {
void SetMainWindowEntry(HWND hwnd) { gAppControl.SetMainWindow(hwnd); }
void StartEntry() { gAppControl.Start(); }
}  // namespace

void InstallRemoteShellEntries() {
  // What the web commands ask of the shell: its model, its duplex flag, and whether the caller is the
  // main window's thread (a stop there serves the window's messages while it waits).
  if (gPhpHooks.isHalfDuplex == nullptr) gPhpHooks.isHalfDuplex = [] { return isHalfDuplex.load(); };
  if (gPhpHooks.encoderModel == nullptr) gPhpHooks.encoderModel = [] { return EncoderModel.load(); };
  if (gPhpHooks.onUiThread == nullptr) {
    gPhpHooks.onUiThread = [] {
      HWND main = gMainWindow.load();
      return main != nullptr && GetWindowThreadId(main) == GetCurrentThreadId() ? 1 : 0;
    };
  }
  // The stream, encoder and recording commands and the figures the web page reads.
  if (gPhpHooks.startStream == nullptr) gPhpHooks.startStream = &ScheduleStartStream;
  if (gPhpHooks.stopStream == nullptr) gPhpHooks.stopStream = &ScheduleStopStream;
  if (gPhpHooks.stopEncoder == nullptr) gPhpHooks.stopEncoder = &StopRecordingAndCapture;
  if (gPhpHooks.startEncoder == nullptr) gPhpHooks.startEncoder = &StartEncoder;
  if (gPhpHooks.isRecording == nullptr) gPhpHooks.isRecording = [] { return IsRecording() ? 1 : 0; };
  if (gPhpHooks.stopRecording == nullptr) gPhpHooks.stopRecording = [] { StopRecording(); };
  if (gPhpHooks.startRecording == nullptr)
    gPhpHooks.startRecording = [](const char* path, int send) { StartEncoderRecording(path, send); };
  if (gPhpHooks.audioLevel == nullptr) gPhpHooks.audioLevel = [] { return static_cast<int>(gAudioLevel.load()); };
  if (gPhpHooks.scheduleSetUpNetworkMenu == nullptr) gPhpHooks.scheduleSetUpNetworkMenu = &ScheduleSetUpNetworkMenu;
  if (gPhpHooks.refreshMainMenus == nullptr) gPhpHooks.refreshMainMenus = &RefreshMainMenus;
  // "snapshot" asks the preview's next paint for the snapshot file and waits for it.
  if (gPhpHooks.takeSnapshot == nullptr) gPhpHooks.takeSnapshot = [] { return TakeSnapshotForWeb(); };
  // "getbmp" serves the preview's picture.
  SetPhpPreviewBmpSource(&GetPreviewBmp);
  // The web commands' A/V panel buttons go to the panel's window as the front panel's do.
  if (gPhpHooks.sendAVControlsCommand == nullptr)
    gPhpHooks.sendAVControlsCommand = [](int command) { SendAVControlsCommand(command, 0); };
  // The A/V panel writes the front panel's status lines.
  AVPanelLinks panel = GetAVPanelLinks();
  panel.setStatusLine1 = [](const char* text) { Encoder_LCD_SetStatusLine1("%s", text); };
  panel.setStatusLine2 = [](const char* text) { Encoder_LCD_SetStatusLine2("%s", text); };
  SetAVPanelLinks(panel);
  // The front panel's adapter pages configure the machine's IPv4 addresses as the IP dialog does.
  if (gLcdShellEntries.setAdapterStaticIp.load() == nullptr) {
    gLcdShellEntries.setAdapterStaticIp = [](int persist, const char* name, const char* address, const char* mask,
                                             const char* gateway) {
      if (SetAdapterStaticIp(persist, name, address, mask, gateway) != 1)
        LogPrintf("Encoder_LCD: %s not configured: %s", name, GetIpConfigError());
    };
  }
  if (gLcdShellEntries.setAdapterDhcp.load() == nullptr) {
    gLcdShellEntries.setAdapterDhcp = [](int persist, const char* name) {
      if (SetAdapterDhcp(persist, name) != 1) LogPrintf("Encoder_LCD: %s not configured: %s", name, GetIpConfigError());
    };
  }
  // The front panel's Upgrade entry starts the upgrade program and does not wait for it.
  if (gLcdShellEntries.runProgram.load() == nullptr) {
    gLcdShellEntries.runProgram = [](const char* path) {
      const platform::ProcessResult r = platform::RunProcess({path}, 0);
      return r.status != platform::ProcessResult::kNotFound && r.status != platform::ProcessResult::kStartFailed;
    };
  }
  gShellEntries.appControlSetMainWindow = &SetMainWindowEntry;
  gShellEntries.appControlStart = &StartEntry;
  gShellEntries.lcdStart = &Encoder_LCD_Start;
  Encoder_LCD_InstallShellLinks();
}
