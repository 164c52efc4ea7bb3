// The view of the window layer: when a display is present, an FLTK loop on a thread of its own shows
// every visible top-level window of the model (menu bar, painted children, dialog controls, message
// boxes and choosers) and turns clicks, keys and closes into posted messages. The model never waits
// for the view.
#pragma once

#include <string>
#include <vector>

#include "platform/ui_types.h"

// Starts the view when DISPLAY names a reachable X server and QM_HEADLESS is not set. True when it
// runs (now or already); false, with the reason in UiViewStartFailure(), when it cannot: the program
// then runs without a window. The connection opened here is the view's for the whole run. A display
// lost later (the server ends) stops the view with a log line, and the program runs on without it.
bool UiStartView();
std::string UiViewStartFailure();
void UiStopView();
bool UiViewRunning();

// Where the view shows things, in screen coordinates, for tests that click on them.
struct UiViewMenuTitle {
  std::string label;  // as the view shows it (without '&')
  RECT rect;
};
bool UiViewMenuTitles(HWND hwnd, std::vector<UiViewMenuTitle>* titles);
// The width in pixels the window's menu bar needs to show every title on its one row, as the view last
// laid it out; 0 while the view shows no menu bar for it (or runs no view). The view lays the titles
// out in a row that does not wrap: a window keeps at least this width so that none lies outside it.
// When the width grows past the window's, the view posts WM_SIZE to the window. Never waits for the
// view.
int UiViewMenuBarWidth(HWND hwnd);
bool UiViewClientOrigin(HWND hwnd, POINT* origin);
// The screen rectangles of a shown window and of its menu bar (empty without one).
bool UiViewWindowRects(HWND hwnd, RECT* window, RECT* bar);
// Every control widget of a shown window: its screen rectangle and the extent of its label's text
// in the font the view draws it with (0 x 0 without a label).
struct UiViewControl {
  HWND control = nullptr;
  RECT rect{};
  std::string label;  // the text as the widget shows it
  std::string value;  // an edit or address field's text as the widget shows it
  int textWidth = 0;
  int textHeight = 0;
};
bool UiViewControls(HWND window, std::vector<UiViewControl>* controls);
// The screen rectangle of a dialog control's widget.
bool UiViewControlRect(HWND dialog, int id, RECT* rect);
// Waits until the view has shown the model's current state (at most timeoutMs).
bool UiViewSync(uint32_t timeoutMs);
// The items of a window's menu as the view holds them for its popups (what a popup opened now
// shows): per command id, MF_GRAYED when shown inactive and MF_CHECKED when shown checked. False
// when the view does not show the window.
bool UiViewMenuItemStates(HWND hwnd, std::vector<std::pair<UINT, UINT>>* states);
// Whether a popup of a menu bar is open (the view runs the popup's loop).
bool UiViewMenuOpen();
