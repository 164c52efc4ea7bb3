// The window layer's calls that its menu and paint parts make too, declared below them so that they
// need not include the whole window layer (platform/ui_window.h, which includes this, holds the rest
// and the cross-thread rules). Defined in platform/ui_window.cpp.
#pragma once

#include "platform/ui_types.h"

bool IsWindow(HWND hwnd);
bool GetClientRect(HWND hwnd, RECT* rect);  // origin 0,0
HMENU GetMenu(HWND hwnd);

// Messages.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // null hwnd: the calling thread
