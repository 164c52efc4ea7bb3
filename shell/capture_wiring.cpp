#include "shell/capture_wiring.h"

#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_profile.h"
#include "shell/shell_globals.h"

int CaptureGraphRunning() {
  CCaptureGraph* g = gCaptureGraph;
  return g != nullptr && g->capturing != 0 ? 1 : 0;
}

// The application control object's first steps: the graph takes the main window and loads its
// profile; then the stored devices are chosen.
void LoadCaptureProfileOnMainWindow() {
  if (gCaptureGraph == nullptr) CreateCaptureGraph();
  HWND main = gMainWindow.load();
  gCaptureGraph->SetOwnerWindow(main);
  LoadCaptureProfile();
  if (main != nullptr) gCaptureGraph->SetOwnerWindow(main);
}
void ChooseStoredCaptureDevices() { ChooseDevicesByName(gVideoDeviceSetting, gAudioDeviceSetting); }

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

void CaptureDeviceChange(WPARAM, LPARAM) {
  if (CCaptureGraph* g = gCaptureGraph) g->deviceMenusBuilt = 0;
}

void RunCaptureCommand(int id) {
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

void CloseShellCaptureLayer() {
  if (gCaptureGraph != nullptr) CloseCaptureGraph();
}
