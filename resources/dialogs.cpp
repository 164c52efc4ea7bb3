// Dialog templates 600 (About), 4022 (value dialog) and the edit-field settings dialogs (4018, 705, 4020,
// 4019, 608, 606), and the registration of every resource.
#include <utility>
#include <vector>

#include "capture/capture_hooks.h"
#include "platform/ui_dialog.h"
#include "resources/resources.h"

// Defined in main_menu.cpp and ip_config_dialog.cpp and declared here by hand, so a changed
// signature there shows up only when the program is linked.
void RegisterMainMenuResources();
void RegisterIpConfigDialog();

namespace {

// Fills the template by position: style comes before the rectangle, and the rectangle is x, y,
// width, height. Captions that are never addressed take id -1; text that is set at run time needs
// an id of its own.
DialogControlTemplate Control(const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
  return DialogControlTemplate{cls, text, id, style, x, y, w, h};
}

void RegisterAboutDialog() {
  DialogTemplate t;
  t.id = kAboutDialog;
  t.title = "About";
  t.width = 260;
  t.height = 120;
  // Controls 111 and 1023 start empty: AboutDlgProc fills them by these ids when the box opens. At
  // 14 a line, the height of 54 holds the three lines BuildAboutText makes when the full-duplex
  // line is present.
  t.controls = {Control(kClassStatic, "", 111, 0, 10, 10, 240, 54),
                Control(kClassStatic, "", 1023, 0, 10, 68, 240, 14),
                Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 100, 90, 60, 22)};
  RegisterDialogTemplate(t);
}

// The label on a line of its own above the field, the unit beside the field: long labels and units
// are shown whole.
void RegisterValueDialog() {
  DialogTemplate t;
  t.id = 4022;
  t.title = "Value";
  t.width = 260;
  t.height = 72;
  // Label 322, field 321 and unit 323 are registered blank, so nothing in the template tells which
  // value is being edited. The unit starts 6 past the field's right edge (86) and runs to 254,
  // which leaves the same margin of 6 as on the left.
  t.controls = {Control(kClassStatic, "", 322, 0, 6, 6, 248, 14), Control(kClassEdit, "", 321, 0, 6, 22, 80, 16),
                Control(kClassStatic, "", 323, 0, 92, 24, 162, 14),
                Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 60, 48, 60, 18),
                Control(kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 140, 48, 60, 18)};
  RegisterDialogTemplate(t);
}

// An edit-field settings dialog: a label, edit 316, a unit (on a line of its own: some are long
// sentences), OK and Cancel.
void RegisterEditSettingDialog(int id, const char* title, const char* label, const char* unit) {
  DialogTemplate t;
  t.id = id;
  t.title = title;
  t.width = 340;
  t.height = 88;
  // Field 316 is the same in every dialog made here, so only the dialog id tells which setting an
  // entered value belongs to. An empty label or unit still gets its control, which keeps the
  // layout equal for all of them.
  t.controls = {Control(kClassStatic, label, -1, 0, 6, 6, 328, 14), Control(kClassEdit, "", 316, 0, 6, 22, 80, 16),
                Control(kClassStatic, unit, -1, 0, 6, 42, 328, 14),
                Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 100, 64, 60, 18),
                Control(kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 180, 64, 60, 18)};
  RegisterDialogTemplate(t);
}

void RegisterSettingsDialogs() {
  // The limits and multiples named in these titles and labels are only text. The template carries
  // no range, so changing one here does not change what is accepted.
  RegisterEditSettingDialog(4018, "Change Key frame rate", "Key frame every", "frames");
  RegisterEditSettingDialog(705, "Change Multicast TTL (1..255)", "", "hops");
  RegisterEditSettingDialog(4020, "Change IP packet size (16..1952)", "A multiple of 16", "bytes");
  RegisterEditSettingDialog(4019, "Change Target port", "Enter UDP port number for decoder", "");
  RegisterEditSettingDialog(608, "Change VBR buffer size", "VBR buffer size ( 0.1 to 20 seconds, in tenths )", "Seconds");
  // The field counts kilobits, so the 'k' of the hint stands for 1024 of them: 4k is 4 x 1024 =
  // 4096 kbps.
  RegisterEditSettingDialog(606, "Change Target bitrate", "Kilobits per second",
                            "Accepts 'k'. Example 4k equals 4096 kbps (4Mbps)");
}

// A dialog of fields with OK and Cancel centred along its bottom. Sizes are the view's pixels: a line
// of text takes 14, an edit field 18.
void RegisterDialog(int id, const char* title, std::vector<DialogControlTemplate> fields, int width = 220,
                    int height = 96) {
  DialogTemplate t;
  t.id = id;
  t.title = title;
  t.width = width;
  t.height = height;
  t.controls = std::move(fields);
  // Two buttons of 60 with a gap of 8 take 128, hence the start at half the width less 64. At the
  // default width of 220 they stand at 46 and 114 and end at 174, leaving 46 on both sides. Fields
  // have to end above height - 28: 68 at the default height, 98 for dialog 108 with its height of
  // 126.
  t.controls.push_back(Control(kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, width / 2 - 64, height - 28, 60, 22));
  t.controls.push_back(Control(kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, width / 2 + 4, height - 28, 60, 22));
  RegisterDialogTemplate(t);
}

void RegisterChoiceDialogs() {
  RegisterDialog(108, "Prefer Quality over Frame-rate",
                 {Control(kClassButton, "Prefer quality over frame-rate", 1043, BS_AUTOCHECKBOX, 8, 6, 250, 16),
                  Control(kClassStatic, "I-Frame (key)", -1, 0, 8, 30, 130, 14),
                  Control(kClassEdit, "", 1040, 0, 142, 28, 50, 18),
                  Control(kClassStatic, "P/B-Frames (delta)", -1, 0, 8, 52, 130, 14),
                  Control(kClassEdit, "", 1042, 0, 142, 50, 50, 18),
                  Control(kClassStatic, "0- the highest quality, 300-the lowest quality", -1, 0, 8, 74, 264, 14)},
                 280, 126);
  // Dialogs 102 and 605 both use id 1025 in the same place, but here it is an address control and
  // in 605 a plain edit field. Code shared between them cannot assume one class.
  RegisterDialog(102, "Change Decoder IP", {Control(kClassAddress, "", 1025, 0, 40, 22, 140, 20)});
  RegisterDialog(605, "Change Monitor  IP", {Control(kClassEdit, "", 1025, 0, 40, 22, 140, 20)});
  RegisterDialog(kFrameRateDialog, "Choose Frame Rate",
                 {Control(kClassButton, "Use Frame Rate", 406, BS_AUTOCHECKBOX, 8, 6, 130, 16),
                  Control(kClassStatic, "&Frame Rate:", -1, 0, 8, 32, 80, 14),
                  Control(kClassEdit, "", 402, 0, 92, 30, 60, 18),
                  Control(kClassStatic, "f/sec", -1, 0, 158, 32, 50, 14)});
  RegisterDialog(kTimeLimitDialog, "Capture Time Limit",
                 {Control(kClassButton, "Use Time Limit", 405, BS_AUTOCHECKBOX, 8, 6, 130, 16),
                  Control(kClassStatic, "&Time Limit:", -1, 0, 8, 32, 80, 14),
                  Control(kClassEdit, "", 404, 0, 92, 30, 60, 18),
                  Control(kClassStatic, "sec", -1, 0, 158, 32, 50, 14)});
  // The order is the order of the ids: label i names field 1701 + i, from CWND at 1701 to JITTER2
  // Percent at 1707. Check boxes 1708 and 1709 follow directly, so an eighth label would give its
  // field an id already in use. The loop's bound of 7 has to match this list.
  static const char* const kTvkrLabels[] = {"CWND", "CWND_MIN", "CWND_MAX", "ACK_TO", "SND_TO", "RTT Multiplier",
                                            "JITTER2 Percent"};
  std::vector<DialogControlTemplate> tvkr = {
      Control(kClassButton, "Enable TVKR", 1709, BS_AUTOCHECKBOX, 8, 6, 130, 16),
      Control(kClassButton, "Manual TVKR", 1708, BS_AUTOCHECKBOX, 172, 6, 130, 16),
      Control(kClassStatic, "Manual settings", -1, 0, 8, 28, 320, 14)};
  // Two columns of label and field, a row every 22 pixels.
  for (int i = 0; i < 7; ++i) {
    // Fills row by row, left then right: i = 5 gives x = 8 + 164 = 172 and y = 46 + 2 * 22 = 90.
    // The odd seventh entry stands alone on the left at y = 112 and ends at 130, clear of the
    // buttons at 142.
    const int x = 8 + (i % 2) * 164, y = 46 + (i / 2) * 22;
    // The label is 14 high beside a field of 18, so 2 down centres it on the field.
    tvkr.push_back(Control(kClassStatic, kTvkrLabels[i], -1, 0, x, y + 2, 108, 14));
    tvkr.push_back(Control(kClassEdit, "", 1701 + i, 0, x + 110, y, 46, 18));
  }
  RegisterDialog(4021, "TVKR Settings", std::move(tvkr), 336, 170);
}

}  // namespace

// Order does not matter between these calls, as each registers ids of its own. A new resource
// needs its call here to exist at run time.
void RegisterShellResources() {
  RegisterMainMenuResources();
  RegisterAboutDialog();
  RegisterValueDialog();
  RegisterSettingsDialogs();
  RegisterChoiceDialogs();
  RegisterIpConfigDialog();
}
