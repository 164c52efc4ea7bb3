/*
 * Builds the Save Preset dialog in code and carries its choices to and from gPresetName and
 * gPresetGroups. RunSavePresetDialog registers the template, then blocks in the modal call while
 * SavePresetDlgProc fills the controls and, on OK, stores them. The caller gets only 1 or 0 back
 * and reads the choices from those two globals.
 */
#include "presets/preset_dialog.h"

#include <mutex>

#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "presets/preset_keys.h"
#include "presets/preset_choice.h"

namespace {

struct GroupBox {
  int id;
  int32_t bit;
};
// Both directions of the dialog walk this table, so a new group needs a row here as well as a
// checkbox with the same id in the template.
constexpr GroupBox kGroupBoxes[] = {
    {kSavePresetEncoding, kPresetEncoding},
    {kSavePresetNetworking, kPresetNetworking},
    {kSavePresetInputs, kPresetInputs},
};

}  // namespace

void RegisterSavePresetDialog() {
  static std::once_flag once;
  std::call_once(once, [] {
    DialogTemplate t;
    t.id = kSavePresetDialog;
    t.title = "Save Preset Dialog";
    t.width = 340;
    t.height = 194;
    t.controls = {
        {kClassStatic, "Select name for preset, use existing to overwrite", -1, 0, 10, 8, 320, 16},
        {kClassEdit, "", kSavePresetName, WS_BORDER, 10, 28, 320, 22},
        {kClassStatic, "Include following settings", -1, 0, 10, 56, 320, 16},
        {kClassButton, "Encoding, Bitrate, Latency", kSavePresetEncoding, BS_AUTOCHECKBOX, 20, 74, 260, 18},
        {kClassButton, "Networking, FEC", kSavePresetNetworking, BS_AUTOCHECKBOX, 20, 94, 260, 18},
        {kClassButton, "Video/Audio inputs", kSavePresetInputs, BS_AUTOCHECKBOX, 20, 114, 260, 18},
        {kClassStatic, "Unselect all to delete the preset", -1, 0, 10, 142, 320, 16},
        {kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 100, 164, 64, 22},
        {kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 176, 164, 64, 22},
    };
    RegisterDialogTemplate(t);
  });
}

intptr_t SavePresetDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    SetDlgItemText(dialog, kSavePresetName, gPresetName.Get().c_str());
    const int32_t groups = gPresetGroups.load();
    for (const GroupBox& b : kGroupBoxes)
      CheckDlgButton(dialog, b.id, (groups & b.bit) != 0 ? BST_CHECKED : BST_UNCHECKED);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wParam)) {
    case IDOK: {
      char name[kSavePresetNameMax + 1];
      GetDlgItemText(dialog, kSavePresetName, name, sizeof name);
      // Built from zero, so a bit without a checkbox is dropped: Encoding (1) and Inputs (4)
      // ticked give 5, no ticks give 0.
      int32_t groups = 0;
      for (const GroupBox& b : kGroupBoxes)
        if (IsDlgButtonChecked(dialog, b.id) == BST_CHECKED) groups |= b.bit;
      gPresetName.Set(name);
      gPresetGroups = groups;
      EndDialog(dialog, 1);
      break;
    }
    case IDCANCEL:
      EndDialog(dialog, 0);
      break;
    default:
      break;
  }
  return 1;
}

int RunSavePresetDialog() {
  RegisterSavePresetDialog();
  // Any result other than OK's 1 becomes 0, which SavePreset takes as a cancel.
  return DialogBoxParam(kSavePresetDialog, UiMainWindow(), &SavePresetDlgProc, 0) == 1 ? 1 : 0;
}
