// The view's own loops under a real X server (the test command runs this program under xvfb-run): a
// popup shows the menu as its window makes it when it opens, and a key in the first opening acts on
// that; painted windows keep moving while a popup is held open; a message box or a chooser left open
// ends when its thread is told to quit (the program's SIGINT or SIGTERM).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "tests/support/gui_screen.h"

namespace {

using qmtest::Picture;
using qmtest::PumpUntil;
using qmtest::Screenshot;

constexpr UINT kFirst = 501, kSecond = 502, kThird = 503;
constexpr int kMenuId = 1500;

std::atomic<int> gOpenings{0};
std::atomic<bool> gLive{false};  // the state the window shows in its menu when the popup opens
std::vector<UINT> gCommands;
std::atomic<COLORREF> gPreviewColour{RGB(0, 0, 255)};
std::atomic<int> gPresses{0};  // presses the view told the window of (WM_MOUSEACTIVATE)

HMENU BuildMenu() {
  HMENU bar = CreatePopupMenu();
  HMENU run = CreatePopupMenu();
  // As built, the first item is grayed and the second unchecked: only the window's WM_INITMENUPOPUP
  // makes them what the state says.
  AppendMenu(run, MF_STRING | MF_GRAYED, kFirst, "First");
  AppendMenu(run, MF_STRING, kSecond, "Second");
  AppendMenu(run, MF_STRING, kThird, "Third");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(run), "&Run");
  return bar;
}

LRESULT LoopWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITMENUPOPUP: {
      auto popup = reinterpret_cast<HMENU>(wParam);
      EnableMenuItem(popup, kFirst, gLive ? MF_ENABLED : MF_GRAYED);
      CheckMenuItem(popup, kSecond, gLive ? MF_CHECKED : MF_UNCHECKED);
      ++gOpenings;
      return 0;
    }
    case WM_COMMAND:
      gCommands.push_back(LOWORD(wParam));
      return 0;
    case WM_MOUSEACTIVATE:
      ++gPresses;
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);  // the program's close: its thread is told to quit
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

LRESULT PreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  HBRUSH brush = CreateSolidBrush(gPreviewColour.load());
  FillRect(dc, &ps.rcPaint, brush);
  DeleteObject(brush);
  EndPaint(hwnd, &ps);
  return 0;
}

bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= 3 && std::abs(GetGValue(a) - GetGValue(b)) <= 3 &&
         std::abs(GetBValue(a) - GetBValue(b)) <= 3;
}

bool Xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Whether a window of that name is shown on the screen.
bool ShownOnScreen(const std::string& name) { return Xdotool("search --onlyvisible --name '^" + name + "$'"); }

bool AllPainted() { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }

class GuiViewLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView()) << UiViewStartFailure();
    static bool registered = false;
    if (!registered) {
      RegisterMenuResource(kMenuId, &BuildMenu);
      WNDCLASS wc;
      wc.lpfnWndProc = &LoopWindowProc;
      wc.lpszClassName = "GuiLoopMain";
      wc.menuResource = kMenuId;
      ASSERT_TRUE(RegisterClass(&wc));
      WNDCLASS preview;
      preview.lpfnWndProc = &PreviewProc;
      preview.lpszClassName = "GuiLoopPreview";
      ASSERT_TRUE(RegisterClass(&preview));
      registered = true;
    }
    gOpenings = 0;
    gCommands.clear();
    window_ = CreateWindowEx(0, "GuiLoopMain", "loops", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 400, 260, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    preview_ = CreateWindowEx(0, "GuiLoopPreview", "", WS_CHILD | WS_VISIBLE, 100, 60, 200, 120, window_,
                              reinterpret_cast<HMENU>(1), nullptr);
    ASSERT_NE(preview_, nullptr);
    ASSERT_TRUE(PumpUntil(&AllPainted, 5000));
    ASSERT_TRUE(UiViewSync(5000));
    std::vector<UiViewMenuTitle> titles;
    ASSERT_TRUE(UiViewMenuTitles(window_, &titles));
    ASSERT_EQ(titles.size(), 1u);
    title_ = titles[0].rect;
  }
  void TearDown() override {
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    UiStopView();
  }
  // Opens the popup with a click on its title; true once the view runs the popup.
  bool OpenPopup() {
    const int x = (title_.left + title_.right) / 2, y = (title_.top + title_.bottom) / 2;
    if (!Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1")) return false;
    // The window's thread answers the view's WM_INITMENUPOPUP while it waits here.
    return PumpUntil([] { return UiViewMenuOpen(); }, 10000);
  }

  HWND window_ = nullptr;
  HWND preview_ = nullptr;
  RECT title_{};
};

UINT ShownFlags(HWND window, UINT id) {
  std::vector<std::pair<UINT, UINT>> states;
  if (!UiViewMenuItemStates(window, &states)) return kMenuNotFound;
  for (const auto& [item, flags] : states)
    if (item == id) return flags;
  return kMenuNotFound;
}

// The popup's first opening shows the state the window gave its menu when it opened (not the one it
// had before), and Down then Return picks the first item the window enabled then.
TEST_F(GuiViewLoops, TheFirstOpeningOfAPopupShowsTheCurrentStateAndActsOnIt) {
  gLive = true;  // changed since the menu was built
  ASSERT_TRUE(OpenPopup());
  EXPECT_EQ(gOpenings.load(), 1);
  EXPECT_EQ(ShownFlags(window_, kFirst) & MF_GRAYED, 0u);
  EXPECT_EQ(ShownFlags(window_, kSecond) & MF_CHECKED, MF_CHECKED);
  if (const char* shots = std::getenv("QM_GUI_SHOTS"))
    std::system(("import -window root " + std::string(shots) + "/first_opening.png").c_str());
  ASSERT_TRUE(Xdotool("key Down Return"));
  ASSERT_TRUE(PumpUntil([] { return !gCommands.empty(); }, 10000));
  EXPECT_EQ(gCommands.front(), kFirst);

  // The state changes back: the next opening shows it grayed and unchecked, and Down skips to Second.
  gLive = false;
  gCommands.clear();
  ASSERT_TRUE(PumpUntil([] { return !UiViewMenuOpen(); }, 5000));
  ASSERT_TRUE(OpenPopup());
  EXPECT_EQ(ShownFlags(window_, kFirst) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(ShownFlags(window_, kSecond) & MF_CHECKED, 0u);
  ASSERT_TRUE(Xdotool("key Down Return"));
  ASSERT_TRUE(PumpUntil([] { return !gCommands.empty(); }, 10000));
  EXPECT_EQ(gCommands.front(), kSecond);
}

// While a popup is held open the painted windows still show what their windows paint.
TEST_F(GuiViewLoops, APaintedWindowKeepsMovingWhileAPopupIsOpen) {
  ASSERT_TRUE(OpenPopup());
  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(window_, &origin));
  const int x = origin.x + 100 + 150, y = origin.y + 60 + 90;  // inside the preview, clear of the popup
  for (COLORREF colour : {RGB(200, 0, 0), RGB(0, 200, 0), RGB(200, 200, 0)}) {
    gPreviewColour = colour;
    InvalidateRect(preview_, nullptr, false);
    ASSERT_TRUE(PumpUntil(&AllPainted, 5000));
    bool shown = false;
    for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
      Picture pic;
      ASSERT_TRUE(Screenshot(&pic));
      shown = Near(pic.At(x, y), colour);
      if (!shown) PumpUntil([] { return false; }, 50);
    }
    EXPECT_TRUE(shown) << std::hex << colour;
    EXPECT_TRUE(UiViewMenuOpen());
  }
  ASSERT_TRUE(Xdotool("key Escape"));
  EXPECT_TRUE(PumpUntil([] { return !UiViewMenuOpen(); }, 5000));
}

// The owner of an open modal dialog is disabled: what it painted stays on the screen (it is not wiped
// and left for a repaint that may never come), and a click on its menu bar opens no popup; enabled
// again, the same click opens it.
TEST_F(GuiViewLoops, ADisabledOwnerKeepsItsPictureAndOpensNoPopup) {
  gPreviewColour = RGB(0, 200, 0);
  InvalidateRect(preview_, nullptr, false);
  ASSERT_TRUE(PumpUntil(&AllPainted, 5000));
  EnableWindow(window_, false);  // as a modal dialog does to its owner
  EXPECT_TRUE(AllPainted()) << "disabling a window asks for a repaint";
  gPreviewColour = RGB(200, 0, 0);  // a repaint now would show red
  ASSERT_TRUE(UiViewSync(5000));
  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(window_, &origin));
  bool kept = false;
  for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
    Picture pic;
    ASSERT_TRUE(Screenshot(&pic));
    kept = Near(pic.At(origin.x + 200, origin.y + 120), RGB(0, 200, 0));
    if (!kept) PumpUntil([] { return false; }, 50);
  }
  EXPECT_TRUE(kept);

  // A click on the title, then one in the window: the view handles them in order, so once the window
  // has heard of both presses the title's click is done with (a popup would be open, holding the view).
  gPresses = 0;
  const int x = (title_.left + title_.right) / 2, y = (title_.top + title_.bottom) / 2;
  ASSERT_TRUE(Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
  ASSERT_TRUE(Xdotool("mousemove " + std::to_string(origin.x + 30) + " " + std::to_string(origin.y + 200) + " click 1"));
  ASSERT_TRUE(PumpUntil([] { return gPresses.load() >= 2; }, 10000));
  EXPECT_EQ(gOpenings.load(), 0);
  EXPECT_FALSE(UiViewMenuOpen());
  EnableWindow(window_, true);
  ASSERT_TRUE(OpenPopup());
  EXPECT_EQ(gOpenings.load(), 1);
  ASSERT_TRUE(Xdotool("key Escape"));
  EXPECT_TRUE(PumpUntil([] { return !UiViewMenuOpen(); }, 5000));
}

// A box or chooser the view shows ends, with the answer of a withdrawn question, once its thread is
// told to quit: an open box never keeps the program from ending.
struct OpenQuestion {
  const char* name;
  const char* windowName;  // as the screen shows it
  std::function<int()> ask;
  int withdrawn;
};

TEST_F(GuiViewLoops, AnOpenBoxOrChooserEndsWhenItsThreadIsToldToQuit) {
  const OpenQuestion questions[] = {
      {"yes/no box", "Apply it",
       [] { return MessageBox(nullptr, "Remove the address?", "Apply it", MB_YESNO); }, IDNO},
      {"OK box", "Notice", [] { return MessageBox(nullptr, "Something happened.", "Notice", MB_OK); }, IDOK},
      {"save chooser", "Start recording to file",
       [] {
         std::string path;
         return GetSaveFileName(nullptr, "Start recording to file", "zprm6", &path);
       },
       0},
      {"audio format chooser", "Audio format",
       [] {
         UiAudioFormat format;
         return ChooseAudioFormat(nullptr, &format);
       },
       0},
  };
  for (const OpenQuestion& q : questions) {
    SCOPED_TRACE(q.name);
    std::atomic<bool> answered{false};
    std::atomic<bool> wasShown{false};
    std::chrono::steady_clock::time_point closed{};
    HWND window = window_;
    // Once the box is on the screen the program is closed (its window's WM_CLOSE quits its thread).
    std::thread closer([&] {
      for (int attempt = 0; attempt < 300 && !answered && !wasShown; ++attempt) {
        if (ShownOnScreen(q.windowName)) wasShown = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      closed = std::chrono::steady_clock::now();
      PostMessage(window, WM_CLOSE, 0, 0);
    });
    const int answer = q.ask();
    const auto returned = std::chrono::steady_clock::now();
    answered = true;
    closer.join();
    const auto took = returned - closed;
    EXPECT_TRUE(wasShown);
    EXPECT_EQ(answer, q.withdrawn);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
    // The quit is left for the loop that owns it, and the box is gone from the screen.
    MSG msg;
    EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_TRUE(PumpUntil([&] { return !ShownOnScreen(q.windowName); }, 5000));
  }
}

// The audio format chooser shows the pin's current format; Escape (or the close box) changes nothing,
// Enter takes what is shown. It handed back 32000 Hz mono on Escape and showed 44100 Hz while 48000 Hz
// was in use.
TEST_F(GuiViewLoops, TheAudioFormatChooserStartsOnTheCurrentFormatAndEscapeChangesNothing) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is needed";
  struct Case {
    const char* key;
    int answer;
  };
  for (const Case c : {Case{"Return", 1}, Case{"Escape", 0}}) {
    SCOPED_TRACE(c.key);
    UiAudioFormat format;
    format.samplesPerSec = 48000;
    format.channels = 2;
    std::atomic<bool> returned{false};
    std::thread person([&] {
      // Once the chooser is on the screen: the pointer over it (the keyboard follows the pointer), then
      // the key; again while the chooser (or a second question of it) is still up, so that a wrong
      // chooser ends the test too.
      // (Return answers only a chooser that was shown: its case proves the key reached it.)
      const std::string cmd = std::string("timeout 10 xdotool search --sync --onlyvisible --name '^Audio format$' "
                                          "mousemove --window %1 20 20 key ") + c.key + " >/dev/null 2>&1";
      for (int attempt = 0; attempt < 20 && !returned.load(); ++attempt) {
        const int rc = std::system(cmd.c_str());  // a chooser already gone is not found
        (void)rc;
        for (int wait = 0; wait < 25 && !returned.load(); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const int answer = ChooseAudioFormat(nullptr, &format);
    returned = true;
    person.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(format.samplesPerSec, 48000);
    EXPECT_EQ(format.channels, 2);
  }
}

}  // namespace
