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
  std::string defaultText;  // shown while the key is absent; the fallback for an entry not a number
  HWND owner = nullptr;
};

inline constexpr int kValueDialogTemplate = 4022;
inline constexpr int kValueEditId = 321;
inline constexpr int kValuePromptId = 322;
inline constexpr int kValueUnitId = 323;

// 1 after OK (the setting written), 0 after Cancel or when the dialog cannot be made.
intptr_t ShowValueDialog(const ValueDialogRequest& request);
intptr_t ShowMaxBitrateDialog();   // "MaxBitrate", default "5000"
intptr_t ShowAbnDurationDialog();  // "ABN_TIME", default "60"
intptr_t ValueDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The text read as an integer: blanks, an optional sign, digits up to the first other character;
// the fallback when no digit follows or the number leaves the 32-bit range.
int ValueTextToInt(const char* text, int fallback);
