// The TVKR settings dialog: whether IP streaming uses the multi-path transport, whether its values are
// the manual ones, and those values.
#include <string>

#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "pipeline/restart.h"
#include "platform/ui_dialog.h"
#include "shell/main_window.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {

constexpr int kFieldLimit = 131;

struct TvkrValue {
  const char* key;
  const char* defaultText;
};
constexpr TvkrValue kValues[] = {{"MPUDP_CWND", "200"},   {"MPUDP_CWND_MIN", "5"}, {"MPUDP_CWND_MAX", "75"},
                                 {"MPUDP_ACK_TO", "1000"}, {"MPUDP_SND_TO", "2000"}, {"JITTER_RTT_X", "2"},
                                 {"JITTER2_PERCENT", "10"}};

}  // namespace

intptr_t TvkrDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    CheckDlgButton(dialog, kTvkrEnableCheck, ReadSettingInt("UseMPUDP", 0) != 0 ? 1 : 0);
    CheckDlgButton(dialog, kTvkrManualCheck, ReadSettingInt("ManualTVKR", 0) != 0 ? 1 : 0);
    for (int i = 0; i < 7; ++i) {
      char text[512];
      ReadSettingString(kValues[i].key, text, kValues[i].defaultText);
      SetDlgItemText(dialog, kTvkrFirstEdit + i, text);
    }
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  if (id == IDCANCEL) {
    EndDialog(dialog, 0);
  } else if (id == IDOK) {
    // Each value is a whole number of 0 or more (the transport reads them as numbers): an entry that
    // is not is refused with the reason before anything is stored, and the dialog stays open.
    char texts[7][kFieldLimit + 1] = {};
    for (int i = 0; i < 7; ++i) {
      GetDlgItemText(dialog, kTvkrFirstEdit + i, texts[i], sizeof texts[i]);
      std::string why;
      if (!CheckSettingText(kValues[i].key, texts[i], &why)) {
        RefuseEntry(dialog, why);
        return 1;
      }
    }
    WriteSettingInt("UseMPUDP", IsDlgButtonChecked(dialog, kTvkrEnableCheck) != 0 ? 1 : 0);
    WriteSettingInt("ManualTVKR", IsDlgButtonChecked(dialog, kTvkrManualCheck) != 0 ? 1 : 0);
    for (int i = 0; i < 7; ++i) WriteSettingString(kValues[i].key, texts[i]);
    EndDialog(dialog, 1);
  }
  return 1;
}

intptr_t ShowTvkrDialog() {
  const RestartHold hold;
  return ShowModalDialog(gMainWindow.load(), kTvkrDialog, &TvkrDlgProc, 0);
}
