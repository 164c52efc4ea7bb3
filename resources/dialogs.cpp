// Dialog templates 600 (About) and 4022 (value dialog), and the registration of every resource.
#include "platform/ui_dialog.h"
#include "resources/resources.h"

void RegisterMainMenuResources();

namespace {

DialogControlTemplate Control(const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
  DialogControlTemplate c;
  c.className = cls;
  c.text = text;
  c.id = id;
  c.style = style;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  return c;
}

void RegisterAboutDialog() {
  DialogTemplate t;
  t.id = kAboutDialog;
  t.title = "About";
  t.width = 220;
  t.height = 110;
  t.controls = {Control(kClassStatic, "", 111, 0, 10, 10, 200, 50),
                Control(kClassStatic, "", 1023, 0, 10, 64, 200, 10),
                Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 85, 86, 50, 14)};
  RegisterDialogTemplate(t);
}

void RegisterValueDialog() {
  DialogTemplate t;
  t.id = 4022;
  t.title = "Value";
  t.width = 186;
  t.height = 56;
  t.controls = {Control(kClassStatic, "", 322, 0, 4, 10, 80, 10), Control(kClassEdit, "", 321, 0, 88, 8, 50, 12),
                Control(kClassStatic, "", 323, 0, 142, 10, 40, 10),
                Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 36, 34, 50, 14),
                Control(kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 100, 34, 50, 14)};
  RegisterDialogTemplate(t);
}

}  // namespace

void RegisterShellResources() {
  RegisterMainMenuResources();
  RegisterAboutDialog();
  RegisterValueDialog();
}
