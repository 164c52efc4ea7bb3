// The program's stream controls through its own wiring, with a receiver on loopback: each of the four
// (the A/V panel's STOP/START button, the Service menu, the front panel on a pseudo-terminal, the web
// command port) stops the stream, after which nothing leaves and every control shows it off, and
// starts it again after a stop by any other, after which the stream is back on the wire and every
// control shows it on.
#include <gtest/gtest.h>

#include <string>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "core/command_ids.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "shell/shell_globals.h"
#include "tests/app/program_fixture.h"
#include "tests/support/fake_panel.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "transport/net_layer.h"
#include "transport/wire_bytes.h"

namespace qmtest {
namespace e2e_stream_controls_test {
namespace {

constexpr int kServiceMenuPosition = 5;
// A start after a stop waits for the restart that opens the transport again: up to 7 s after the last
// restart, then the restart itself, which a loaded machine (or a sanitizer build) makes slow.
constexpr int kBackOnAirMs = kShortRuns ? 300000 : 120000;

enum class Control { kPanel, kServiceMenu, kFrontPanel, kWebPort };

const char* Name(Control c) {
  switch (c) {
    case Control::kPanel: return "the A/V panel's button";
    case Control::kServiceMenu: return "the Service menu";
    case Control::kFrontPanel: return "the front panel";
    case Control::kWebPort: return "the web command port";
  }
  return "";
}

class StreamControls : public ProgramTest {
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
  bool OnAir(int64_t more, int timeoutMs) {
    const int64_t target = rx_.Stats().datagrams + more;
    return ServeUntil([&] { return rx_.Stats().datagrams >= target; }, timeoutMs);
  }
  // Serves the main window through this many ticks of its timer (each runs the scheduled commands and
  // the restarts).
  void ServeTicks(uint32_t ticks) {
    const uint32_t target = gTimerTicks.load() + ticks;
    ServeUntil([&] { return gTimerTicks.load() >= target; }, 60000);
  }

  // What every control shows of the stream: the panel's button and bitrate, the Service menu's Start
  // and Stop, the web port's streaming flag and the front panel's STREAM entry. Empty when all agree with `on`.
  std::string Shown(bool on) {
    std::string wrong;
    HWND panel = gAVControlsWindow.load();
    const std::string button = GetDlgItemTextString(panel, kAvStopButton);
    if (button != (on ? "STOP" : "START")) wrong += " panel button '" + button + "';";
    HMENU service = GetSubMenu(GetMenu(main_), kServiceMenuPosition);
    const bool startGrayed = (GetMenuState(service, 7, MF_BYCOMMAND) & MF_GRAYED) != 0;
    const bool stopGrayed = (GetMenuState(service, 8, MF_BYCOMMAND) & MF_GRAYED) != 0;
    if (startGrayed != on || stopGrayed == on) wrong += " Service Start/Stop grayed " + std::to_string(startGrayed) + "/" + std::to_string(stopGrayed) + ";";
    const std::string flag = Web("get::isStreaming");
    if (flag != (on ? "result=1" : "result=0")) wrong += " web " + flag + ";";
    // The panel's bitrate is what left in the last second.
    const int rate = static_cast<int>(GetDlgItemInt(panel, kAvBitrate, nullptr, false));
    if ((rate > 0) != on) wrong += " panel bitrate " + std::to_string(rate) + ";";
    const std::string entry = Web("get::NETWORK::STREAM");
    if (entry != (on ? "result=ON" : "result=OFF")) wrong += " front panel STREAM " + entry + ";";
    return wrong;
  }

  // Keys on the front panel, each step checked on its display (a key a slow machine lost is pressed
  // again): back to the status screen, up to the top of the menu, NETWORK > STREAM > START or STOP.
  void FrontPanel(bool start) {
    for (int i = 0; i < 5 && gLcdStatusMode.load() == 0; ++i) Keys({kLcdBack});
    ASSERT_EQ(gLcdStatusMode.load(), 1);
    auto line2 = [this](const std::string& text) { return panel_.Line(2).find(text) != std::string::npos; };
    Keys({kLcdUp});  // leaves the status screen
    for (int i = 0; i < 40 && !line2("1.NETWORK"); ++i) Keys({kLcdUp});
    ASSERT_TRUE(line2("1.NETWORK")) << panel_.Line(2);
    for (int i = 0; i < 5 && line2("1.NETWORK"); ++i) Keys({kLcdEnter});
    ASSERT_TRUE(line2("1.") && !line2("1.NETWORK")) << panel_.Line(2);  // the first entry of NETWORK
    for (int i = 0; i < 40 && !line2(".STREAM "); ++i) Keys({kLcdDown});
    ASSERT_TRUE(line2(".STREAM ")) << panel_.Line(2);
    for (int i = 0; i < 5 && !line2("1.START"); ++i) Keys({kLcdEnter});
    ASSERT_TRUE(line2("1.START")) << panel_.Line(2);
    for (int i = 0; i < 5 && !start && !line2("2.STOP"); ++i) Keys({kLcdDown});
    ASSERT_TRUE(line2(start ? "1.START" : "2.STOP")) << panel_.Line(2);
    Keys({kLcdEnter});
  }
  // Presses the keys one after another (each released), serving the main window, which the panel's
  // actions send their commands to, until the panel has read the last one.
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

  void Act(Control c, bool start) {
    switch (c) {
      case Control::kPanel:
        UiPressButton(gAVControlsWindow.load(), kAvStopButton);
        break;
      case Control::kServiceMenu:
        SendMessage(main_, WM_COMMAND, MAKEWPARAM(start ? kCmdStartStream : kCmdStopStream, 0), 0);
        break;
      case Control::kFrontPanel:
        FrontPanel(start);
        break;
      case Control::kWebPort:
        EXPECT_EQ(Web(start ? "start" : "stop"), "result=1");
        break;
    }
  }

  FakePanel panel_;
  ReferenceReceiver rx_;
};

TEST_F(StreamControls, EachControlStopsTheStreamAndStartsItAfterAStopByAnother) {
  ASSERT_TRUE(OnAir(20, kBackOnAirMs)) << Log();
  ASSERT_TRUE(ServeUntil([&] { return Shown(true).empty(); }, 60000)) << Shown(true);
  // The stop of each round is the start of the round before; the first is the case an operator
  // reported: Service > Stop, then the panel's START.
  const Control order[] = {Control::kServiceMenu, Control::kPanel, Control::kFrontPanel, Control::kWebPort};
  for (int round = 0; round < 4; ++round) {
    const Control stop = order[round], start = order[(round + 1) % 4];
    SCOPED_TRACE(std::string("stopped by ") + Name(stop) + ", started by " + Name(start));
    Act(stop, false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ServeUntil([] { return gTransportMode.load() == kNetModeClosed; }, 60000)) << Log();
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_TRUE(ServeUntil([&] { return Shown(false).empty(); }, 10000)) << Shown(false);
    // Nothing leaves while the stream is off, through the timer's scheduled commands and restarts.
    const int64_t wire = WireBytesSent();
    ServeTicks(10);
    EXPECT_EQ(WireBytesSent(), wire);

    Act(start, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(OnAir(20, kBackOnAirMs)) << "the stream stays off\n" << Log();
    EXPECT_NE(gTransportMode.load(), kNetModeClosed);
    EXPECT_TRUE(ServeUntil([&] { return Shown(true).empty(); }, 10000)) << Shown(true);
  }
}

}  // namespace
}  // namespace e2e_stream_controls_test
}  // namespace qmtest
