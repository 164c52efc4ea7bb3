// The program in the test's process (tests/app/program_fixture.h) streaming to a receiver on loopback,
// with a front panel on a pseudo-terminal: what the tests of its controls share. The panel's keys are
// pressed one at a time, each read by the panel while the test serves the main window, which the
// panel's actions send their commands to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "shell/shell_globals.h"
#include "tests/app/program_fixture.h"
#include "tests/support/fake_panel.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"

namespace qmtest {

// A start after a stop waits for the restart that opens the transport again: up to 7 s after the last
// restart, then the restart itself, which a loaded machine (or a sanitizer build) makes slow.
inline constexpr int kBackOnAirMs = kShortRuns ? 300000 : 120000;

class ProgramWithPanel : public ProgramTest {
 protected:
  void BeforeStart() override {
    ASSERT_TRUE(panel_.Ok());
    panel_.SetReofferUnreadKeys(true);  // the menu redraws after every key it reads
    ASSERT_TRUE(rx_.Open("127.0.0.1", 0));
    ASSERT_TRUE(rx_.StartThread());
    WriteSettingInt("udp_port", rx_.Port());
    WriteSettingString("LCDPort2", panel_.PortName().c_str());
  }
  void TearDown() override {
    ProgramTest::TearDown();
    rx_.StopThread();
  }

  // Waits (serving the main window) until this many more datagrams than so far have arrived.
  bool OnAir(int64_t more, int timeoutMs = kBackOnAirMs) {
    const int64_t target = rx_.Stats().datagrams + more;
    return ServeUntil([&] { return rx_.Stats().datagrams >= target; }, timeoutMs);
  }
  // Serves the main window through this many ticks of its timer (each runs the scheduled commands and
  // the restarts).
  void ServeTicks(uint32_t ticks) {
    const uint32_t target = gTimerTicks.load() + ticks;
    ServeUntil([&] { return gTimerTicks.load() >= target; }, 60000);
  }

  // Presses the keys one after another (each released) until the panel has read the last one.
  void Keys(std::initializer_list<int> keys) {
    std::vector<int> script;
    for (int k : keys) {
      script.push_back(k);
      script.push_back(kLcdNoKey);
    }
    panel_.PushKeys(script);
    ASSERT_TRUE(ServeUntil([&] { return panel_.ScriptLeft() == 0; }, 60000));
    const int polls = panel_.Polls();
    ASSERT_TRUE(ServeUntil([&] { return panel_.Polls() > polls; }, 60000));
  }
  bool Line2(const std::string& text) const { return panel_.Line(2).find(text) != std::string::npos; }
  // Each step checked on the display (a key a slow machine lost is pressed again): back to the status
  // screen, up to the top of the menu, into NETWORK, at its first entry.
  void IntoNetwork() {
    for (int i = 0; i < 5 && gLcdStatusMode.load() == 0; ++i) Keys({kLcdBack});
    ASSERT_EQ(gLcdStatusMode.load(), 1);
    Keys({kLcdUp});  // leaves the status screen
    for (int i = 0; i < 40 && !Line2("1.NETWORK"); ++i) Keys({kLcdUp});
    ASSERT_TRUE(Line2("1.NETWORK")) << panel_.Line(2);
    for (int i = 0; i < 5 && Line2("1.NETWORK"); ++i) Keys({kLcdEnter});
    ASSERT_TRUE(Line2("1.") && !Line2("1.NETWORK")) << panel_.Line(2);
  }
  // Down the open list to the entry whose line holds text.
  void DownTo(const std::string& text) {
    for (int i = 0; i < 40 && !Line2(text); ++i) Keys({kLcdDown});
    ASSERT_TRUE(Line2(text)) << panel_.Line(2);
  }

  FakePanel panel_;
  ReferenceReceiver rx_;
};

}  // namespace qmtest
