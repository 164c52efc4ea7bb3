// The About box, dialog 600: version, model and options.
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/ui_dialog.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

void BuildAboutText(char* out, size_t size) {
  // Read once, so the version line and the model line agree even if the flag changes meanwhile.
  const bool dv = isDV.load() != 0;
  char version[160];
  snprintf(version, sizeof version, "Version %s (autodetected CPU)%s", GetVersionText(), dv ? "Portable" : "");
  std::string text(version);
  char model[64];
  snprintf(model, sizeof model, "\nQRX5-%d%s", EncoderModel.load(), dv ? "DV" : "");
  text += model;
  text += " w/PHP";
  if (ReadSettingInt("FullDuplex", 0) != 0) text += "\nFull-Duplex Mode";
  // Text longer than the caller's buffer is cut, but still ends in a null when size is above zero.
  snprintf(out, size, "%s", text.c_str());
}

intptr_t AboutDlgProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetDlgItemText(dialog, 1023, GetBuildDateText());
      char text[512];
      BuildAboutText(text, sizeof text);
      LogPrintf("S/W Model: %s", text);
      SetDlgItemText(dialog, 111, text);
      return 1;
    }
    case WM_COMMAND:
      // The control id is not looked at, so any command closes the box, Cancel as well as OK.
      EndDialog(dialog, 1);
      return 1;
    default:
      return 0;
  }
}
