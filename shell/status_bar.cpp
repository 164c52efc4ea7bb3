/*
 * Builds the status bar from one bar window and two child panes, and wraps and paints their text.
 * RegisterStatusBarClasses must run before the bar is created: it makes the font and brushes,
 * fixes the height and registers both window classes. The bar then creates its panes on WM_CREATE
 * and places them on WM_SIZE. A text set from outside is kept as the pane's window text, which the
 * pane reads back when it paints. Font and brushes are shared by both panes, rebuilt when the
 * system colours change and deleted with the bar.
 */
#include "shell/status_bar.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"

std::atomic<HWND> gOneClickPane{nullptr};

namespace {

// Guards the font and the two brushes. The height is atomic instead, so StatusBarHeight needs no
// lock.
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

// Must not take gObjectsMutex: CreateStatusBarObjects calls this while holding it. Without any
// device context the result is a default TEXTMETRIC.
TEXTMETRIC MeasureFont(HFONT font) {
  // The screen's context, or the main window's where the window layer has no screen context.
  HWND owner = nullptr;
  HDC dc = GetDC(nullptr);
  // The window is remembered in owner because ReleaseDC has to be given the same one the context
  // came from.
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
  const int line = MeasureFont(gStatusFont).tmHeight;
  // Half a line is added as margin, rounded down: a text height of 13 gives 13 * 2 + 6 = 32
  // pixels.
  gStatusBarHeight = line * kStatusLines + line / 2;
}

void DeleteStatusBarObjects() {
  std::lock_guard<std::mutex> lock(gObjectsMutex);
  DeleteObject(gStatusHighlightBrush);
  DeleteObject(gStatusShadowBrush);
  // The stock font may be in use here as the fallback; it belongs to the system and is not
  // deleted.
  if (gStatusFont != GetStockFont()) DeleteObject(gStatusFont);
  gStatusHighlightBrush = gStatusShadowBrush = nullptr;
  gStatusFont = nullptr;
}

void PaintStatusText(HWND pane, HDC dc) {
  RECT r;
  GetClientRect(pane, &r);
  char text[kStatusTextLimit + 1];
  GetWindowText(pane, text, sizeof text);
  // Held to the end of the paint, so that the font and brushes cannot be deleted while they are
  // selected into dc.
  std::lock_guard<std::mutex> lock(gObjectsMutex);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  void* oldFont = gStatusFont != nullptr ? SelectObject(dc, gStatusFont) : nullptr;
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  // Text starts at x = 4 and keeps one pixel free before the inner edge: in a pane 264 wide
  // inner.right is 263, which leaves 258 for the text.
  const std::vector<std::string> lines = StatusTextLines(dc, text, inner.right - 4 - 1, kStatusLines);
  // Drawn even when there is no text, because this opaque call fills the inner rectangle and so
  // wipes the previous text. The later lines are not opaque, or each would wipe the ones above it.
  ExtTextOut(dc, 4, 1, ETO_OPAQUE | ETO_CLIPPED, &inner, lines.empty() ? "" : lines[0].c_str(),
             lines.empty() ? 0 : static_cast<int>(lines[0].size()));
  for (size_t i = 1; i < lines.size(); ++i)
    ExtTextOut(dc, 4, 1 + static_cast<int>(i) * tm.tmHeight, ETO_CLIPPED, &inner, lines[i].c_str(),
               static_cast<int>(lines[i].size()));
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Dark left and top edges with light right and bottom ones make the pane look sunken. The light
  // strips start one pixel in, so they leave the ends of the dark ones alone.
  void* oldBrush = SelectObject(dc, gStatusShadowBrush);
  PatBlt(dc, r.left, r.top, 1, h, PATCOPY);
  PatBlt(dc, r.left, r.top, w, 1, PATCOPY);
  SelectObject(dc, gStatusHighlightBrush);
  PatBlt(dc, r.right - 1, r.top + 1, 1, h - 1, PATCOPY);
  PatBlt(dc, r.left + 1, r.bottom - 1, w - 1, 1, PATCOPY);
  SelectObject(dc, oldBrush);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

int TextWidth(HDC dc, const std::string& text) {
  SIZE size{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

}  // namespace

std::vector<std::string> StatusTextLines(HDC dc, const std::string& text, int width, int maxLines) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size() && static_cast<int>(lines.size()) < maxLines) {
    while (at < text.size() && text[at] == ' ' && !lines.empty()) ++at;  // a line starts with no blank
    // The longest run of whole words that fits; a word wider than the line is cut where it overflows.
    size_t end = at, fits = at;
    // Adds one word at a time. The search starts at end + 1 to get past the blank that ended the
    // previous word. If "Sending" fits and "Sending 30" does not, fits stays at 7, and the next
    // line skips the blank and starts at 8.
    while (end < text.size()) {
      size_t next = text.find(' ', end + 1);
      if (next == std::string::npos) next = text.size();
      if (TextWidth(dc, text.substr(at, next - at)) > width) break;
      fits = end = next;
    }
    if (fits == at) {
      while (fits < text.size() && TextWidth(dc, text.substr(at, fits + 1 - at)) <= width) ++fits;
      // At least one character is taken even if none fits, otherwise a very narrow or negative
      // width would keep the outer loop from advancing.
      if (fits == at) fits = at + 1;
    }
    if (static_cast<int>(lines.size()) == maxLines - 1) fits = text.size();  // the last line takes the rest
    lines.push_back(text.substr(at, fits - at));
    at = fits;
  }
  return lines;
}

namespace {

LRESULT StatusTextWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      // The text has to be stored before the repaint, since PaintStatusText fetches it with
      // GetWindowText.
      DefWindowProc(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, false);
      UpdateWindow(hwnd);
      return 0;
    // Nothing is erased, which avoids flicker; the opaque first line and the edges cover the pane.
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

// In a bar 320 wide the text pane runs from 2 to 266 and the OneClick pane from 266 to 316. The
// panes are found by the child ids given to them in WM_CREATE.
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
      // By the window procedure convention, -1 here makes the creation of the bar fail, and
      // AppInit then gives up.
      if (text == nullptr) return -1;
      gOneClickPane = CreateWindowEx(0, kStatusTextClass, "OneClick", kPaneStyle, 0, 0, 0, 0, hwnd,
                                     reinterpret_cast<HMENU>(static_cast<uintptr_t>(2)), nullptr);
      break;
    }
    case WM_SIZE:
      PlacePanes(hwnd);
      break;
    // The panes paint themselves; the empty BeginPaint and EndPaint pair only marks the bar's area
    // as painted.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SYSCOLORCHANGE:
      // The brushes keep the colours they were made with. The old objects go first, because
      // creating overwrites their handles.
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
  // Done even when the classes are already registered, since the panes and the bar's height depend
  // on these objects.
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
  // A text set before the bar exists is dropped.
  if (pane == nullptr) return;
  char shown[kStatusTextLimit + 1];
  snprintf(shown, sizeof shown, "%s", text != nullptr ? text : "");
  // Set at once under the window layer's lock and repainted by the bar's own thread: a restart on
  // another thread that holds gRestartLock never waits for the UI thread here.
  SetWindowText(pane, shown);
  InvalidateRect(pane, nullptr, false);
}

