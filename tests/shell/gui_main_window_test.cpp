// The program's main window on a display: the view shows its ten menu titles and the status bar's
// text; a screenshot of the screen holds both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/av_panel_ids.h"
#include "capture/capture_graph.h"
#include "capture/capture_profile.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "resources/panel_dialogs.h"
#include "shell/capture_wiring.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "shell/status_bar.h"
#include "shell/settings_dialogs.h"
#include "shell/value_dialog.h"
#include "core/settings_store.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/gui_screen.h"

namespace shelltest {
namespace {

using qmtest::Picture;
using qmtest::PumpUntil;
using qmtest::LabelsThatDoNotFit;
using qmtest::PressKeyAt;
using qmtest::Screenshot;


// Clips the rectangle to the picture, so a part lying off the screen adds nothing and an empty
// rectangle gives 0. The right and bottom edges are exclusive, as in any RECT.
int DarkPixels(const Picture& pic, const RECT& r) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom && y < pic.height; ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < r.right && x < pic.width; ++x) n += pic.Dark(x, y);
  return n;
}

class GuiMainWindow : public ShellTest {
 protected:
  // Both macros return from this function at once, so without DISPLAY the view is not started here
  // and the test body is skipped.
  void BeforeStart() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView());
  }
  // The view stops last, so the base fixture's teardown runs while it is still up. gtest calls
  // TearDown after a skip too, so UiStopView is also reached when no display was found.
  void TearDown() override {
    ShellTest::TearDown();
    UiStopView();
  }
};

// Checks the drawing twice: first in the pane's own framebuffer, then in a screenshot, so a
// failure tells whether the text was not painted or did not reach the screen.
TEST_F(GuiMainWindow, ShowsTheTenPopupsAndTheStatusText) {
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 300, true);
  StatusBarSetText(gStatusWindow.load(), "RESTART REQUESTED");
  // PM_NOREMOVE only looks for a waiting WM_PAINT and leaves it queued for the pump to dispatch.
  // The wait ends when no paint is pending; only then is syncing with the view worthwhile.
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));

  std::vector<UiViewMenuTitle> titles;
  ASSERT_TRUE(UiViewMenuTitles(main_, &titles));
  const char* const expected[] = {"File", "Network", "Video", "Audio", "Decoder",
                                  "Service", "Devices", "Presets", "Metadata", "Help"};
  // An ASSERT, because the loop below and the later uses of titles[0] index the vector.
  ASSERT_EQ(titles.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(titles[i].label, expected[i]);

  // The status pane's text, drawn by its own painter, in the framebuffer and on the screen.
  HWND pane = StatusBarTextPane(gStatusWindow.load());
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(UiCopyFramebuffer(pane, &pixels, &w, &h));
  int text = 0;
  // Each pixel is three bytes, and it counts as dark when their sum is under 100: 30+30+30 = 90
  // counts, 40+40+40 = 120 does not. Testing i + 2 keeps a short tail from being read past the
  // end.
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) text += pixels[i] + pixels[i + 1] + pixels[i + 2] < 100;
  EXPECT_GT(text, 30);

  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(pane, &origin) || UiViewClientOrigin(main_, &origin));
  RECT paneRect;
  GetWindowRect(pane, &paneRect);
  RECT mainRect;
  GetWindowRect(main_, &mainRect);
  // The two window rectangles share one coordinate system, so their difference is the pane's
  // offset inside the main window, whatever that system's origin. With main left 20, pane left 24
  // and a view origin of 30, the pane starts at 30 + (24 - 20) = 34 on the screen.
  POINT mainOrigin;
  ASSERT_TRUE(UiViewClientOrigin(main_, &mainOrigin));
  // The pane on the screen: its place in the main window's client area from the view's origin.
  RECT screenPane{mainOrigin.x + (paneRect.left - mainRect.left), mainOrigin.y + (paneRect.top - mainRect.top),
                  mainOrigin.x + (paneRect.right - mainRect.left), mainOrigin.y + (paneRect.bottom - mainRect.top)};
  Picture pic;
  bool shown = false;
  // The screen may lag behind the view, so the screenshot is retaken up to 50 times. The pump's
  // condition is never true, which makes it a 100 ms pause that still handles messages.
  for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
    ASSERT_TRUE(Screenshot(&pic));
    shown = DarkPixels(pic, screenPane) > 30 && DarkPixels(pic, titles[0].rect) > 10;
    if (!shown) PumpUntil([] { return false; }, 100);
  }
  EXPECT_TRUE(shown);
  if (!shown && std::getenv("QM_GUI_DEBUG") != nullptr) {
    printf("pane on screen %d %d %d %d, title0 %d %d %d %d\n", screenPane.left, screenPane.top, screenPane.right,
           screenPane.bottom, titles[0].rect.left, titles[0].rect.top, titles[0].rect.right, titles[0].rect.bottom);
    std::system("import -window root /tmp/qm_shell_gui_debug.png");
  }
  // Uses the last screenshot the loop took; the loop itself waited for the first title only.
  for (const UiViewMenuTitle& t : titles) EXPECT_GT(DarkPixels(pic, t.rect), 10) << t.label;
}


// The menu bar follows the window's width: every title lies on it and can be opened.
TEST_F(GuiMainWindow, TheMenuBarSpansTheWindowAtEveryWidth) {
  ShowWindow(main_, SW_SHOW);
  // The order makes the window both grow (320 to 900) and shrink (900 to 640), so a bar that
  // follows in one direction only would fail.
  for (int width : {320, 900, 640}) {
    MoveWindow(main_, 20, 20, width, 300, true);
    ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
    ASSERT_TRUE(UiViewSync(5000));
    RECT window{}, bar{};
    ASSERT_TRUE(UiViewWindowRects(main_, &window, &bar));
    EXPECT_EQ(bar.right - bar.left, width) << width;
    EXPECT_EQ(bar.left, window.left) << width;
    EXPECT_EQ(window.right - window.left, width) << width;
    // At 320 only the bar's edges are checked; the titles are required to fit from 640 upwards.
    if (width < 640) continue;
    std::vector<UiViewMenuTitle> titles;
    ASSERT_TRUE(UiViewMenuTitles(main_, &titles));
    ASSERT_EQ(titles.size(), 10u);
    for (const UiViewMenuTitle& t : titles) EXPECT_LE(t.rect.right, bar.right) << t.label << " at width " << width;
  }
}

// The value dialogs show their labels whole, and Escape cancels them (the stored value stays) without
// touching the program.
struct DialogCase {
  // The title is also how the second thread finds the dialog, so it must match the window's
  // caption exactly. The stored text is compared with what the key holds after the cancel.
  const char* title;
  std::function<intptr_t()> open;
  const char* key;
  const char* stored;
};

TEST_F(GuiMainWindow, ValueDialogsShowTheirLabelsWholeAndEscapeCancelsThem) {
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 300, true);
  WriteSettingInt("MaxBitrate", 7000);
  WriteSettingInt("TargetBitrate", 1500);
  WriteSettingString("BufferSuze", "3.0");
  const DialogCase cases[] = {
      {"Set Maximum Aut-bandwidth Bitrate", [] { return ShowMaxBitrateDialog(); }, "MaxBitrate", "7000"},
      {"Change Target bitrate", [] { return ShowTargetBitrateDialog(); }, "TargetBitrate", "1500"},
      {"Change VBR buffer size", [] { return ShowVbrBufferDialog(); }, "BufferSuze", "3.0"},
  };
  for (const DialogCase& c : cases) {
    // Written by the second thread and read by both it and this one, hence atomic. The plain
    // clipped and measured are read here only after the join.
    std::atomic<bool> cancelled{false};
    std::vector<std::string> clipped;
    bool measured = false;
    // The open call does not return until its dialog closes, so Escape has to come from another
    // thread. It starts before the dialog exists; attempts that find no window sleep 20 ms and try
    // again.
    std::thread escaper([&] {
      for (int attempt = 0; attempt < 200 && !cancelled; ++attempt) {
        HWND dlg = FindWindow("#32770", c.title);
        POINT origin;
        if (dlg != nullptr && UiViewSync(1000) && UiViewClientOrigin(dlg, &origin)) {
          // Measured before Escape is pressed, since the labels are gone once the dialog closes.
          // After one success, later attempts do not measure again.
          if (!measured) measured = LabelsThatDoNotFit(dlg, &clipped);
          PressKeyAt(origin.x + 5, origin.y + 5, "Escape");
          // Gives the dialog up to 50 x 20 ms = 1 s to close; if it is still there, the next
          // attempt presses Escape again.
          for (int wait = 0; wait < 50 && IsWindow(dlg); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (!IsWindow(dlg)) cancelled = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
    const intptr_t result = c.open();
    escaper.join();
    EXPECT_TRUE(cancelled) << c.title;
    EXPECT_EQ(result, 0) << c.title;
    EXPECT_TRUE(measured) << c.title;
    EXPECT_TRUE(clipped.empty()) << c.title << ": " << ::testing::PrintToString(clipped);
    char stored[64];
    ReadSettingString(c.key, stored, "");
    EXPECT_STREQ(stored, c.stored) << c.title;
    EXPECT_TRUE(IsWindow(main_));
  }
  EXPECT_EQ(Drain(), -1);  // no quit was asked for
}

// True means only that xdotool ran successfully. The program handles the click later, so callers
// must pump messages until its effect appears.
bool Click(int x, int y) {
  const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// At namespace scope so that the captureless lambda given to modeButtonsWindow can reach it.
std::atomic<HWND> gModePanel{nullptr};

// A click on the status bar's OneClick pane, as the screen shows it, slides the mode-buttons panel out
// below the window and, with a second click, away again.
TEST_F(GuiMainWindow, AClickOnTheOneClickPaneSlidesTheModePanelOutAndBack) {
  RegisterPanelDialogs();
  // A dialog procedure that returns 0 for every message leaves them all to the default dialog
  // handling.
  gModePanel = CreateDialogParam(kModeButtonsDialog, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> intptr_t { return 0; }, 0);
  ASSERT_NE(gModePanel.load(), nullptr);
  ShowWindow(gModePanel.load(), SW_HIDE);  // as the panel hides itself when it starts
  gShellEntries.modeButtonsWindow = [] { return gModePanel.load(); };
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 300, true);
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  RECT pane;
  ASSERT_TRUE(GetWindowRect(gOneClickPane.load(), &pane));
  // The first click must show the panel and the second hide it. The pane's rectangle is read once,
  // as the main window is not moved in between.
  for (const bool shown : {true, false}) {
    ASSERT_TRUE(Click((pane.left + pane.right) / 2, (pane.top + pane.bottom) / 2));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(gModePanel.load()) == shown; }, 10000)) << shown;
  }
  // Shown, it sat directly below the window.
  ASSERT_TRUE(Click((pane.left + pane.right) / 2, (pane.top + pane.bottom) / 2));
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(gModePanel.load()); }, 10000));
  RECT panel, window;
  GetWindowRect(gModePanel.load(), &panel);
  GetWindowRect(main_, &window);
  EXPECT_EQ(panel.top, window.bottom);
  // Clearing the handle after the destroy makes the modeButtonsWindow hook return null instead of
  // a dead window.
  DestroyWindow(gModePanel.load());
  gModePanel = nullptr;
}

// The Service popup's first opening shows the capture state as it is when it opens: its items are
// grayed while capture runs and enabled once it stops, without an opening in between.
TEST_F(GuiMainWindow, TheServicePopupShowsTheCaptureStateOfItsFirstOpening) {
  constexpr UINT kSetTimeLimit = 41, kPreview = 15;
  // The graph must exist before the loop below sets its fields through gCaptureGraph.
  ASSERT_EQ(CreateCaptureGraph(), 1);
  gShellEntries.initCaptureMenu = &InitCaptureMenu;
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 300, true);
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  std::vector<UiViewMenuTitle> titles;
  ASSERT_TRUE(UiViewMenuTitles(main_, &titles));
  ASSERT_EQ(titles.size(), 10u);
  // Index 5 is Service, counting from 0 in the title order the first test checks.
  const RECT service = titles[5].rect;
  // Asks the view afresh on each call, so the flags are those of the menu as it is open now.
  auto shownFlags = [&](UINT id) {
    std::vector<std::pair<UINT, UINT>> states;
    UiViewMenuItemStates(main_, &states);
    for (const auto& [item, flags] : states)
      if (item == id) return flags;
    return kMenuNotFound;
  };
  for (const bool capturing : {true, false}) {
    SCOPED_TRACE(capturing ? "capturing" : "stopped");
    // The state is set before the click, and no opening comes between, so a menu filled in at an
    // earlier moment would show the wrong flags. The running state comes first, to be met by the
    // very first opening.
    gCaptureGraph->capturing = capturing ? 1 : 0;
    gCaptureGraph->wantPreview = capturing ? 1 : 0;
    ASSERT_TRUE(Click((service.left + service.right) / 2, (service.top + service.bottom) / 2));
    ASSERT_TRUE(PumpUntil([] { return UiViewMenuOpen(); }, 10000));
    EXPECT_EQ(shownFlags(kSetTimeLimit) & MF_GRAYED, capturing ? MF_GRAYED : 0u);
    EXPECT_EQ(shownFlags(kPreview) & MF_CHECKED, capturing ? MF_CHECKED : 0u);
    // Taken while the popup is still open, and only when QM_GUI_SHOTS names a directory.
    if (const char* shots = std::getenv("QM_GUI_SHOTS"))
      std::system(("import -window root " + std::string(shots) + "/service_" + (capturing ? "capturing" : "stopped") +
                   ".png")
                      .c_str());
    // The popup has to be closed before the next turn, whose click on the same title must open it
    // anew.
    ASSERT_TRUE(PressKeyAt((service.left + service.right) / 2, (service.top + service.bottom) / 2, "Escape"));
    ASSERT_TRUE(PumpUntil([] { return !UiViewMenuOpen(); }, 10000));
  }
  gCaptureGraph->capturing = 0;
  CloseCaptureGraph();
}

}  // namespace
}  // namespace shelltest
