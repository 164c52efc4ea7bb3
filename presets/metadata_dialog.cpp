/*
 * Moves the metadata texts and the two transmit switches between the settings store and a modal
 * dialog. Opening fills the controls from the store, and only OK writes them back. The list editor
 * can be opened on top, after which the combo boxes are refilled; it stores its lists by itself,
 * so Cancel in this dialog does not undo those edits.
 */
#include "presets/metadata_dialog.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "pipeline/restart.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "presets/metadata_lists.h"
#include "shell/main_window.h"

namespace {

struct MetaField {
  int id;
  const char* key;
};
// The eight values in the order in which "OK" writes them.
constexpr MetaField kFields[] = {
    {kMetaSlug, "Meta_Slug"},          {kMetaLocation, "Meta_Location"}, {kMetaConnectivity, "Meta_Connectivity"},
    {kMetaReporter, "Meta_Reporter"},  {kMetaProducer, "Meta_Producer"}, {kMetaNetwork1, "Meta_Network1"},
    {kMetaNetwork2, "Meta_Network2"},  {kMetaNetwork3, "Meta_Network3"},
};

// The values emptied on opening when bit 2 of their "_Flag" key is set, in this order.
constexpr const char* kClearable[] = {"Meta_Slug",     "Meta_Location", "Meta_Connectivity",
                                      "Meta_Reporter", "Meta_Producer", "Meta_DRM",
                                      "Meta_Network1", "Meta_Network2", "Meta_Network3"};
constexpr int kClearOnOpen = 2;

constexpr int kNetworkBoxes[] = {kMetaNetwork1, kMetaNetwork2, kMetaNetwork3};

// Takes at most kMetaFieldMax characters; the extra byte holds the terminator.
std::string FieldText(HWND dialog, int id) {
  char text[kMetaFieldMax + 1];
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

// Empty items are left out and the boxes sort their entries, so a position in the box is not an
// index into the list.
void FillCombo(HWND dialog, int id, const char* list) {
  const int count = GetMetadataListCount(list);
  for (int i = 0; i < count; ++i) {
    const std::string item = GetMetadataListItem(list, i);
    if (!item.empty()) SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
}

// Runs the list editor and offers the edited list again, keeping the texts typed into the boxes.
void EditList(HWND dialog, const char* list, std::initializer_list<int> boxes) {
  // The texts are read first because resetting a combo box also clears what was typed into it.
  // They are put back in the same box order after the refill, even if the text is no longer in the
  // list.
  std::vector<std::string> kept;
  for (int id : boxes) kept.push_back(FieldText(dialog, id));
  ShowMetadataListDialog(list);
  size_t i = 0;
  for (int id : boxes) {
    SendDlgItemMessage(dialog, id, CB_RESETCONTENT, 0, 0);
    FillCombo(dialog, id, list);
    SetDlgItemText(dialog, id, kept[i++].c_str());
  }
}

void InitMetadataDialog(HWND dialog) {
  char key[64];
  // Runs before the fields are filled, so a cleared value shows up empty. A flag of 3 clears,
  // since 3 & 2 is 2, and a flag of 1 does not. The store itself is changed, so Cancel does not
  // bring the text back.
  for (const char* value : kClearable) {
    std::snprintf(key, sizeof key, "%s_Flag", value);
    if ((ReadSettingInt(key, 0) & kClearOnOpen) != 0) WriteSettingString(value, "");
  }
  CheckDlgButton(dialog, kMetaTransmit, TransmitMetadata.load() != 0 ? BST_CHECKED : BST_UNCHECKED);
  char text[512];
  for (const MetaField& f : kFields) SetDlgItemText(dialog, f.id, ReadSettingString(f.key, text, ""));
  CheckDlgButton(dialog, kMetaTransmitGps, TransmitMetadataGPS.load() != 0 ? BST_CHECKED : BST_UNCHECKED);
  for (int id : kNetworkBoxes) FillCombo(dialog, id, "Network");
  FillCombo(dialog, kMetaConnectivity, "Connection");
}

void ApplyMetadataDialog(HWND dialog) {
  const int transmit = IsDlgButtonChecked(dialog, kMetaTransmit) == BST_CHECKED ? 1 : 0;
  // The live switch and its stored setting are updated together, so the change applies now and
  // after a restart of the program.
  TransmitMetadata = transmit;
  WriteSettingInt("TransmitMetadata", transmit);
  for (const MetaField& f : kFields) WriteSettingString(f.key, FieldText(dialog, f.id).c_str());
  const int gps = IsDlgButtonChecked(dialog, kMetaTransmitGps) == BST_CHECKED ? 1 : 0;
  TransmitMetadataGPS = gps;
  WriteSettingInt("TransmitMetadataGPS", gps);
}

}  // namespace

int ShowMetadataDialog() {
  RegisterMetadataDialogs();
  // Held until the function returns, which covers the whole modal run.
  const RestartHold hold;
  return static_cast<int>(DialogBoxParam(kMetadataDialog, UiMainWindow(), &MetadataDlgProc, 0));
}

// Returns 0 for messages it leaves to the default handling and 1 for WM_COMMAND, even for a
// control it has no case for.
intptr_t MetadataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    InitMetadataDialog(dialog);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wParam)) {
    case IDOK:
      ApplyMetadataDialog(dialog);
      EndDialog(dialog, 1);
      break;
    case IDCANCEL:
      EndDialog(dialog, 0);
      break;
    case kMetaEditConnection:
      EditList(dialog, "Connection", {kMetaConnectivity});
      break;
    case kMetaEditNetwork:
      EditList(dialog, "Network", {kMetaNetwork1, kMetaNetwork2, kMetaNetwork3});
      break;
    default:
      break;
  }
  return 1;
}
