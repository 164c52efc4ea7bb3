#include "platform/ui_dialog.h"

#include <map>
#include <mutex>

namespace platform {

// Dialog items are set from the dialog's own thread and from worker threads that report levels.
struct Dialog {
  mutable std::mutex m;
  std::map<int, std::string> items;
};

Dialog* CreateDialog() { return new Dialog; }

void DestroyDialog(Dialog* dialog) { delete dialog; }

bool SetDialogItemText(Dialog* dialog, int itemId, const char* text) {
  if (!dialog) return false;
  std::lock_guard<std::mutex> lk(dialog->m);
  dialog->items[itemId] = text ? text : "";
  return true;
}

bool GetDialogItemText(const Dialog* dialog, int itemId, std::string* text) {
  if (text) text->clear();
  if (!dialog) return false;
  std::lock_guard<std::mutex> lk(dialog->m);
  auto it = dialog->items.find(itemId);
  if (it == dialog->items.end()) return false;
  if (text) *text = it->second;
  return true;
}

}  // namespace platform
