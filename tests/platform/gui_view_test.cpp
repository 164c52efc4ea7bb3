// The view under a real X server (the test command runs this program under xvfb-run): a main window
// with a menu bar, a status bar and a painted preview, and a modal dialog, checked on a screenshot and
// driven with real pointer clicks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "tests/support/gui_screen.h"

namespace gui_view_test {

namespace {

using qmtest::Picture;
using qmtest::PumpUntil;
using qmtest::Screenshot;

constexpr int kPopups = 10;
constexpr COLORREF kBars[8] = {RGB(191, 191, 191), RGB(191, 191, 0), RGB(0, 191, 191), RGB(0, 191, 0),
                               RGB(191, 0, 191),   RGB(191, 0, 0),   RGB(0, 0, 191),   RGB(0, 0, 0)};
const char* const kTitles[kPopups] = {"&File", "&Video", "&Audio", "&Network", "&FEC",
                                      "&Presets", "&Metadata", "&Options", "&Tools", "&Help"};

std::vector<WPARAM> gCommands;

LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    gCommands.push_back(LOWORD(wParam));
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT StatusProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &ps.rcPaint, white);
  DeleteObject(white);
  HFONT font = CreateFontByHeight(16);
  void* previous = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const char text[] = "Streaming 1500";
  ExtTextOut(dc, 4, 2, 0, nullptr, text, sizeof text - 1);
  SelectObject(dc, previous);
  DeleteObject(font);
  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT PreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  uint8_t bits[8 * 3] = {};  // one row of eight bars, 24 bytes (already a multiple of 4)
  for (int i = 0; i < 8; ++i) {
    bits[i * 3] = static_cast<uint8_t>(GetBValue(kBars[i]));
    bits[i * 3 + 1] = static_cast<uint8_t>(GetGValue(kBars[i]));
    bits[i * 3 + 2] = static_cast<uint8_t>(GetRValue(kBars[i]));
  }
  BITMAPINFO info;
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 1;
  StretchDIBits(dc, 0, 0, 320, 240, 0, 0, 8, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  EndPaint(hwnd, &ps);
  return 0;
}

HMENU BuildBar() {
  HMENU bar = CreatePopupMenu();
  for (int i = 0; i < kPopups; ++i) {
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, static_cast<uintptr_t>(100 * (i + 1) + 1), "First item");
    AppendMenu(popup, MF_STRING, static_cast<uintptr_t>(100 * (i + 1) + 2), "Second item");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(popup), kTitles[i]);
  }
  return bar;
}

// Serves this thread's messages until done() holds or the time runs out.
bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= 3 && std::abs(GetGValue(a) - GetGValue(b)) <= 3 &&
         std::abs(GetBValue(a) - GetBValue(b)) <= 3;
}

void Click(int x, int y) {
  const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

intptr_t OkDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wParam) == IDOK ? 1 : 0);
    return 1;
  }
  return 0;
}

class GuiView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView());
  }
  void TearDown() override { UiStopView(); }
};

TEST_F(GuiView, ShowsMenusStatusPreviewAndDialogAndTakesClicks) {
  RegisterMenuResource(1000, BuildBar);
  WNDCLASS main;
  main.lpfnWndProc = MainProc;
  main.lpszClassName = "GuiMain";
  main.menuResource = 1000;
  main.background = RGB(13, 13, 13);
  ASSERT_TRUE(RegisterClass(&main));
  WNDCLASS status;
  status.lpfnWndProc = StatusProc;
  status.lpszClassName = "GuiStatus";
  ASSERT_TRUE(RegisterClass(&status));
  WNDCLASS preview;
  preview.lpfnWndProc = PreviewProc;
  preview.lpszClassName = "GuiPreview";
  ASSERT_TRUE(RegisterClass(&preview));

  HWND wnd = CreateWindowEx(0, "GuiMain", "qmencoder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 640, 300, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(wnd, nullptr);
  HWND pre = CreateWindowEx(0, "GuiPreview", "", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, wnd,
                            reinterpret_cast<HMENU>(1), nullptr);
  HWND bar = CreateWindowEx(0, "GuiStatus", "", WS_CHILD | WS_VISIBLE, 0, 260, 640, 24, wnd,
                            reinterpret_cast<HMENU>(2), nullptr);
  ASSERT_NE(pre, nullptr);
  ASSERT_NE(bar, nullptr);
  // Paint everything, then let the view show it.
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(wnd, &origin));
  // The X server draws asynchronously: look until the picture is there (bounded).
  Picture pic;
  bool barsShown = false;
  for (int attempt = 0; attempt < 50 && !barsShown; ++attempt) {
    ASSERT_TRUE(Screenshot(&pic));
    barsShown = Near(pic.At(origin.x + 20, origin.y + 120), kBars[0]) &&
                Near(pic.At(origin.x + 300, origin.y + 120), kBars[7]);
    if (!barsShown) PumpUntil([] { return false; }, 100);
  }
  ASSERT_TRUE(barsShown);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(Near(pic.At(origin.x + 20 + 40 * i, origin.y + 120), kBars[i])) << "bar " << i;
  }
  int textPixels = 0;
  for (int y = origin.y + 260; y < origin.y + 284; ++y)
    for (int x = origin.x; x < origin.x + 200; ++x) textPixels += pic.At(x, y) == RGB(0, 0, 0);
  EXPECT_GT(textPixels, 100);

  // The view's menu titles are the model's, in order, each drawn with text.
  std::vector<UiViewMenuTitle> titles;
  ASSERT_TRUE(UiViewMenuTitles(wnd, &titles));
  ASSERT_EQ(titles.size(), static_cast<size_t>(kPopups));
  for (int i = 0; i < kPopups; ++i) {
    char label[32];
    GetMenuString(GetMenu(wnd), static_cast<UINT>(i), label, sizeof label, MF_BYPOSITION);
    std::string plain;
    for (const char* p = label; *p; ++p)
      if (*p != '&') plain.push_back(*p);
    EXPECT_EQ(titles[static_cast<size_t>(i)].label, plain);
    const RECT& r = titles[static_cast<size_t>(i)].rect;
    int dark = 0;
    for (int y = r.top; y < r.bottom && y < pic.height; ++y)
      for (int x = r.left; x < r.right && x < pic.width; ++x) {
        const COLORREF c = pic.At(x, y);
        dark += GetRValue(c) + GetGValue(c) + GetBValue(c) < 200;
      }
    EXPECT_GT(dark, 10) << plain;
  }

  // A click on a popup's title, then on its first item, gives WM_COMMAND with that item's id.
  const RECT& network = titles[3].rect;
  gCommands.clear();
  Click((network.left + network.right) / 2, (network.top + network.bottom) / 2);
  PumpUntil([] { return false; }, 300);  // the popup opens
  Click(network.left + 25, network.bottom + 12);
  ASSERT_TRUE(PumpUntil([] { return !gCommands.empty(); }, 10000));
  EXPECT_EQ(gCommands.front(), 401u);

  // A modal dialog: a click on its OK button ends it with 1.
  DialogTemplate t;
  t.id = 300;
  t.title = "Confirm";
  t.x = 200;
  t.y = 200;
  t.width = 220;
  t.height = 90;
  t.controls = {{kClassStatic, "Apply the change?", 10, 0, 10, 10, 200, 20},
                {kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 20, 50, 80, 28},
                {kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 120, 50, 80, 28}};
  RegisterDialogTemplate(t);
  std::atomic<bool> stop{false};
  // Clicks OK once the view shows the dialog; a click that came before the server mapped the window
  // is repeated.
  std::thread clicker([&] {
    for (int attempt = 0; attempt < 100 && !stop; ++attempt) {
      HWND dlg = FindWindow("#32770", "Confirm");
      RECT ok;
      if (dlg != nullptr && UiViewSync(1000) && UiViewControlRect(dlg, IDOK, &ok)) {
        Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
        for (int wait = 0; wait < 50 && IsWindow(dlg); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!IsWindow(dlg)) return;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  const intptr_t result = DialogBoxParam(300, wnd, OkDialogProc, 0);
  stop = true;
  clicker.join();
  EXPECT_EQ(result, 1);
  DestroyWindow(wnd);
}

std::atomic<int> gPresses{0};
LRESULT PressCountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEACTIVATE) ++gPresses;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// A click on the window that owns an open modal dialog leaves the dialog in front (the window takes no
// press while the dialog is open), so that the dialog's buttons are still there to be clicked.
TEST_F(GuiView, AClickOnTheOwnerOfAModalDialogLeavesTheDialogInFront) {
  WNDCLASS owner;
  owner.lpfnWndProc = PressCountingProc;
  owner.lpszClassName = "GuiOwner";
  owner.background = RGB(13, 13, 13);
  ASSERT_TRUE(RegisterClass(&owner));
  HWND wnd = CreateWindowEx(0, "GuiOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 640, 400, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(wnd, nullptr);
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(wnd, &origin));
  DialogTemplate t;
  t.id = 301;
  t.title = "Owned";
  t.x = 200;
  t.y = 200;
  t.width = 220;
  t.height = 90;
  t.controls = {{kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 20, 50, 80, 28},
                {kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 120, 50, 80, 28}};
  RegisterDialogTemplate(t);
  gPresses = 0;
  std::atomic<bool> ownerClicked{false};
  std::thread clicker([&] {
    HWND dlg = nullptr;
    RECT ok{};
    for (int attempt = 0; attempt < 100; ++attempt) {
      dlg = FindWindow("#32770", "Owned");
      if (dlg != nullptr && UiViewSync(1000) && UiViewControlRect(dlg, IDOK, &ok)) break;
      dlg = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (dlg == nullptr) return;
    // A press on the owner, away from the dialog; once the view has taken it, a press on OK.
    Click(origin.x + 20, origin.y + 20);
    for (int wait = 0; wait < 250 && gPresses.load() == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ownerClicked = gPresses.load() > 0;
    UiViewSync(1000);
    for (int attempt = 0; attempt < 5 && IsWindow(dlg); ++attempt) {
      Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
      for (int wait = 0; wait < 50 && IsWindow(dlg); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A dialog the clicks did not reach (buried under its owner) is cancelled, so that the test ends.
    if (IsWindow(dlg)) PostMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  const intptr_t result = DialogBoxParam(301, wnd, OkDialogProc, 0);
  clicker.join();
  EXPECT_TRUE(ownerClicked);
  EXPECT_EQ(result, 1);
  DestroyWindow(wnd);
}

}  // namespace

}  // namespace gui_view_test
