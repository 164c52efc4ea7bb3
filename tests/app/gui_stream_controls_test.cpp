// The program on a display while the operator stops and starts the stream: the A/V panel's STOP
// button, as the screen shows it, turns into START with the stream stopped and back into the very same
// STOP once the stream is on the wire again; the panel's bitrate shows 0 meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "core/command_ids.h"
#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "tests/app/program_fixture.h"
#include "tests/support/gui_screen.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "transport/net_layer.h"

namespace qmtest {
namespace gui_stream_controls_test {
namespace {

constexpr int kBackOnAirMs = kShortRuns ? 300000 : 120000;

// The screen's pixels inside r.
std::vector<uint8_t> Region(const Picture& pic, const RECT& r) {
  std::vector<uint8_t> out;
  for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom && y < pic.height; ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < r.right && x < pic.width; ++x) {
      const uint8_t* p = &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3];
      out.insert(out.end(), p, p + 3);
    }
  return out;
}

class StreamControlsOnDisplay : public ProgramTest {
 protected:
  void BeforeStart() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView());
    ASSERT_TRUE(rx_.Open("127.0.0.1", 0));
    ASSERT_TRUE(rx_.StartThread());
    WriteSettingInt("udp_port", rx_.Port());
  }
  void TearDown() override {
    ProgramTest::TearDown();
    UiStopView();
    rx_.StopThread();
  }
  bool OnAir() {
    const int64_t target = rx_.Stats().datagrams + 20;
    return ServeUntil([&] { return rx_.Stats().datagrams >= target; }, kBackOnAirMs);
  }
  // The button as the screen shows it, once the panel shows `text` on it and the view has caught up.
  std::vector<uint8_t> Button(const std::string& text) {
    HWND panel = gAVControlsWindow.load();
    EXPECT_TRUE(ServeUntil([&] { return GetDlgItemTextString(panel, kAvStopButton) == text; }, 30000))
        << GetDlgItemTextString(panel, kAvStopButton);
    // The panel's timer repaints its fields twice a second: a few of its ticks, then the view's state.
    EXPECT_TRUE(ServeUntil([] { return UiViewSync(100); }, 10000));
    RECT r{};
    EXPECT_TRUE(UiViewControlRect(panel, kAvStopButton, &r));
    Picture pic;
    EXPECT_TRUE(Screenshot(&pic));
    if (std::getenv("QM_GUI_DEBUG") != nullptr) std::system(("import -window root /tmp/qm_stream_" + text + ".png").c_str());
    return Region(pic, r);
  }

  ReferenceReceiver rx_;
};

TEST_F(StreamControlsOnDisplay, TheButtonShowsTheStreamStoppedAndThenTheSameStopAgain) {
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 300, true);
  HWND panel = gAVControlsWindow.load();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(OnAir()) << Log();
  const std::vector<uint8_t> streaming = Button("STOP");
  ASSERT_FALSE(streaming.empty());

  SendMessage(main_, WM_COMMAND, MAKEWPARAM(kCmdStopStream, 0), 0);
  ASSERT_TRUE(ServeUntil([] { return Net_Layer_Mode() == kNetModeClosed; }, 60000)) << Log();
  const std::vector<uint8_t> stopped = Button("START");
  EXPECT_NE(stopped, streaming);
  EXPECT_TRUE(ServeUntil([&] { return GetDlgItemInt(panel, kAvBitrate, nullptr, false) == 0; }, 10000));

  // The panel's own button starts it again.
  UiPressButton(panel, kAvStopButton);
  ASSERT_TRUE(OnAir()) << "the stream stays off\n" << Log();
  const std::vector<uint8_t> again = Button("STOP");
  EXPECT_EQ(again, streaming);
  EXPECT_TRUE(ServeUntil([&] { return GetDlgItemInt(panel, kAvBitrate, nullptr, false) > 0; }, 10000));
}

}  // namespace
}  // namespace gui_stream_controls_test
}  // namespace qmtest
