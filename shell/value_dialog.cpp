#include "shell/value_dialog.h"

#include <cstdint>
#include <memory>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {
// The record of the dialog that is open (or was last opened and cancelled). UI thread only.
std::unique_ptr<ValueDialogRequest> gValueDialogRequest;
constexpr int kFieldLimit = 131;

}  // namespace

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
    char text[kFieldLimit + 1] = "";
    GetDlgItemText(dialog, kValueEditId, text, sizeof text);
    if (gValueDialogRequest) {
      // The entry is checked against the setting's row: one that is not a whole number in its range,
      // an emptied field included (it names no value, so nothing is stored for it), is refused with the
      // reason, nothing stored, the dialog left open.
      const std::string& key = gValueDialogRequest->key;
      int32_t value = 0;
      std::string why;
      if (!CheckEnteredSetting(key, text, &why) || !ParseWholeNumber(text, &value)) {
        if (why.empty()) why = key + " \"" + text + "\" is not a whole number";
        RefuseEntry(dialog, why);
        return 1;
      }
      WriteSettingInt(key.c_str(), value);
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
                          SettingDefaultText("MaxBitrate"), gMainWindow.load()});
}

intptr_t ShowAbnDurationDialog() {
  return ShowValueDialog(
      {"Change ABN duration", "Input ABN test duration", "seconds", 1, "ABN_TIME", SettingDefaultText("ABN_TIME"),
       gMainWindow.load()});
}
