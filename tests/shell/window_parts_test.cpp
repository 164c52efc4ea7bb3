// The title, the version text, the About text, the error box, the status bar, the resize to the
// picture and the "OneClick" slide.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "core/capture_state.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_paint.h"
#include "shell/main_window.h"
#include "shell/status_bar.h"
#include "shell/system_error.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using WindowParts = ShellTest;

TEST(VersionText, TheBuildNumberHasTwoDigits) {
  char text[32];
  FormatVersionText(text, sizeof text, 3.159f, 7);
  EXPECT_STREQ(text, "3.159.07");
  FormatVersionText(text, sizeof text, 3.159f, 12);
  EXPECT_STREQ(text, "3.159.12");
}

TEST_F(WindowParts, TheTitleNamesSizeAndTransport) {
  const std::vector<std::string> one{"127.0.0.2"};
  platform::SetLocalIPv4AddressesForTest(&one);
  AmendEncoderConfig([](EncoderConfig& c) { c.Network = 0; });
  gMultiplexMode = 2;
  isHDTV = 0;
  SetResolution(9);
  char title[256];
  BuildWindowTitle(title, sizeof title);
  EXPECT_STREQ(title, "Quillmark Tessavane Encoder HDTV [unknown size D1] IP mode(single)");
  const std::vector<std::string> two{"127.0.0.2", "127.0.0.3"};
  platform::SetLocalIPv4AddressesForTest(&two);
  SetResolution(2);
  isHDTV = 1;
  BuildWindowTitle(title, sizeof title);
  EXPECT_STREQ(title, "Quillmark Tessavane Encoder HDTV [3/4  HDTV] IP mode(one interface disabled)");
  AmendEncoderConfig([](EncoderConfig& c) { c.Network = 2; });
  SetResolution(5);
  BuildWindowTitle(title, sizeof title);
  EXPECT_STREQ(title, "Quillmark Tessavane Encoder HDTV [QVGA] ASI mode");
  shell::UpdateWindowTitle();
  EXPECT_EQ(GetWindowTextString(main_), title);
  platform::SetLocalIPv4AddressesForTest(nullptr);
  AmendEncoderConfig([](EncoderConfig& c) { c.Network = 0; });
  isHDTV = 0;
}

TEST_F(WindowParts, TheAboutTextNamesVersionAndModel) {
  WriteSettingInt("FullDuplex", 1);
  char text[512];
  BuildAboutText(text, sizeof text);
  EXPECT_EQ(std::string(text), std::string("Version ") + GetVersionText() + " (autodetected CPU)\nQRX5-" +
                                   std::to_string(EncoderModel.load()) + " w/PHP\nFull-Duplex Mode");
}

TEST_F(WindowParts, TheErrorBoxReachesLogPanelAndBox) {
  static std::string shown;
  SetMessageBoxAnswerForTest([](const std::string& text, const std::string&, UINT type) {
    shown = text;
    EXPECT_EQ(gErrorBoxIdle.load(), 0);
    EXPECT_EQ(type, MB_ICONWARNING);
    return IDOK;
  });
  EXPECT_EQ(ShowSystemError("004,ERROR during capture, error code=%08x", 0x80004005u), 0);
  SetMessageBoxAnswerForTest(nullptr);
  EXPECT_EQ(shown, "004,ERROR during capture, error code=80004005");
  EXPECT_EQ(gErrorBoxIdle.load(), 1);
  EXPECT_EQ(CountLines("1:SYS ERROR"), 1);
  EXPECT_EQ(CountLines("2:004,ERROR during capture, error code=80004005"), 1);
  EXPECT_NE(Log().find("System error: 004,ERROR during capture"), std::string::npos);
}

TEST_F(WindowParts, ADialogThatCannotBeMadeCountsAsCancel) {
  EXPECT_EQ(ShowModalDialog(main_, 9999, [](HWND, UINT, WPARAM, LPARAM) -> intptr_t { return 0; }, 0), 0);
  EXPECT_NE(Log().find("Dialog 9999 could not be shown"), std::string::npos);
}

TEST_F(WindowParts, TheStatusBarCutsItsTextAndKeepsTheOneClickPaneRight) {
  HWND bar = gStatusWindow.load();
  HWND pane = StatusBarTextPane(bar);
  ASSERT_NE(pane, nullptr);
  StatusBarSetText(bar, std::string(300, 'x').c_str());
  EXPECT_EQ(GetWindowTextString(pane), std::string(kStatusTextLimit, 'x'));
  StatusBarSetText(bar, nullptr);
  EXPECT_EQ(GetWindowTextString(pane), "");
  // The bar's height holds two lines of the status font and half a line more.
  HFONT font = CreateFontByHeight(12);
  HDC dc = GetDC(main_);
  void* old = SelectObject(dc, font);
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(main_, dc);
  DeleteObject(font);
  ASSERT_GT(tm.tmHeight, 0);
  EXPECT_EQ(StatusBarHeight(), tm.tmHeight * 2 + tm.tmHeight / 2);
  for (int width : {320, 777}) {
    MoveWindow(main_, 0, 0, width, 300, true);
    RECT barRect, oneClick, text;
    GetWindowRect(bar, &barRect);
    GetWindowRect(gOneClickPane.load(), &oneClick);
    GetWindowRect(pane, &text);
    EXPECT_EQ(oneClick.right - oneClick.left, 50) << width;
    EXPECT_EQ(barRect.right - oneClick.right, 4) << width;
    EXPECT_EQ(text.right - text.left, (barRect.right - barRect.left) - 56) << width;
  }
  // A click anywhere in the OneClick pane slides the mode panel, the pane's second line too.
  RECT oneClickArea{};
  GetClientRect(gOneClickPane.load(), &oneClickArea);
  ASSERT_GT(oneClickArea.bottom, 16);
  EXPECT_TRUE(OneClickHit(50, 16));
  EXPECT_TRUE(OneClickHit(0, oneClickArea.bottom));
  EXPECT_FALSE(OneClickHit(51, 10));
  EXPECT_FALSE(OneClickHit(10, oneClickArea.bottom + 1));
}

// The status text breaks between words onto the pane's second line, so that the capture figures,
// the last ones too, are shown in a window of the HD preview's width; a word wider than a line is cut
// where it overflows, and what the two lines cannot hold is left on the second.
TEST_F(WindowParts, TheStatusTextBreaksBetweenWordsOntoTwoLines) {
  HFONT font = CreateFontByHeight(12);
  HDC dc = GetDC(main_);
  void* old = SelectObject(dc, font);
  auto width = [dc](const std::string& t) {
    SIZE size{};
    GetTextExtentPoint32(dc, t.c_str(), static_cast<int>(t.size()), &size);
    return static_cast<int>(size.cx);
  };
  const std::string figures =
      "Streaming only Cap SYNC=0 [s= 7.2(0.02) v=7.2 a=7.4 dif=-0.17 ] Enc[v=7.1 a=7.2 dif=-0.06 frm=41], "
      "HQ=1.9% CPU=0,MINQ=0 Efps:29.97,AB=    0,AC=    0";
  const int line = 520 - 56 - 2 - 5;  // the text pane of a 520-pixel window, less its insets
  const std::vector<std::string> lines = StatusTextLines(dc, figures, line, kStatusLines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0] + " " + lines[1], figures);  // broken at a blank, nothing lost
  EXPECT_LE(width(lines[0]), line);
  EXPECT_LE(width(lines[1]), line) << lines[1];  // the last figure ("AC=") fits too
  EXPECT_EQ(lines[1].back(), '0');

  EXPECT_EQ(StatusTextLines(dc, "short text", line, 2), std::vector<std::string>{"short text"});
  EXPECT_TRUE(StatusTextLines(dc, "", line, 2).empty());
  const std::string word(200, 'W');
  const std::vector<std::string> cut = StatusTextLines(dc, word, 100, 2);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_LE(width(cut[0]), 100);
  EXPECT_GT(width(cut[0] + "W"), 100);
  EXPECT_EQ(cut[0] + cut[1], word);
  SelectObject(dc, old);
  ReleaseDC(main_, dc);
  DeleteObject(font);
}

// The OneClick pane's label is drawn whole in the status font, clear of the pane's edge, and a long
// status text stops at its own pane's frame: the two panes' sunken frames keep them apart.
TEST_F(WindowParts, TheOneClickLabelIsWholeAndTheStatusTextStopsAtItsFrame) {
  HWND bar = gStatusWindow.load();
  HWND text = StatusBarTextPane(bar);
  HWND oneClick = gOneClickPane.load();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(oneClick, nullptr);
  MoveWindow(main_, 0, 0, 400, 300, true);
  StatusBarSetText(bar, std::string(kStatusTextLimit, 'W').c_str());
  Drain();  // painted
  constexpr int kShadow = 16, kHighlight = 20;  // system colours of the button edges
  auto darkColumns = [](HWND pane, int* first, int* last, int* w, int* h) {
    std::vector<uint8_t> px;
    UiCopyFramebuffer(pane, &px, w, h);
    *first = *w;
    *last = -1;
    for (int y = 1; y + 1 < *h; ++y)
      for (int x = 1; x + 1 < *w; ++x) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * *w + x) * 3];
        if (p[0] + p[1] + p[2] < 200) *first = std::min(*first, x), *last = std::max(*last, x);
      }
    return px;
  };
  int first = 0, last = 0, w = 0, h = 0;
  std::vector<uint8_t> px = darkColumns(oneClick, &first, &last, &w, &h);
  EXPECT_EQ(w, 50);
  EXPECT_GE(first, 3);         // the text starts at its inset
  EXPECT_LT(last, w - 2);      // and ends before the clip at the frame: "OneClick" is not cut
  EXPECT_GT(last - first, 30);  // all eight letters
  auto colourAt = [](const std::vector<uint8_t>& p, int width, int x, int y) {
    const uint8_t* c = &p[(static_cast<size_t>(y) * width + x) * 3];
    return RGB(c[2], c[1], c[0]);
  };
  EXPECT_EQ(colourAt(px, w, 0, h / 2), GetSysColor(kShadow));  // the OneClick pane's left edge
  px = darkColumns(text, &first, &last, &w, &h);
  EXPECT_GE(last, w - 4);  // the long text fills its pane to the frame
  EXPECT_EQ(colourAt(px, w, w - 1, h / 2), GetSysColor(kHighlight));  // where the frame ends it
}

TEST_F(WindowParts, AStatusTextFromAnotherThreadDoesNotWaitForTheWindowThread) {
  // This thread (the bar's) serves no messages while the other one sets the text.
  std::atomic<bool> done{false};
  std::thread other([&] {
    StatusBarSetText(gStatusWindow.load(), "RESTART REQUESTED");
    shell::UpdateWindowTitle();
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load());
  other.join();
  EXPECT_EQ(GetWindowTextString(StatusBarTextPane(gStatusWindow.load())), "RESTART REQUESTED");
}

TEST_F(WindowParts, TheWindowTakesThePreviewSizeOfAWideSource) {
  gSourceWidth = 1920;
  ResizeMainWindow(0, 300);
  RECT client;
  GetClientRect(main_, &client);
  EXPECT_EQ(client.right, 570);
  EXPECT_EQ(client.bottom - GetSystemMetrics(SM_CYBORDER) - StatusBarHeight(), 321);
  RECT window;
  GetWindowRect(main_, &window);
  EXPECT_EQ(window.left, 0);
  EXPECT_EQ(window.top, 0);
  gSourceWidth = 720;
  ResizeMainWindow(0, 0);
  GetClientRect(main_, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(gResizeDepth.load(), 0);
}

TEST_F(WindowParts, AClickInTheOneClickPaneSlidesThePanel) {
  HWND pane = gOneClickPane.load();
  ASSERT_NE(pane, nullptr);
  POINT origin{0, 0};
  ClientToScreen(pane, &origin);
  gModeButtonsShown = 1;
  UiSetCursorPos(origin.x + 51, origin.y + 10);
  SendMessage(main_, WM_MOUSEACTIVATE, 0, 0);
  EXPECT_EQ(gModeButtonsShown.load(), 1);
  UiSetCursorPos(origin.x + 50, origin.y + 16);
  SendMessage(main_, WM_MOUSEACTIVATE, 0, 0);
  EXPECT_EQ(gModeButtonsShown.load(), 0);
  SendMessage(main_, WM_MOUSEACTIVATE, 0, 0);
  EXPECT_EQ(gModeButtonsShown.load(), 1);
}

}  // namespace
}  // namespace shelltest
