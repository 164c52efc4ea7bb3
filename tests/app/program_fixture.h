// The program in the test's own process: its own wiring (WireProgram) and its own start-up (AppInit,
// which ends with the application control object's start) on the test's thread, headless, in the
// test's data folder, streaming to a closed loopback port, its web command port on a free port and no
// front-panel port. The test serves the main window's messages while it waits; TearDown closes the
// program as SIGTERM does (WM_CLOSE, then the window's destruction) and ends the control panels.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/wiring.h"
#include "capture/av_panel.h"
#include "capture/test_access.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"
#include "shell/startup.h"
#include "shell/test_access.h"
#include "tests/support/php_client.h"
#include "tests/support/temp_settings.h"
#include "transport/pipeline_state.h"

namespace qmtest {

class ProgramTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    ResetShellStateForTest();
    webPort_ = PhpFreePort();
    WriteSettingInt("LOG", 1);
    WriteSettingString("DecoderIP", "127.0.0.1");
    WriteSettingInt("udp_port", 9);  // discard: nothing listens
    WriteSettingInt("PHPENCODER", webPort_);
    WriteSettingString("LCDPort2", "");
    WriteSettingString("LCDPort1", "");
    EnableNetworkSend = 1;  // as main() sets it
    BeforeStart();
    WireProgram();
    ASSERT_EQ(AppInit(0, 0, SW_HIDE), 1);
    main_ = gMainWindow.load();
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    if (main_ != nullptr && IsWindow(main_)) {
      SendMessage(main_, WM_CLOSE, 0, 0);
      DestroyWindow(main_);
    }
    Serve();
    StopAVControls();
    ResetAVControlsForTest();
    SetProgramLog(false);
  }
  // Settings and devices a test wants in place before the program starts.
  virtual void BeforeStart() {}

  // Serves the test thread's (the main window's) messages that are waiting.
  static void Serve() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) DispatchMessage(&msg);
    }
  }
  // Serves the main window's messages until done() holds or timeoutMs passed; done() at the end.
  static bool ServeUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Serve();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // One web command to the program's command port, sent from another thread while this one serves the
  // main window (a command may send to the window); its reply, or "" without one.
  std::string Web(const std::string& request) const {
    std::atomic<bool> done{false};
    std::optional<std::string> reply;
    std::thread client([&] {
      reply = PhpRequest("127.0.0.1", webPort_, request, 60000, 60000);
      done = true;
    });
    ServeUntil([&] { return done.load(); });
    client.join();
    return reply ? *reply : std::string();
  }
  std::string Log() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }

  HWND main_ = nullptr;
  int webPort_ = 0;
};

}  // namespace qmtest
