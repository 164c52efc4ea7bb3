// Helpers of the capture tests: a fixture with its own settings and log, a fresh capture graph object
// and the capture globals reset; synthetic devices registered for one test; a moniker by display name.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "capture/capture_profile.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/restart.h"
#include "platform/media_devices.h"
#include "platform/media_synthetic.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace qmtest {

class CaptureTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    SetProgramLog(true);
    isDV = 0;
    gAjaCapture = 0;
    isBlackMagicCapture = 0;
    gUsbCaptureDevice = 0;
    gDVErrorCount = 0;
    WriteSettingInt("ColorSpace", 0);
    VideoResW = 720;
    VideoResH = 480;
    gSourceWidth = 720;
    gInputFPS = 29.97f;
    VideoFPS = 29.97f;
    SetCaptureHooks(CaptureHooks{});
    CreateCaptureGraph();
  }
  void TearDown() override {
    CloseCaptureGraph();
    for (int id : devices_) UnregisterMediaDevice(id);
    SetCaptureHooks(CaptureHooks{});
    SetProgramLog(false);
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  // Registers a synthetic video device for this test; its display name.
  std::string AddVideo(const SyntheticVideoDevice& d) {
    devices_.push_back(RegisterMediaDevice(CLSID_VideoInputDeviceCategory, d.friendlyName, d.displayName,
                                           [d] { return CreateSyntheticVideoFilter(d); }));
    return d.displayName;
  }
  std::string AddAudio(const SyntheticToneDevice& d) {
    devices_.push_back(RegisterMediaDevice(CLSID_AudioInputDeviceCategory, d.friendlyName, d.displayName,
                                           [d] { return CreateSyntheticToneFilter(d); }));
    return d.displayName;
  }
  static MediaPtr<IMoniker> Moniker(const std::string& displayName) {
    MediaPtr<IMoniker> m;
    MkParseDisplayName(displayName.c_str(), &m);
    return m;
  }
  // Opens the devices as the device choice does, without building a graph.
  int OpenDevices(const std::string& video, const std::string& audio) {
    CCaptureGraph* g = gCaptureGraph;
    g->videoDevice = Moniker(video);
    g->audioDevice = audio.empty() ? MediaPtr<IMoniker>() : Moniker(audio);
    g->captureAudio = audio.empty() ? 0 : 1;
    return g->InitCaptureFilters(1);
  }

  std::vector<int> devices_;
};

}  // namespace qmtest

#include "platform/ui_menu.h"
#include "platform/ui_window.h"

namespace qmtest {

// A main window whose menu bar has the program's seven pop-ups (Service at 5, Devices at 6), the
// Service pop-up with its six fixed entries.
inline HWND MakeCaptureMainWindow() {
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "CaptureTestMain";
  RegisterClass(&wc);
  HWND w = CreateWindowEx(0, "CaptureTestMain", "main", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                          nullptr);
  HMENU bar = CreatePopupMenu();
  const char* names[] = {"File", "Network", "Codec", "Audio", "Video", "Service", "Devices"};
  for (int i = 0; i < 7; ++i) {
    HMENU popup = CreatePopupMenu();
    if (i == 5)
      for (int k = 0; k < 6; ++k) AppendMenu(popup, MF_STRING, static_cast<uintptr_t>(900 + k), "fixed");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(popup), names[i]);
  }
  SetMenu(w, bar);
  return w;
}

// The texts of a pop-up's items.
inline std::vector<std::string> MenuTexts(HMENU menu, int from = 0) {
  std::vector<std::string> texts;
  for (int i = from; i < GetMenuItemCount(menu); ++i) {
    char text[128] = "";
    GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace qmtest
