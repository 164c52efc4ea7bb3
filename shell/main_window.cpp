// The main window's procedure: timer, commands, painting, close, layout of the status bar and of the
// two companion panels, the "OneClick" slide, and the resize to the picture.
#include "shell/main_window.h"

#include <algorithm>

#include "core/clock.h"
#include "core/video_geometry.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "shell/commands.h"
#include "shell/lcd_menu_links.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/shutdown.h"
#include "shell/status_bar.h"

namespace {

constexpr int kOneClickMaxX = 50;
constexpr int kOneClickMaxY = 16;
constexpr uint32_t kSlideMs = 300;

// Moves a window without resizing it.
void MoveTo(HWND hwnd, int x, int y) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  MoveWindow(hwnd, x, y, r.right - r.left, r.bottom - r.top, false);
}

// Docks the mode-buttons panel below the main window and the A/V controls to its right.
void DockCompanions(HWND main) {
  RECT w;
  if (!GetWindowRect(main, &w)) return;
  const int width = w.right - w.left;
  int panelWidth = 0;
  if (HWND buttons = ShellModeButtonsWindow()) {
    RECT p;
    GetWindowRect(buttons, &p);
    panelWidth = p.right - p.left;
    const int left = panelWidth <= width ? w.left + (width - panelWidth) / 2 : w.left;
    MoveTo(buttons, left, w.bottom);
  }
  if (HWND controls = ShellAVControlsWindow()) {
    RECT c;
    GetWindowRect(controls, &c);
    int left = w.right + 2;
    if (panelWidth != 0 && width < panelWidth && (w.bottom - w.top) < (c.bottom - c.top)) left = w.left + panelWidth + 2;
    MoveTo(controls, left, w.top + 5);
  }
}

void LayOut(HWND main) {
  RECT window, client;
  if (!GetWindowRect(main, &window) || !GetClientRect(main, &client)) return;
  // The view lays the menu bar's titles out on one row: a narrower window would leave the last ones
  // (Help among them) outside it, so the window keeps the bar's width.
  const int least = UiViewMenuBarWidth(main);
  if (window.right - window.left < least) {
    // Widened: the WM_SIZE this sends lays the window out.
    MoveWindow(main, window.left, window.top, least, window.bottom - window.top, true);
    return;
  }
  const int cx = GetSystemMetrics(SM_CXBORDER), cy = GetSystemMetrics(SM_CYBORDER);
  const int h = StatusBarHeight();
  if (HWND bar = gStatusWindow.load())
    MoveWindow(bar, -cx, client.bottom - (cy + h), client.right + 2 * cx, h + 2 * cy, true);
  DockCompanions(main);
}

// Slides the mode-buttons panel out below the window, or back. What the screen shows decides: the
// panel hides itself when it starts and with its own "^" button, so a flag alone would make the first
// click a second hide.
void SlideModeButtons(HWND main) {
  HWND buttons = ShellModeButtonsWindow();
  const bool shown = buttons != nullptr ? IsWindowVisible(buttons) : gModeButtonsShown.load() != 0;
  if (buttons != nullptr) {
    if (shown) {
      AnimateWindow(buttons, kSlideMs, AW_HIDE);
    } else {
      DockCompanions(main);
      AnimateWindow(buttons, kSlideMs, 0);
    }
  }
  gModeButtonsShown = shown ? 0 : 1;
}

}  // namespace

bool OneClickHit(int x, int y) {
  // The pane is as high as the status bar's two lines: a click anywhere in it counts.
  RECT pane{0, 0, 0, 0};
  if (HWND p = gOneClickPane.load()) GetClientRect(p, &pane);
  const int lowest = std::max(kOneClickMaxY, static_cast<int>(pane.bottom));
  return x >= 0 && x <= kOneClickMaxX && y >= 0 && y <= lowest;
}

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  gCommandWindow = hwnd;
  switch (msg) {
    case WM_TIMER:
      // The timer's work ends with the encoder: a tick served while the window is destroyed (the web
      // server's stop serves the window's messages while it waits) must neither restart the encoder
      // nor start the front panel and its web server again, which would wait for that stop.
      if (gEncoderClosed.load() == 0) MainWindowTimerTick(GetTimeMs());
      break;
    case WM_COMMAND:
      return OnCommand(hwnd, msg, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintPreview(hwnd, dc);
      EndPaint(hwnd, &ps);
      break;
    }
    case WM_CLOSE:
    case WM_ENDSESSION:
      KillTimer(hwnd, kMainTimerId);
      CloseEncoder();
      break;
    case WM_DESTROY:
      StopRecording();
      CloseEncoder();
      ShellLcdClose(1, 1);
      PostQuitMessage(0);
      break;
    case WM_SIZE:
    case WM_MOVE:
      if (msg == WM_SIZE) {
        LayOut(hwnd);
      } else {
        DockCompanions(hwnd);
      }
      break;
    case WM_MOUSEACTIVATE: {
      POINT pt;
      HWND pane = gOneClickPane.load();
      if (pane != nullptr && GetCursorPos(&pt) && ScreenToClient(pane, &pt) && OneClickHit(pt.x, pt.y))
        SlideModeButtons(hwnd);
      break;
    }
    case WM_INITMENU:
      ShellInitCaptureMenu(reinterpret_cast<HMENU>(wParam));
      break;
    case kGraphNotifyMessage:
      ShellCaptureGraphNotify();
      break;
    case kRestartEncoderMessage:
      // A restart asked from another thread runs here, beside the menu commands that rebuild the
      // capture graph; none once the encoder is closing.
      return gEncoderClosed.load() == 0 ? RestartVideoEncoder(static_cast<int>(wParam)) : 0;
    case kDeviceChangeMessage:
      ShellCaptureDeviceChange(wParam, lParam);
      break;
    case WM_INITMENUPOPUP:
      // The Network popup lists the capture devices too; they are read again after a device change.
      if (LOWORD(static_cast<uintptr_t>(lParam)) == 1) ShellAddDevicesToMenu();
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

void ResizeMainWindow(int width, int height) {
  (void)width;
  if (height < 480) height = 480;
  width = gSourceWidth.load() > 720 ? height * 16 / 9 : height * 4 / 3;
  while (width > 640 || height > 480) {
    width = (width * 7) >> 3;
    height = (height * 7) >> 3;
  }
  HWND main = gMainWindow.load();
  RECT window, client;
  if (main == nullptr || !GetWindowRect(main, &window) || !GetClientRect(main, &client)) return;
  const int depth = ++gResizeDepth;
  const int oldWidth = window.right - window.left, oldHeight = window.bottom - window.top;
  const int xExtra = oldWidth - client.right;
  const int yExtra = oldHeight - client.bottom + GetSystemMetrics(SM_CYBORDER) + StatusBarHeight();
  const int newWidth = width + xExtra, newHeight = height + yExtra;
  MoveWindow(main, 0, 0, newWidth, newHeight, true);
  // A first change of size may change the frame (a menu bar that wraps): size once more.
  if (depth == 1 && ((newWidth != oldWidth && width > GetSystemMetrics(SM_CXMIN)) || newHeight != oldHeight))
    ResizeMainWindow(width, height);
  if (depth == 1) {
    if (HWND target = gCommandWindow.load()) SendMessage(target, WM_SIZE, 0, 0);
  }
  --gResizeDepth;
}
