// The headless dialog model: a dialog is a set of items, each known by its id and holding a text.
// Views and tests read the texts the program sets.
#pragma once

#include <string>

namespace platform {

struct Dialog;

Dialog* CreateDialog();
void DestroyDialog(Dialog* dialog);
// Sets the item's text, creating the item on first use. False for a null dialog.
bool SetDialogItemText(Dialog* dialog, int itemId, const char* text);
// Copies the item's text; false (text emptied) for a null dialog or an item never set.
bool GetDialogItemText(const Dialog* dialog, int itemId, std::string* text);

}  // namespace platform
