#include "remote/app_control.h"

#include "capture/av_panel_logic.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "core/log.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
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
  // With a Decklink card on its SDI input, the audio device of "audio_input".
  GetCaptureInputIndex();
  StartAVControls();
  // The front panel's commands for the A/V panel go to its window.
  gLcdAVControlsWindow = ShellAVControlsWindow();
  gCaptureStartCountdown = 0;
  RestartVideoEncoder(1);
  UpdateWindowTitle();
  // No preview wish survives the start.
  if (CCaptureGraph* g = gCaptureGraph) g->wantPreview = 0;
  SetTimer(mainWindow_, kMainTimerId, kMainTimerPeriodMs, nullptr);
}
