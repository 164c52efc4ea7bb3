#include "shell/value_dialog.h"

#include <cctype>
#include <cstdint>
#include <memory>

#include "core/log.h"
#include "core/settings_store.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {
// The record of the dialog that is open (or was last opened and cancelled). UI thread only.
std::unique_ptr<ValueDialogRequest> gValueDialogRequest;
constexpr int kFieldLimit = 131;
}  // namespace

int ValueTextToInt(const char* text, int fallback) {
  if (text == nullptr) return fallback;
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!isdigit(static_cast<unsigned char>(*text))) return fallback;
  int64_t value = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return fallback;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return fallback;
  return static_cast<int>(value);
}

intptr_t ValueDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* request = reinterpret_cast<const ValueDialogRequest*>(lParam);
    char value[512];
    ReadSettingString(request->key.c_str(), value, request->defaultText.c_str());
    SetDlgItemText(dialog, kValueEditId, value);
    SetDlgItemText(dialog, kValuePromptId, request->prompt.c_str());
    SetDlgItemText(dialog, kValueUnitId, request->unit.c_str());
    SetWindowText(dialog, request->title.c_str());
    gValueDialogRequest = std::make_unique<ValueDialogRequest>(*request);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  if (id == IDCANCEL) {
    EndDialog(dialog, 0);
  } else if (id == IDOK) {
    char text[kFieldLimit + 1];
    GetDlgItemText(dialog, kValueEditId, text, sizeof text);
    if (gValueDialogRequest) {
      const int fallback = ValueTextToInt(gValueDialogRequest->defaultText.c_str(), 0);
      WriteSettingInt(gValueDialogRequest->key.c_str(), ValueTextToInt(text, fallback));
    }
    gValueDialogRequest.reset();
    EndDialog(dialog, 1);
  }
  return 1;
}

intptr_t ShowValueDialog(const ValueDialogRequest& request) {
  ValueDialogRequest copy = request;
  return ShowModalDialog(copy.owner, kValueDialogTemplate, &ValueDlgProc, reinterpret_cast<LPARAM>(&copy));
}

intptr_t ShowMaxBitrateDialog() {
  return ShowValueDialog({"Set Maximum Aut-bandwidth Bitrate", "Input Maximum ABN bitrate", "Kbps", 1, "MaxBitrate",
                          "5000", gMainWindow.load()});
}

intptr_t ShowAbnDurationDialog() {
  return ShowValueDialog(
      {"Change ABN duration", "Input ABN test duration", "seconds", 1, "ABN_TIME", "60", gMainWindow.load()});
}
