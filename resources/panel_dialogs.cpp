#include "resources/panel_dialogs.h"

#include "platform/ui_dialog.h"

namespace {

struct Builder {
  DialogTemplate t;
  void Add(const char* cls, const char* text, int id, uint32_t style, int x, int y, int w, int h) {
    t.controls.push_back(DialogControlTemplate{cls, text, id, style, x, y, w, h});
  }
  void Radio(const char* text, int id, int x, int y, int w = 60) { Add(kClassButton, text, id, BS_AUTORADIOBUTTON, x, y, w, 10); }
  void Field(int id, int x, int y) { Add(kClassEdit, "", id, 0, x, y, 40, 12); }
  void Text(const char* text, int x, int y, int w = 70) { Add(kClassStatic, text, -1, 0, x, y, w, 8); }
};

void AVControls() {
  Builder b;
  b.t.id = 101;
  b.t.title = "A/V Controls";
  b.t.width = 292;
  b.t.height = 277;
  b.t.panel = true;
  b.Text("Video input", 8, 6);
  b.Radio("S-Video", 1005, 8, 18);
  b.Radio("Composite", 1006, 8, 30);
  b.Radio("SDI", 1010, 8, 42);
  b.Radio("DV", 1029, 8, 54);
  b.Text("Audio input", 78, 6);
  b.Radio("RCA", 4010, 78, 18);
  b.Radio("XLR", 4011, 78, 30);
  b.Radio("AES/EBU", 4012, 78, 42);
  b.Radio("SDI 1/2", 4013, 78, 54);
  b.Radio("DV AUDIO", 4014, 78, 66);
  b.Radio("SDI 3/4", 4015, 78, 78);
  b.Text("Video standard", 148, 6);
  b.Radio("NTSC", 1007, 148, 18);
  b.Radio("NTSC-J", 1008, 148, 30);
  b.Radio("PAL", 1011, 148, 42);
  b.Radio("24", 1085, 148, 54);
  b.Text("Audio level", 218, 6);
  b.Add(kClassProgress, "", 1014, 0, 218, 18, 66, 10);
  b.Text("Dropped (capture)", 8, 100);
  b.Field(1015, 90, 98);
  b.Text("Dropped (encoder)", 8, 116);
  b.Field(1016, 90, 114);
  b.Text("Net buffer free", 8, 132);
  b.Field(1017, 90, 130);
  b.Text("Packets", 8, 148);
  b.Field(1018, 90, 146);
  b.Text("Bytes", 8, 164);
  b.Field(1019, 90, 162);
  b.Text("Bitrate", 148, 100);
  b.Field(1027, 230, 98);
  b.Text("Frames ready", 148, 116);
  b.Field(1020, 230, 114);
  b.Text("Quality", 148, 132);
  b.Field(1024, 230, 130);
  b.Text("Average quality", 148, 148);
  b.Field(1026, 230, 146);
  b.Text("Preview", 8, 184);
  b.Radio("Original", 1012, 8, 196);
  b.Radio("Encoder output", 1013, 78, 196, 80);
  for (int id = 1076; id <= 1084; id++) b.Add(kClassStatic, "", id, 0, 148, 166 + (id - 1076) * 9, 136, 8);
  b.Add(kClassButton, "STOP", 1031, BS_PUSHBUTTON, 8, 254, 60, 16);
  b.Add(kClassButton, "RESTART", 1021, BS_PUSHBUTTON, 78, 254, 60, 16);
  b.Add(kClassButton, "NEW KEY FRAME", 1032, BS_PUSHBUTTON, 148, 254, 66, 16);
  b.Add(kClassButton, "CLOSE", 1022, BS_PUSHBUTTON, 224, 254, 60, 16);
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
  b.t.width = 145;
  b.t.height = 91;
  b.t.panel = true;
  b.Add(kClassStatic, "Mode: Handshakable", 1094, 0, 6, 4, 133, 8);
  const struct {
    const char* label;
    const char* value;
    int id;
  } rows[] = {{"Bitrate:", "0 kbps", 1095}, {"Latency:", "0 ms", 1096}, {"Min Bitrate:", "0 kbps", 1097},
              {"Max Latency:", "0 ms", 1098}};
  int y = 16;
  for (const auto& row : rows) {
    b.Text(row.label, 6, y, 50);
    b.Add(kClassStatic, row.value, row.id, 0, 60, y, 79, 8);
    y += 11;
  }
  b.Add(kClassButton, "Accept", 1092, BS_DEFPUSHBUTTON, 6, 70, 40, 14);
  b.Add(kClassButton, "Next", 3, BS_PUSHBUTTON, 52, 70, 40, 14);
  b.Add(kClassButton, "Cancel", 2, BS_PUSHBUTTON, 98, 70, 40, 14);
  RegisterDialogTemplate(b.t);
}

}  // namespace

void RegisterPanelDialogs() {
  AVControls();
  ModeButtons();
  Negotiation();
}
