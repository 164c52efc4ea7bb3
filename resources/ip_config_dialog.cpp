// Dialog templates 109, the IP configuration dialog, and 110, its "Keep these settings?" box.
#include "platform/ui_dialog.h"

void RegisterIpConfigDialog() {
  DialogTemplate t;
  t.id = 109;
  t.title = "IP Configuration Dialog";
  t.width = 300;
  t.height = 198;
  auto add = [&t](const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  };
  // Each label on its own row left of its field, the adapter list (its height the open list's) above.
  add(kClassStatic, "Choose Network Adapter:", -1, 0, 10, 8, 280, 16);
  add(kClassCombo, "", 1044, CBS_DROPDOWNLIST, 10, 26, 280, 120);
  add(kClassStatic, "IP Address:", -1, 0, 10, 62, 104, 16);
  add(kClassEdit, "", 1051, 0, 120, 60, 170, 20);
  add(kClassStatic, "Subnet Mask:", -1, 0, 10, 88, 104, 16);
  add(kClassEdit, "", 1052, 0, 120, 86, 170, 20);
  add(kClassStatic, "Default Gateway:", -1, 0, 10, 114, 104, 16);
  add(kClassEdit, "", 1053, 0, 120, 112, 170, 20);
  add(kClassButton, "Set Static", 1050, BS_PUSHBUTTON, 10, 142, 88, 24);
  add(kClassButton, "Enable DHCP", 1048, BS_PUSHBUTTON, 106, 142, 88, 24);
  add(kClassButton, "Cancel", IDCANCEL, BS_DEFPUSHBUTTON, 202, 142, 88, 24);
  add(kClassStatic, "", 1054, 0, 10, 172, 280, 18);
  RegisterDialogTemplate(t);

  DialogTemplate keep;
  keep.id = 110;
  keep.title = "Keep these settings?";
  keep.width = 330;
  keep.height = 118;
  keep.controls = {
      DialogControlTemplate{kClassStatic, "", 1101, 0, 10, 8, 310, 44},
      DialogControlTemplate{kClassStatic, "", 1102, 0, 10, 56, 310, 16},
      DialogControlTemplate{kClassButton, "Keep settings", IDOK, BS_PUSHBUTTON, 46, 84, 114, 24},
      // Enter puts the old settings back: a key pressed without reading keeps nothing.
      DialogControlTemplate{kClassButton, "Put back now", IDCANCEL, BS_DEFPUSHBUTTON, 170, 84, 114, 24},
  };
  RegisterDialogTemplate(keep);
}
