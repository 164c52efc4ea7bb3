/*
 * Reads process-wide state for callers, such as the restart flags and the executable's folder, and
 * adapts text and numbers for the platform's menus and dialogs.
 */
#include "core/helpers.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/restart_state.h"

std::string gProgramFolder;

int32_t IsRestarting() {
  // The three loads are separate and relaxed, so the answer is a momentary hint that orders no
  // other memory.
  return gRestartPending.load(std::memory_order_relaxed) | gRestartRequest.load(std::memory_order_relaxed) |
         gRestartInProgress.load(std::memory_order_relaxed);
}

std::string GetProgramFolder() {
  char path[4096];
  // readlink writes no terminator, so the returned count sets the string's length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string full(path, static_cast<size_t>(n));
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For "/opt/app/enc" the last slash is at index 8, so nine characters remain: "/opt/app/".
  return full.substr(0, slash + 1);
}

std::string ToLowerCopy(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

platform::Menu* CreateMenuHandle() { return platform::CreateMenu(); }

void ClearMenu(platform::Menu* menu) {
  int count = platform::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) platform::RemoveMenuItem(menu, 0);
}

void SetDlgItemPercent(HWND dialog, int itemId, float value) {
  char text[100];
  snprintf(text, sizeof text, "%2.1f%%", static_cast<double>(value));
  SetDlgItemText(dialog, itemId, text);
}

void SetDlgItemNumber(HWND dialog, int itemId, int32_t value) {
  char text[100];
  snprintf(text, sizeof text, "%d", value);
  SetDlgItemText(dialog, itemId, text);
}

void SetDlgItemString(HWND dialog, int itemId, const char* text) { SetDlgItemText(dialog, itemId, text); }
