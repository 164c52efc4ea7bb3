#include "resources/capture_dialogs.h"

#include "platform/ui_dialog.h"

void RegisterCaptureDialogs() {
  DialogTemplate t;
  t.id = 601;
  t.title = "Set File Size";
  t.width = 180;
  t.height = 110;
  auto add = [&t](const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  };
  add(kClassStatic, "Enter the amount of disk space to set ", -1, 0, 8, 6, 164, 8);
  add(kClassStatic, "aside for the capture file.  Existing video", -1, 0, 8, 16, 164, 8);
  add(kClassStatic, "data in the file will be lost.", -1, 0, 8, 26, 164, 8);
  add(kClassStatic, "Free disk space:", -1, 0, 8, 44, 70, 8);
  add(kClassStatic, "", 400, 0, 80, 44, 50, 8);
  add(kClassStatic, "MBytes", -1, 0, 134, 44, 30, 8);
  add(kClassStatic, "Capture file size:", -1, 0, 8, 60, 70, 8);
  add(kClassEdit, "", 401, 0, 80, 58, 50, 12);
  add(kClassStatic, "MBytes", -1, 0, 134, 60, 30, 8);
  add(kClassButton, "OK", 1, BS_DEFPUSHBUTTON, 36, 86, 50, 14);
  add(kClassButton, "Cancel", 2, BS_PUSHBUTTON, 96, 86, 50, 14);
  RegisterDialogTemplate(t);
}
