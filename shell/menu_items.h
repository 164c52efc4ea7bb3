// Small helpers of the menu builders: appending, checking and graying items, formatted item texts,
// and the A/V controls' information fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ui_menu.h"
#include "platform/ui_types.h"

namespace menus {

// Writes an information field of the A/V controls dialog (nothing while the dialog is not open).
void Field(int id, const char* text);

inline void Item(HMENU m, int id, const char* text, UINT flags = MF_STRING) {
  AppendMenu(m, flags, static_cast<uintptr_t>(id), text);
}
inline void Separator(HMENU m) { AppendMenu(m, MF_SEPARATOR, 0, nullptr); }
inline void Check(HMENU m, int id, bool on) {
  CheckMenuItem(m, static_cast<UINT>(id), on ? MF_CHECKED : MF_UNCHECKED);
}
inline void Enable(HMENU m, int id, bool on) { EnableMenuItem(m, static_cast<UINT>(id), on ? MF_ENABLED : MF_GRAYED); }

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace menus
