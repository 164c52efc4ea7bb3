/*
 * Guards the graph tear-down against a missing graph object and brings the graph object, profile
 * and device choice up in that order.
 */
#include "capture/capture_layer.h"

#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_profile.h"

void TearDownCaptureGraph() {
  if (gCaptureGraph != nullptr) gCaptureGraph->TearDownGraph();
}

int StartCaptureLayer(HWND mainWindow) {
  if (gCaptureGraph == nullptr) CreateCaptureGraph();
  gCaptureGraph->SetOwnerWindow(mainWindow);
  LoadCaptureProfile();
  // LoadCaptureProfile may have put gCommandWindow in as owner, so the window given here is set
  // again.
  if (mainWindow != nullptr) gCaptureGraph->SetOwnerWindow(mainWindow);
  ChooseDevicesByName(gVideoDeviceSetting, gAudioDeviceSetting);
  return gCaptureGraph->captureGraphBuilt;
}
