#include "shell/capture_wiring.h"

#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "capture/capture_layer.h"
#include "capture/capture_profile.h"
#include "pipeline/pipeline_links.h"
#include "resources/capture_dialogs.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {

intptr_t RunModalDialog(int templateId, HWND owner, DLGPROC proc) {
  return ShowModalDialog(owner, templateId, proc, 0);
}

int CaptureRunning() {
  CCaptureGraph* g = gCaptureGraph;
  return g != nullptr && g->capturing != 0 ? 1 : 0;
}

// The application control object's first step: the graph takes the main window, loads its profile and
// chooses the stored devices.
void StartWithMainWindow() { StartCaptureLayer(gMainWindow.load()); }

// Menu ids 16..25 choose the listed video device, 26..35 the listed audio device (-1: keep).
void ChooseListedDevices(int video, int audio) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  if (video >= 0 && video < kListedDevicesMax && g->videoDeviceMonikers[video]) {
    MediaPtr<IMoniker> chosen = g->videoDeviceMonikers[video];
    MediaPtr<IMoniker> audioDevice = g->audioDevice;
    ChooseDevices(chosen.get(), audioDevice.get());
  }
  if (audio >= 0) ChooseAudioDeviceById(kAudioDeviceFirstId + audio);
}

void DeviceChange(WPARAM, LPARAM) {
  if (CCaptureGraph* g = gCaptureGraph) g->deviceMenusBuilt = 0;
}

void CaptureCommand(int id) {
  HWND main = gMainWindow.load();
  if (id >= 42 && id <= 57) {
    ChooseServiceEntry(id - 42);
    return;
  }
  switch (id) {
    case 60:
      SetCaptureFileName(main, nullptr, 1);
      return;
    case 62:
      SetCaptureFileName(main, nullptr, 0);
      return;
    case 6:
      AllocateCaptureFile(main);
      return;
    case 13:
      ChooseAudioFormat();
      return;
    case 14:
      SetCaptureFrameRate();
      return;
    case 41:
      ShowTimeLimitDialog();
      return;
    default:
      return;
  }
}

}  // namespace

void InstallShellCaptureLayer() {
  InstallCaptureLayer();
  if (gCaptureGraph == nullptr) CreateCaptureGraph();
  RegisterCaptureDialogs();
  SetModalDialogRunner(&RunModalDialog);
  CaptureHooks hooks = GetCaptureHooks();
  hooks.avControlsWindow = &ShellAVControlsWindow;
  hooks.frameRateDialogProc = &FrameRateDlgProc;
  hooks.timeLimitDialogProc = &TimeLimitDlgProc;
  SetCaptureHooks(hooks);

  gShellEntries.captureRunning = &CaptureRunning;
  gShellEntries.updateCaptureSyncStatus = &UpdateCaptureSyncStatus;
  gShellEntries.captureTimeLimitReached = &CaptureTimeLimitStep;
  gShellEntries.loadCaptureProfile = &StartWithMainWindow;
  gShellEntries.chooseDevices = &ChooseListedDevices;
  gShellEntries.addDevicesToMenu = &AddDevicesToMenu;
  gShellEntries.captureCommand = &CaptureCommand;
  gShellEntries.captureGraphNotify = &HandleCaptureGraphEvents;
  gShellEntries.captureDeviceChange = &DeviceChange;
}

void CloseShellCaptureLayer() {
  if (gCaptureGraph != nullptr) CloseCaptureGraph();
}
