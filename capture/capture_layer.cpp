#include "capture/capture_layer.h"

#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_profile.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart_links.h"

namespace {

void StartCaptureLink() { capture::StartCapture(); }
void StopCaptureLink() { capture::StopCapture(); }
void StopPreviewLink() { capture::StopPreview(); }
void TearDownGraphLink() {
  if (gCaptureGraph != nullptr) gCaptureGraph->TearDownGraph();
}
void ChooseDevicesLink(int menuId) { ChooseAudioDeviceById(menuId); }
void SaveCaptureProfileLink() { capture::SaveCaptureProfile(); }

}  // namespace

void InstallCaptureLayer() {
  SetCaptureControl(StartCaptureLink, StopCaptureLink);
  RestartLinks links = GetRestartLinks();
  links.stopPreview = StopPreviewLink;
  links.tearDownGraph = TearDownGraphLink;
  links.chooseDevices = ChooseDevicesLink;
  links.saveCaptureProfile = SaveCaptureProfileLink;
  SetRestartLinks(links);
}

int StartCaptureLayer(HWND mainWindow) {
  if (gCaptureGraph == nullptr) CreateCaptureGraph();
  gCaptureGraph->SetOwnerWindow(mainWindow);
  LoadCaptureProfile();
  if (mainWindow != nullptr) gCaptureGraph->SetOwnerWindow(mainWindow);
  ChooseDevicesByName(gVideoDeviceSetting, gAudioDeviceSetting);
  return gCaptureGraph->captureGraphBuilt;
}
