#include "shell/capture_wiring.h"

#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_profile.h"
#include "core/command_ids.h"
#include "pipeline/restart.h"
#include "platform/ui_menu.h"
#include "shell/main_window.h"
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

namespace {

// Builds the preview graph and starts the preview when it is wanted.
void RestartPreview(CCaptureGraph* g) {
  if (!g->wantPreview) return;
  g->BuildPreviewGraph();
  g->StartPreview();
}

// The main window takes the size of the capture pin's current format.
void ResizeToCaptureFormat(CCaptureGraph* g) {
  if (!g->videoStreamConfig) return;
  AM_MEDIA_TYPE* mt = nullptr;
  if (SUCCEEDED(g->videoStreamConfig->GetFormat(&mt)) && mt != nullptr) {
    if (const VIDEOINFOHEADER* v = mt->Video()) {
      const int32_t height = v->bmiHeader.biHeight;
      ResizeMainWindow(v->bmiHeader.biWidth, height < 0 ? -height : height);
    }
  }
  DeleteMediaType(mt);
}

// A property-page entry of the Service menu (command 42 + position). The pages that change the
// capture format run with the preview stopped (and the pin pages with the graph torn down), then the
// window takes the new size and the preview comes back.
void PropertyPageCommand(int position) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  const int slot = ServiceEntrySlot(position);
  const bool pin = slot == kPageVideoCapturePin || slot == kPageVideoPreviewPin;
  const bool format = slot == kPageVideoFormat || pin;
  const bool pausesPreview = format || slot == kPageVideoSource || slot == kPageVideoDisplay ||
                             slot == kPageAudioCapturePin;
  if (pausesPreview && g->wantPreview) capture::StopPreview();
  if (pin && (g->captureGraphBuilt || g->previewGraphBuilt)) g->TearDownGraph();
  HRESULT result = S_OK;
  ChooseServiceEntry(position, &result);
  // The driver's format dialog reports a format the graph can no longer connect: the graph goes.
  if (slot == kPageVideoFormat && result == VFW_E_CANNOT_CONNECT) g->TearDownGraph();
  if (format) {
    ResizeToCaptureFormat(g);
    RestartPreview(g);
  } else if (pausesPreview && g->wantPreview) {
    g->StartPreview();
  }
}

// "Capture Audio" (12) and "Closed Captioning" (9): the graph is built again with or without the
// stream. A capturing graph is not taken apart under its streaming threads: the encoder restarts,
// which stops capture and builds the graph again.
void ToggleCaptureStream(int32_t CCaptureGraph::*wanted) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  g->*wanted = g->*wanted != 0 ? 0 : 1;
  if (g->capturing) {
    RequestRestart();
    return;
  }
  if (g->previewing) capture::StopPreview();
  if (g->captureGraphBuilt || g->previewGraphBuilt) g->TearDownGraph();
  RestartPreview(g);
}

void TogglePreview() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  g->wantPreview = g->wantPreview != 0 ? 0 : 1;
  if (g->wantPreview)
    RestartPreview(g);
  else
    capture::StopPreview();
}

}  // namespace

void RunCaptureCommand(int id) {
  HWND main = gMainWindow.load();
  if (id >= kCmdServiceEntryFirst && id <= kCmdServiceEntryLast) {
    PropertyPageCommand(id - kCmdServiceEntryFirst);
    return;
  }
  switch (id) {
    case kCmdPreview:
      TogglePreview();
      return;
    case kCmdCaptureAudio:
      ToggleCaptureStream(&CCaptureGraph::captureAudio);
      return;
    case kCmdClosedCaptioning:
      ToggleCaptureStream(&CCaptureGraph::captureCaptions);
      return;
    case kCmdMasterStreamNone:
    case kCmdMasterStreamAudio:
    case kCmdMasterStreamVideo:
      if (CCaptureGraph* g = gCaptureGraph)
        g->masterStream = id == kCmdMasterStreamNone ? -1 : id == kCmdMasterStreamAudio ? 1 : 0;
      return;
    case kCmdRecordAndStream:
      SetCaptureFileName(main, nullptr, 1);
      return;
    case kCmdRecordOnly:
      SetCaptureFileName(main, nullptr, 0);
      return;
    case kCmdAllocateCaptureFile:
      AllocateCaptureFile(main);
      return;
    case kCmdAudioFormat:
      ChooseAudioFormat();
      return;
    case kCmdSetFrameRate:
      SetCaptureFrameRate();
      return;
    case kCmdSetTimeLimit:
      ShowTimeLimitDialog();
      return;
    default:
      return;
  }
}

namespace {

void Enable(HMENU menu, UINT id, bool enabled) { EnableMenuItem(menu, id, enabled ? MF_ENABLED : MF_GRAYED); }
void Check(HMENU menu, UINT id, bool checked) { CheckMenuItem(menu, id, checked ? MF_CHECKED : MF_UNCHECKED); }

}  // namespace

void InitCaptureMenu(HMENU menu) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || menu == nullptr) return;
  const bool capturing = g->capturing != 0;
  // The device, property-page and file items stay shut while capture runs.
  for (UINT id = 42; id <= 57; ++id) Enable(menu, id, !capturing);
  for (UINT id = 16; id <= 35; ++id) Enable(menu, id, !capturing);
  for (UINT id : {6u, 37u, 41u, 15u}) Enable(menu, id, !capturing);
  const bool audio = g->captureAudio != 0;
  Enable(menu, 12, !capturing && g->audioCaptureFilter);
  Check(menu, 12, audio);
  Check(menu, 9, g->captureCaptions != 0);
  Enable(menu, 9, g->captionsAvailable != 0);
  Enable(menu, 13, audio && !capturing);
  Enable(menu, 14, g->videoStreamConfig && !capturing);
  Check(menu, 15, g->wantPreview != 0);
  const int32_t master[] = {-1, 1, 0};
  for (UINT k = 0; k < 3; ++k) {
    Enable(menu, 38 + k, audio && !capturing);
    Check(menu, 38 + k, g->masterStream == master[k]);
  }
}
