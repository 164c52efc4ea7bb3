// The templates of the Metadata dialog (113) and the list editor (114).
#include <mutex>

#include "platform/ui_dialog.h"
#include "presets/metadata_dialog.h"

namespace {

// The drop-down style accepts typed text as well as a choice, so a value need not be in the list.
constexpr uint32_t kCombo = CBS_DROPDOWN | CBS_SORT;

// Builds the layout by hand: the last four numbers of a control are x, y, width and height. Rows
// end at the same right edge, as 100 + 240 and 286 + 54 both give 340. The labels share the id -1
// because the code does not address them.
DialogTemplate MetadataTemplate() {
  DialogTemplate t;
  t.id = kMetadataDialog;
  t.title = "Metadata";
  t.width = 360;
  t.height = 330;
  t.controls = {
      {kClassButton, "Transmit meta-data to decoder", kMetaTransmit, BS_AUTOCHECKBOX, 10, 8, 330, 18},
      {kClassStatic, "Slug", -1, 0, 10, 34, 90, 18},
      {kClassEdit, "", kMetaSlug, WS_BORDER, 100, 32, 240, 22},
      {kClassStatic, "Location", -1, 0, 10, 60, 90, 18},
      {kClassEdit, "", kMetaLocation, WS_BORDER, 100, 58, 240, 22},
      {kClassStatic, "Connectivity", -1, 0, 10, 86, 90, 18},
      {kClassCombo, "", kMetaConnectivity, kCombo, 100, 84, 180, 22},
      {kClassButton, "Edit", kMetaEditConnection, BS_PUSHBUTTON, 286, 84, 54, 22},
      {kClassStatic, "Reporter", -1, 0, 10, 112, 90, 18},
      {kClassEdit, "", kMetaReporter, WS_BORDER, 100, 110, 240, 22},
      {kClassStatic, "Producer", -1, 0, 10, 138, 90, 18},
      {kClassEdit, "", kMetaProducer, WS_BORDER, 100, 136, 240, 22},
      {kClassStatic, "Network Groups", -1, 0, 10, 166, 330, 18},
      {kClassCombo, "", kMetaNetwork1, kCombo, 10, 186, 270, 22},
      {kClassCombo, "", kMetaNetwork2, kCombo, 10, 212, 270, 22},
      {kClassCombo, "", kMetaNetwork3, kCombo, 10, 238, 270, 22},
      {kClassButton, "Edit", kMetaEditNetwork, BS_PUSHBUTTON, 286, 186, 54, 22},
      {kClassButton, "Send GPS location if available", kMetaTransmitGps, BS_AUTOCHECKBOX, 10, 266, 330, 18},
      {kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 100, 296, 70, 24},
      {kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 190, 296, 70, 24},
  };
  return t;
}

// The list box sorts its entries, which is why each one carries its store index as data. "Close"
// has the id IDOK, so pressing it is what makes MetadataListDlgProc rewrite the stored list.
DialogTemplate ListTemplate() {
  DialogTemplate t;
  t.id = kMetadataListDialog;
  t.title = "Edit list";  // replaced with the list's name when the dialog opens
  t.width = 300;
  t.height = 270;
  t.controls = {
      {kClassList, "", kMetaList, LBS_SORT | WS_BORDER, 10, 10, 200, 210},
      {kClassEdit, "", kMetaListText, WS_BORDER, 10, 230, 200, 22},
      {kClassButton, "Add", kMetaListAdd, BS_PUSHBUTTON, 220, 230, 70, 22},
      {kClassButton, "Del", kMetaListDel, BS_PUSHBUTTON, 220, 10, 70, 22},
      {kClassButton, "Close", IDOK, BS_DEFPUSHBUTTON, 220, 198, 70, 22},
  };
  return t;
}

}  // namespace

// Both Show functions call this before opening their dialog, so either may come first; call_once
// keeps the templates from being registered twice, even with calls from several threads.
void RegisterMetadataDialogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDialogTemplate(MetadataTemplate());
    RegisterDialogTemplate(ListTemplate());
  });
}
