#include "shell/status_bar.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"

std::atomic<HWND> gOneClickPane{nullptr};

namespace {

std::mutex gObjectsMutex;
HFONT gStatusFont = nullptr;
HBRUSH gStatusShadowBrush = nullptr;
HBRUSH gStatusHighlightBrush = nullptr;
std::atomic<int> gStatusBarHeight{0};

constexpr int kStatusFontHeight = 12;
// System colour indexes of the button edges.
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int kOneClickWidth = 50;

}  // namespace

TEXTMETRIC MeasureFont(HFONT font) {
  // The screen's context, or the main window's where the window layer has no screen context.
  HWND owner = nullptr;
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) dc = GetDC(owner = gMainWindow.load());
  TEXTMETRIC tm;
  if (dc == nullptr) return tm;
  void* old = SelectObject(dc, font);
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(owner, dc);
  return tm;
}

namespace {

void CreateStatusBarObjects() {
  std::lock_guard<std::mutex> lock(gObjectsMutex);
  gStatusHighlightBrush = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
  gStatusShadowBrush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  gStatusFont = CreateFontByHeight(kStatusFontHeight);
  if (gStatusFont == nullptr) gStatusFont = GetStockFont();
  gStatusBarHeight = MeasureFont(gStatusFont).tmHeight * 3 / 2;
}

void DeleteStatusBarObjects() {
  std::lock_guard<std::mutex> lock(gObjectsMutex);
  DeleteObject(gStatusHighlightBrush);
  DeleteObject(gStatusShadowBrush);
  if (gStatusFont != GetStockFont()) DeleteObject(gStatusFont);
  gStatusHighlightBrush = gStatusShadowBrush = nullptr;
  gStatusFont = nullptr;
}

void PaintStatusText(HWND pane, HDC dc) {
  RECT r;
  GetClientRect(pane, &r);
  char text[kStatusTextLimit + 1];
  GetWindowText(pane, text, sizeof text);
  std::lock_guard<std::mutex> lock(gObjectsMutex);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  void* oldFont = gStatusFont != nullptr ? SelectObject(dc, gStatusFont) : nullptr;
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  ExtTextOut(dc, 4, 1, ETO_OPAQUE | ETO_CLIPPED, &inner, text, static_cast<int>(strlen(text)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  void* oldBrush = SelectObject(dc, gStatusShadowBrush);
  PatBlt(dc, r.left, r.top, 1, h, PATCOPY);
  PatBlt(dc, r.left, r.top, w, 1, PATCOPY);
  SelectObject(dc, gStatusHighlightBrush);
  PatBlt(dc, r.right - 1, r.top + 1, 1, h - 1, PATCOPY);
  PatBlt(dc, r.left + 1, r.bottom - 1, w - 1, 1, PATCOPY);
  SelectObject(dc, oldBrush);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

LRESULT StatusTextWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      DefWindowProc(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, false);
      UpdateWindow(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintStatusText(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void PlacePanes(HWND bar) {
  RECT r;
  GetClientRect(bar, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (HWND pane = GetDlgItem(bar, 1)) MoveWindow(pane, 2, 1, w - 56, h - 2, true);
  if (HWND pane = GetDlgItem(bar, 2)) MoveWindow(pane, w - 54, 1, kOneClickWidth, h - 2, true);
}

LRESULT StatusBarWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  constexpr uint32_t kPaneStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (msg) {
    case WM_CREATE: {
      HWND text = CreateWindowEx(0, kStatusTextClass, "", kPaneStyle, 0, 0, 0, 0, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(1)), nullptr);
      if (text == nullptr) return -1;
      gOneClickPane = CreateWindowEx(0, kStatusTextClass, "OneClick", kPaneStyle, 0, 0, 0, 0, hwnd,
                                     reinterpret_cast<HMENU>(static_cast<uintptr_t>(2)), nullptr);
      break;
    }
    case WM_SIZE:
      PlacePanes(hwnd);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SYSCOLORCHANGE:
      DeleteStatusBarObjects();
      CreateStatusBarObjects();
      break;
    case WM_DESTROY:
      DeleteStatusBarObjects();
      gOneClickPane = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int RegisterStatusBarClasses(int, int previousInstance) {
  CreateStatusBarObjects();
  if (previousInstance != 0) return 1;
  WNDCLASS wc;
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.background = GetSysColor(COLOR_BTNFACE);
  wc.lpfnWndProc = &StatusBarWndProc;
  wc.lpszClassName = kStatusBarClass;
  // A class left from an earlier start-up in the same process is taken over.
  UnregisterClass(kStatusBarClass);
  if (!RegisterClass(&wc)) return 0;
  wc.lpfnWndProc = &StatusTextWndProc;
  wc.lpszClassName = kStatusTextClass;
  UnregisterClass(kStatusTextClass);
  if (!RegisterClass(&wc)) return 0;
  return 1;
}

HWND StatusBarTextPane(HWND bar) { return bar != nullptr ? GetDlgItem(bar, 1) : nullptr; }

int StatusBarHeight() { return gStatusBarHeight.load(); }

void StatusBarSetText(HWND bar, const char* text) {
  HWND pane = StatusBarTextPane(bar);
  if (pane == nullptr) return;
  char shown[kStatusTextLimit + 1];
  snprintf(shown, sizeof shown, "%s", text != nullptr ? text : "");
  // Set at once under the window layer's lock and repainted by the bar's own thread: a restart on
  // another thread that holds gRestartLock never waits for the UI thread here.
  SetWindowText(pane, shown);
  InvalidateRect(pane, nullptr, false);
}

