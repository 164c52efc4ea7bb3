// The list editor (dialog 114).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "presets/metadata_dialog.h"
#include "presets/metadata_lists.h"

std::string gMetaListName;

namespace {

// Adds the text to the sorted list box with its store index as the entry's data.
void AddEntry(HWND dialog, const std::string& text, int index) {
  const LRESULT at = SendDlgItemMessage(dialog, kMetaList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at >= 0) SendDlgItemMessage(dialog, kMetaList, LB_SETITEMDATA, static_cast<WPARAM>(at), index);
}

void InitListDialog(HWND dialog, const char* list) {
  gMetaListName = list != nullptr ? list : "";
  char caption[256];
  std::snprintf(caption, sizeof caption, "Edit list of %ss", gMetaListName.c_str());
  SetWindowText(dialog, caption);
  SetDlgItemText(dialog, kMetaListText, "");
  const int count = GetMetadataListCount(gMetaListName.c_str());
  for (int i = 0; i < count; ++i) {
    const std::string item = GetMetadataListItem(gMetaListName.c_str(), i);
    if (!item.empty()) AddEntry(dialog, item, i);
  }
}

// "Add": the typed text becomes the next item at once. A full list takes no more: the text stays in
// the edit box, nothing is stored (an item beyond the count would lie outside the list) and a box
// says why.
void AddTypedItem(HWND dialog) {
  char text[kMetaFieldMax + 1];
  GetDlgItemText(dialog, kMetaListText, text, sizeof text);
  if (text[0] != '\0') {
    const char* list = gMetaListName.c_str();
    const int count = GetMetadataListCount(list);
    if (count >= kMetadataListMax) {
      const std::string why = "\"" + std::string(text) + "\" was not added: the list of " + gMetaListName + "s holds " +
                              std::to_string(kMetadataListMax) + " items, the most it can; delete one first";
      MessageBox(dialog, why.c_str(), "Error", MB_OK | MB_ICONERROR);
      return;
    }
    AddEntry(dialog, text, count);
    SetMetadataListItem(list, count, text);
    SetMetadataListCount(list, count + 1);
  }
  SetDlgItemText(dialog, kMetaListText, "");
}

void DeleteSelectedItem(HWND dialog) {
  const LRESULT selected = SendDlgItemMessage(dialog, kMetaList, LB_GETCURSEL, 0, 0);
  if (selected >= 0) SendDlgItemMessage(dialog, kMetaList, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
}

}  // namespace

int ShowMetadataListDialog(const char* list) {
  RegisterMetadataDialogs();
  return static_cast<int>(
      DialogBoxParam(kMetadataListDialog, UiMainWindow(), &MetadataListDlgProc, reinterpret_cast<LPARAM>(list)));
}

intptr_t MetadataListDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    InitListDialog(dialog, reinterpret_cast<const char*>(lParam));
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wParam)) {
    case kMetaListAdd:
      AddTypedItem(dialog);
      break;
    case kMetaListDel:
      DeleteSelectedItem(dialog);
      break;
    case IDOK:
      // The box still exists after EndDialog: the dialog is destroyed when its loop returns.
      EndDialog(dialog, 1);
      StoreMetadataList(dialog, gMetaListName.c_str());
      break;
    case IDCANCEL:
      EndDialog(dialog, 0);
      break;
    default:
      break;
  }
  return 1;
}

void StoreMetadataList(HWND dialog, const char* list) {
  const LRESULT entries = SendDlgItemMessage(dialog, kMetaList, LB_GETCOUNT, 0, 0);
  std::vector<std::string> kept;
  for (LRESULT i = 0; i < entries; ++i) {
    const auto index = static_cast<int>(SendDlgItemMessage(dialog, kMetaList, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    std::string item = GetMetadataListItem(list, index);
    if (!item.empty()) kept.push_back(std::move(item));
  }
  for (size_t i = 0; i < kept.size(); ++i) SetMetadataListItem(list, static_cast<int>(i), kept[i].c_str());
  SetMetadataListCount(list, static_cast<int>(kept.size()));
}
