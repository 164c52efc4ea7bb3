// The three panels started beside the program's main window on a display: the A/V control panel
// docks at the main window's right edge with its HD labels, and the view shows it there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "capture/mode_panels.h"
#include "capture/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "resources/panel_dialogs.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/gui_screen.h"

namespace shelltest {
namespace gui_av_panel_test {
namespace {

using qmtest::LabelsThatDoNotFit;
using qmtest::PumpUntil;

class GuiAVPanel : public ShellTest {
 protected:
  // Without a display the test is skipped before the view is started. The two entries read the
  // panel handles at the time they are called, so they give null until a panel exists and follow
  // it afterwards.
  void BeforeStart() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView());
    RegisterPanelDialogs();
    gShellEntries.avControlsWindow = [] { return gAVControlsWindow.load(); };
    gShellEntries.modeButtonsWindow = [] { return gModeButtonsWindow.load(); };
  }
  // Panels still open get their command 1 first, while the shell and the view are running; the
  // view stops last.
  void TearDown() override {
    for (HWND w : {gAVControlsWindow.load(), gModeButtonsWindow.load(), gABNWindow.load()})
      if (w != nullptr) SendMessage(w, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    ResetAVControlsForTest();
    ResetModePanelsForTest();
    ShellTest::TearDown();
    UiStopView();
  }
};

TEST_F(GuiAVPanel, ShowsBesideTheMainWindowWithTheHDLabels) {
  ShowWindow(main_, SW_SHOW);
  StartAVControls(nullptr);
  HWND av = gAVControlsWindow.load();
  ASSERT_NE(av, nullptr);
  // Moved after the panel has started, so the panel must follow. The right edge comes to 20 + 640
  // = 660, which puts the panel at left 662 and top 25.
  MoveWindow(main_, 20, 20, 640, 300, true);
  RECT m{}, p{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Read afresh on each poll, and kept outside the lambda so that a timeout can print the
        // last positions.
        GetWindowRect(main_, &m);
        GetWindowRect(av, &p);
        return p.left == m.right + 2 && p.top == m.top + 5;
      },
      5000))
      << "panel at " << p.left << "," << p.top << ", main right " << m.right << " top " << m.top;
  EXPECT_TRUE(IsWindowVisible(av));
  EXPECT_EQ(GetDlgItemTextString(av, kAvVideoInputSdi), "HD/SD-SDI");
  EXPECT_EQ(GetDlgItemTextString(av, kAvVideoInputComposite), "Comp");
  EXPECT_EQ(GetDlgItemTextString(av, kAvVideoInputHdmi), "HDMI");
  EXPECT_EQ(GetDlgItemTextString(av, kAvVideoInputDv), "HDV");
  EXPECT_EQ(GetDlgItemTextString(av, kAvStandard5994), "59.94");
  ASSERT_TRUE(UiViewSync(5000));
  POINT origin;
  EXPECT_TRUE(UiViewClientOrigin(av, &origin));  // the view shows the panel
  if (std::getenv("QM_GUI_DEBUG") != nullptr) {
    // The condition is never true, so this just pumps messages for 300 ms to let the screen settle
    // before the picture is taken.
    PumpUntil([] { return false; }, 300);
    std::system("import -window root /tmp/qm_av_panel_gui.png");
  }
}


// The panel's labels show whole in the view's font and the Info lines (two for each address pair)
// lie one under the other.
TEST_F(GuiAVPanel, InfoLinesDoNotOverlapAndEveryLabelFits) {
  ShowWindow(main_, SW_SHOW);
  StartAVControls(nullptr);
  HWND av = gAVControlsWindow.load();
  ASSERT_NE(av, nullptr);
  // One text for each Info id in order, indexed by id - kAvInfoFirst, so a new Info line needs an
  // entry here. The values are long ones, and the address entries hold two lines, to put the
  // layout under strain.
  const char* const info[] = {"1920x1080, 29.97 fps", "AAC-LB, 44 kHz, 5.1 Ch", "192.168.100.200\n10.200.200.201",
                              "239.255.100.200\n10.200.200.202", "12.00 Mbps", "10.0 seconds", "65535", "1960",
                              "R-S 33% 64/32"};
  for (int id = kAvInfoFirst; id <= kAvInfoLast; ++id) SetDlgItemText(av, id, info[id - kAvInfoFirst]);
  ASSERT_TRUE(PumpUntil([&] { return UiViewSync(100) && IsWindowVisible(av); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  std::vector<std::string> clipped;
  // The return value tells whether the labels could be measured; the ones that are too long come
  // back in the list, which the failure message prints.
  ASSERT_TRUE(LabelsThatDoNotFit(av, &clipped));
  EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
  for (int a = kAvInfoFirst; a <= kAvInfoLast; ++a) {
    RECT ra;
    ASSERT_TRUE(UiViewControlRect(av, a, &ra));
    // Starting at a + 1 compares each pair once and leaves out a line against itself.
    for (int b = a + 1; b <= kAvInfoLast; ++b) {
      RECT rb;
      ASSERT_TRUE(UiViewControlRect(av, b, &rb));
      // Edges that merely touch do not count: a line ending at 40 and one starting at 40 fail the
      // strict comparison.
      const bool intersect = ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom;
      EXPECT_FALSE(intersect) << a << " and " << b;
    }
  }
}

}  // namespace
}  // namespace gui_av_panel_test
}  // namespace shelltest
