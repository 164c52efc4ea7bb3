// One generic modal dialog that edits an integer setting: title, prompt, field and unit.
#pragma once

#include <string>

#include "platform/ui_types.h"

struct ValueDialogRequest {
  std::string title;
  std::string prompt;
  std::string unit;
  unsigned char integerFlag = 1;
  std::string key;
  std::string defaultText;  // shown while the key is absent
  HWND owner = nullptr;
};

inline constexpr int kValueDialogTemplate = 4022;
inline constexpr int kValueEditId = 321;
inline constexpr int kValuePromptId = 322;
inline constexpr int kValueUnitId = 323;

// 1 after OK (the entry written; an entry that is not a whole number in the setting's range, an
// emptied field included, is refused with the reason and the dialog stays open), 0 after Cancel or
// when the dialog cannot be made.
intptr_t ShowValueDialog(const ValueDialogRequest& request);
intptr_t ShowMaxBitrateDialog();   // "MaxBitrate"
intptr_t ShowAbnDurationDialog();  // "ABN_TIME"
intptr_t ValueDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
