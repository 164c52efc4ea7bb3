/*
 * Builds the file size dialog in code, control by control through a local helper, and registers
 * the finished template under id 601.
 */
#include "resources/capture_dialogs.h"

#include "platform/ui_dialog.h"

void RegisterCaptureDialogs() {
  DialogTemplate t;
  t.id = 601;
  t.title = "Set File Size";
  t.width = 260;
  t.height = 144;
  auto add = [&t](const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  };
  // Sizes in the view's pixels: a line of text takes 14, an edit field 18.
  add(kClassStatic, "Enter the amount of disk space to set ", -1, 0, 8, 6, 244, 14);
  add(kClassStatic, "aside for the capture file.  Existing video", -1, 0, 8, 20, 244, 14);
  add(kClassStatic, "data in the file will be lost.", -1, 0, 8, 34, 244, 14);
  add(kClassStatic, "Free disk space:", -1, 0, 8, 58, 104, 14);
  // Empty, but with an id of its own where the fixed labels have -1, so its text can be set later.
  add(kClassStatic, "", 400, 0, 116, 58, 70, 14);
  add(kClassStatic, "MBytes", -1, 0, 192, 58, 60, 14);
  add(kClassStatic, "Capture file size:", -1, 0, 8, 82, 104, 14);
  // Starts 2 above its labels because it is 4 taller: both centre on y 89.
  add(kClassEdit, "", 401, 0, 116, 80, 70, 18);
  add(kClassStatic, "MBytes", -1, 0, 192, 82, 60, 14);
  // The buttons span 66 to 194, leaving 66 on either side of the 260 width.
  add(kClassButton, "OK", 1, BS_DEFPUSHBUTTON, 66, 112, 60, 22);
  add(kClassButton, "Cancel", 2, BS_PUSHBUTTON, 134, 112, 60, 22);
  RegisterDialogTemplate(t);
}
