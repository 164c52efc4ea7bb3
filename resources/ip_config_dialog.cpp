// Dialog template 109: the IP configuration dialog.
#include "platform/ui_dialog.h"

void RegisterIpConfigDialog() {
  DialogTemplate t;
  t.id = 109;
  t.title = "IP Configuration Dialog";
  t.width = 230;
  t.height = 130;
  auto add = [&t](const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  };
  add(kClassStatic, "Choose Network Adapter:", -1, 0, 8, 8, 210, 10);
  add(kClassCombo, "", 1044, CBS_DROPDOWNLIST, 8, 20, 214, 60);
  add(kClassStatic, "IP Address:", -1, 0, 8, 42, 70, 10);
  add(kClassEdit, "", 1051, 0, 84, 40, 90, 12);
  add(kClassStatic, "Subnet Mask:", -1, 0, 8, 58, 70, 10);
  add(kClassEdit, "", 1052, 0, 84, 56, 90, 12);
  add(kClassStatic, "Default Gateway:", -1, 0, 8, 74, 70, 10);
  add(kClassEdit, "", 1053, 0, 84, 72, 90, 12);
  add(kClassButton, "Set Static", 1050, BS_PUSHBUTTON, 8, 106, 64, 14);
  add(kClassButton, "Enable DHCP", 1048, BS_PUSHBUTTON, 82, 106, 64, 14);
  add(kClassButton, "Cancel", IDCANCEL, BS_DEFPUSHBUTTON, 156, 106, 64, 14);
  RegisterDialogTemplate(t);
}
