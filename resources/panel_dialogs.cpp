#include "resources/panel_dialogs.h"

#include "platform/ui_dialog.h"

namespace {

struct Builder {
  DialogTemplate t;
  void Add(const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  }
  void Radio(const char* text, int id, int x, int y, int w = 60) { Add(kClassButton, text, id, BS_AUTORADIOBUTTON, x, y, w, 10); }
  void Text(const char* text, int x, int y, int w = 70) { Add(kClassStatic, text, -1, 0, x, y, w, 14); }
};

void AVControls() {
  Builder b;
  b.t.id = 101;
  b.t.title = "A/V Controls";
  b.t.width = 292;
  b.t.height = 358;
  b.t.panel = true;
  // Three columns of choices, the level meter under the standards, the figures in two columns.
  b.Text("Video input", 6, 6, 90);
  b.Radio("S-Video", 1005, 6, 20, 90);
  b.Radio("Composite", 1006, 6, 32, 90);
  b.Radio("SDI", 1010, 6, 44, 90);
  b.Radio("DV", 1029, 6, 56, 90);
  b.Text("Audio input", 100, 6, 90);
  b.Radio("RCA", 4010, 100, 20, 90);
  b.Radio("XLR", 4011, 100, 32, 90);
  b.Radio("AES/EBU", 4012, 100, 44, 90);
  b.Radio("SDI 1/2", 4013, 100, 56, 90);
  b.Radio("DV AUDIO", 4014, 100, 68, 90);
  b.Radio("SDI 3/4", 4015, 100, 80, 90);
  b.Text("Standard", 196, 6, 90);
  b.Radio("NTSC", 1007, 196, 20, 90);
  b.Radio("NTSC-J", 1008, 196, 32, 90);
  b.Radio("PAL", 1011, 196, 44, 90);
  b.Radio("24", 1085, 196, 56, 90);
  b.Text("Audio level", 196, 68, 90);
  b.Add(kClassProgress, "", 1014, 0, 196, 83, 90, 8);
  const struct {
    const char* label;
    int id;
  } figures[] = {{"Cap. drops", 1015}, {"Enc. drops", 1016}, {"Net buffer", 1017}, {"Packets", 1018},
                 {"Bytes", 1019}, {"Bitrate", 1027}, {"Ready", 1020}, {"Quality", 1024}, {"Average Q", 1026}};
  for (int i = 0; i < 9; i++) {
    const int x = i < 5 ? 6 : 150, y = 100 + (i % 5) * 16;
    b.Text(figures[i].label, x, y + 2, 88);
    b.Add(kClassEdit, "", figures[i].id, 0, x + 90, y, 48, 12);
  }
  b.Text("Preview", 6, 184, 90);
  b.Radio("Original", 1012, 6, 198, 136);
  b.Radio("Encoder output", 1013, 6, 210, 136);
  // The "Info" box, filled by the menu rebuild, beside the buttons.
  // One line each, two for the local and the decoder addresses (one per interface).
  b.Text("Info", 150, 184, 136);
  int infoY = 198;
  for (int id = 1076; id <= 1084; id++) {
    const int lines = id == 1078 || id == 1079 ? 2 : 1;
    b.Add(kClassStatic, "", id, 0, 150, infoY, 136, 14 * lines);
    infoY += 14 * lines;
  }
  b.Add(kClassButton, "STOP", 1031, BS_PUSHBUTTON, 6, 226, 136, 16);
  b.Add(kClassButton, "RESTART", 1021, BS_PUSHBUTTON, 6, 246, 136, 16);
  b.Add(kClassButton, "NEW KEY FRAME", 1032, BS_PUSHBUTTON, 6, 266, 136, 16);
  b.Add(kClassButton, "CLOSE", 1022, BS_PUSHBUTTON, 6, 286, 136, 16);
  RegisterDialogTemplate(b.t);
}

void ModeButtons() {
  Builder b;
  b.t.id = 123;
  b.t.title = "Mode";
  b.t.width = 352;
  b.t.height = 73;
  b.t.panel = true;
  const struct {
    const char* text;
    int id;
  } buttons[] = {{"Low Delay", 1086}, {"Talking Head", 1090}, {"Action", 1087}, {"Reliable", 1085},
                 {"Satellite", 1088}, {"Advanced", 1089}};
  int x = 6;
  for (const auto& button : buttons) {
    b.Add(kClassButton, button.text, button.id, BS_PUSHBUTTON, x, 8, 50, 40);
    x += 56;
  }
  b.Add(kClassButton, "^", 1091, BS_PUSHBUTTON, 6, 54, 340, 12);
  RegisterDialogTemplate(b.t);
}

void Negotiation() {
  Builder b;
  b.t.id = 124;
  b.t.title = "Auto Bandwidth Negotiation (59s)";
  b.t.width = 170;
  b.t.height = 104;
  b.t.panel = true;
  b.Add(kClassStatic, "Mode: Handshakable", 1094, 0, 6, 4, 158, 14);
  const struct {
    const char* label;
    const char* value;
    int id;
  } rows[] = {{"Bitrate:", "0 kbps", 1095}, {"Latency:", "0 ms", 1096}, {"Min Bitrate:", "0 kbps", 1097},
              {"Max Latency:", "0 ms", 1098}};
  int y = 18;
  for (const auto& row : rows) {
    b.Text(row.label, 6, y, 72);
    b.Add(kClassStatic, row.value, row.id, 0, 80, y, 84, 14);
    y += 14;
  }
  b.Add(kClassButton, "Accept", 1092, BS_DEFPUSHBUTTON, 6, 80, 50, 16);
  b.Add(kClassButton, "Next", 3, BS_PUSHBUTTON, 60, 80, 50, 16);
  b.Add(kClassButton, "Cancel", 2, BS_PUSHBUTTON, 114, 80, 50, 16);
  RegisterDialogTemplate(b.t);
}

}  // namespace

void RegisterPanelDialogs() {
  AVControls();
  ModeButtons();
  Negotiation();
}
