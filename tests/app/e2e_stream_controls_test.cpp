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
#include "tests/app/program_panel_fixture.h"
#include "transport/net_layer.h"
#include "transport/wire_bytes.h"

namespace qmtest {
namespace e2e_stream_controls_test {
namespace {

constexpr int kServiceMenuPosition = 5;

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

class StreamControls : public ProgramWithPanel {
 protected:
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

  // Keys on the front panel: NETWORK > STREAM > START or STOP.
  void FrontPanel(bool start) {
    IntoNetwork();
    ASSERT_FALSE(HasFatalFailure());
    DownTo(".STREAM ");
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 5 && !Line2("1.START"); ++i) Keys({kLcdEnter});
    ASSERT_TRUE(Line2("1.START")) << panel_.Line(2);
    for (int i = 0; i < 5 && !start && !Line2("2.STOP"); ++i) Keys({kLcdDown});
    ASSERT_TRUE(Line2(start ? "1.START" : "2.STOP")) << panel_.Line(2);
    Keys({kLcdEnter});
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

};

TEST_F(StreamControls, EachControlStopsTheStreamAndStartsItAfterAStopByAnother) {
  ASSERT_TRUE(OnAir(20)) << Log();
  ASSERT_TRUE(ServeUntil([&] { return Shown(true).empty(); }, 60000)) << Shown(true);
  // The stop of each round is the start of the round before; the first is the case an operator
  // reported: Service > Stop, then the panel's START.
  const Control order[] = {Control::kServiceMenu, Control::kPanel, Control::kFrontPanel, Control::kWebPort};
  for (int round = 0; round < 4; ++round) {
    const Control stop = order[round], start = order[(round + 1) % 4];
    SCOPED_TRACE(std::string("stopped by ") + Name(stop) + ", started by " + Name(start));
    Act(stop, false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ServeUntil([] { return Net_Layer_Mode() == kNetModeClosed; }, 60000)) << Log();
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_TRUE(ServeUntil([&] { return Shown(false).empty(); }, 10000)) << Shown(false);
    // Nothing leaves while the stream is off, through the timer's scheduled commands and restarts.
    const int64_t wire = WireBytesSent();
    ServeTicks(10);
    EXPECT_EQ(WireBytesSent(), wire);

    Act(start, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(OnAir(20)) << "the stream stays off\n" << Log();
    EXPECT_NE(Net_Layer_Mode(), kNetModeClosed);
    EXPECT_TRUE(ServeUntil([&] { return Shown(true).empty(); }, 10000)) << Shown(true);
  }
}

}  // namespace
}  // namespace e2e_stream_controls_test
}  // namespace qmtest
