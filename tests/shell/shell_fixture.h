// A started shell in the test's own data folder: AppInit has made the main window and its status bar
// on the test's thread, with every outside entry at its default and the encoder restart recorded
// instead of run. TearDown destroys the window (which closes the encoder) and drains WM_QUIT.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_window.h"
#include "shell/main_window.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/startup.h"
#include "shell/test_access.h"
#include "tests/support/temp_settings.h"
#include "transport/transport_links.h"

namespace shelltest {

inline std::atomic<int> gRestarts{0};
inline std::mutex gLinesMutex;
inline std::vector<std::string> gPanelLines;

inline int RecordRestart(int) {
  ++gRestarts;
  return 1;
}
inline void RecordLine(int line, const char* text) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gPanelLines.push_back(std::to_string(line) + ":" + text);
}
inline int CountLines(const std::string& entry) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  int n = 0;
  for (const auto& l : gPanelLines) n += l == entry;
  return n;
}

// The log file of the test's own folder: one left open by an earlier test (in another folder) is
// closed first; start-up opens the new one.
inline void CloseLog() {
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
}
inline void ReopenLog() {
  CloseLog();
  WriteSettingInt("LOG", 1);
}

class ShellTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    ResetShellEntries();
    ResetShellStateForTest();
    gShellEntries.restartEncoder = &RecordRestart;
    gRestarts = 0;
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gPanelLines.clear();
    }
    SetTransportLink(&TransportLinks::statusLine, &RecordLine);
    gRestartRequest = 0;
    gRestartPending = 0;
    gRestartSuspended = 0;
    gCaptureStartCountdown = 21;
    SetUpNetworkMenuCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    ReopenLog();
    BeforeStart();
    ASSERT_EQ(AppInit(0, 0, SW_HIDE), 1);
    main_ = gMainWindow.load();
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    if (main_ != nullptr && IsWindow(main_)) DestroyWindow(main_);
    Drain();
    CloseLog();
    SetTransportLink(&TransportLinks::statusLine, nullptr);
    ResetShellEntries();
  }
  // Settings and entries a test wants in place before start-up.
  virtual void BeforeStart() {}
  // Serves this thread's messages until none is left; the WM_QUIT code, or -1 without one.
  int Drain() {
    int quit = -1;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = static_cast<int>(msg.wParam);
        continue;
      }
      DispatchMessage(&msg);
    }
    return quit;
  }
  std::string Log() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  HWND main_ = nullptr;
};

}  // namespace shelltest
