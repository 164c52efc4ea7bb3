/*
 * Builds the templates of three control panels and hands them to the window layer; no window is
 * created here. Each panel function fills its own Builder, first the id, title and size and then
 * the controls, and registers the result last, so no state passes between them. Positions are
 * worked out by hand or in small loops over tables, so adding an entry usually means checking the
 * panel's size too. The registration has to run before a panel is started from its template.
 */
#include "resources/panel_dialogs.h"

#include "capture/av_panel_ids.h"
#include "platform/ui_dialog.h"

namespace {

// The template is open to its user, who sets the size and flags directly; the helpers only append
// controls. Radio fixes the height at 10, to suit rows 12 apart, and Text gives id -1, so it suits
// only captions that never change.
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
  b.t.id = kAVControlsDialog;
  b.t.title = "A/V Controls";
  b.t.width = 304;
  b.t.height = 358;
  b.t.panel = true;
  // Three columns of choices, the level meter under the standards, the figures in two columns.
  b.Text("Video input", 6, 6, 90);
  b.Radio("S-Video", kAvVideoInputHdmi, 6, 20, 90);
  b.Radio("Composite", kAvVideoInputComposite, 6, 32, 90);
  b.Radio("SDI", kAvVideoInputSdi, 6, 44, 90);
  b.Radio("DV", kAvVideoInputDv, 6, 56, 90);
  b.Text("Audio input", 100, 6, 90);
  b.Radio("RCA", kAvAudioInputRca, 100, 20, 90);
  b.Radio("XLR", kAvAudioInputXlr, 100, 32, 90);
  b.Radio("AES/EBU", kAvAudioInputAesEbu, 100, 44, 90);
  b.Radio("SDI 1/2", kAvAudioInputSdi12, 100, 56, 90);
  b.Radio("DV AUDIO", kAvAudioInputDv, 100, 68, 90);
  b.Radio("SDI 3/4", kAvAudioInputSdi34, 100, 80, 90);
  b.Text("Standard", 196, 6, 90);
  b.Radio("NTSC", kAvStandard5994, 196, 20, 90);
  b.Radio("NTSC-J", kAvStandard2398, 196, 32, 90);
  b.Radio("PAL", kAvStandard50, 196, 44, 90);
  b.Radio("24", kAvStandard24, 196, 56, 90);
  b.Text("Audio level", 196, 68, 90);
  b.Add(kClassProgress, "", kAvAudioLevelMeter, 0, 196, 83, 90, 8);
  // The order decides the place: the first five figures go down the left column, the rest down the
  // right.
  const struct {
    const char* label;
    int id;
  } figures[] = {{"Cap. drops", kAvCaptureDrops}, {"Enc. drops", kAvEncoderDrops},
                 {"Net buffer", kAvNetBufferFree},  {"Packets", kAvNetBufferPackets},
                 {"Bytes", kAvNetBufferBytes},      {"Bitrate", kAvBitrate},
                 {"Ready", kAvFramesReady},         {"Quality", kAvQuality},
                 {"Average Q", kAvAverageQuality}};
  for (int i = 0; i < 9; i++) {
    // For i = 7 (Quality) this gives x = 150 and y = 100 + 2 * 16 = 132. The right column has room
    // for one more; an eleventh entry would wrap to the top row and cover Net buffer's right-hand
    // neighbour. The loop's bound is a plain 9 and has to follow the table.
    const int x = i < 5 ? 6 : 150, y = 100 + (i % 5) * 16;
    b.Text(figures[i].label, x, y + 2, 88);
    b.Add(kClassEdit, "", figures[i].id, 0, x + 90, y, 48, 12);
  }
  b.Text("Preview", 6, 184, 90);
  b.Radio("Original", kAvPreviewOriginal, 6, 198, 136);
  b.Radio("Encoder output", kAvPreviewEncoderOutput, 6, 210, 136);
  // The "Info" box, filled by the menu rebuild, beside the buttons.
  // One line each, two for the local and the decoder addresses (one per interface), wide enough for
  // the longest audio line ("AAC-LB, 44 kHz, 5.1 Ch") in the view's font.
  b.Text("Info", 150, 184, 148);
  int infoY = 198;
  // Relies on the info ids being consecutive: each id from first to last gets a control, in id
  // order. The running infoY lets a two-line entry push the later ones down by 28 instead of 14.
  // From 198, eleven lines end at 352, within the panel's 358; a twelfth would not fit.
  for (int id = kAvInfoFirst; id <= kAvInfoLast; id++) {
    const int lines = id == kAvInfoLocalAddress || id == kAvInfoDecoderAddress ? 2 : 1;
    b.Add(kClassStatic, "", id, 0, 150, infoY, 148, 14 * lines);
    infoY += 14 * lines;
  }
  b.Add(kClassButton, "STOP", kAvStopButton, BS_PUSHBUTTON, 6, 226, 136, 16);
  b.Add(kClassButton, "RESTART", kAvRestartButton, BS_PUSHBUTTON, 6, 246, 136, 16);
  b.Add(kClassButton, "NEW KEY FRAME", kAvNewKeyFrameButton, BS_PUSHBUTTON, 6, 266, 136, 16);
  b.Add(kClassButton, "CLOSE", kAvCloseButton, BS_PUSHBUTTON, 6, 286, 136, 16);
  RegisterDialogTemplate(b.t);
}

void ModeButtons() {
  Builder b;
  b.t.id = kModeButtonsDialog;
  b.t.title = "Mode";
  // Six buttons wide enough for their names, the hide button under them.
  constexpr int kButtonWidth = 80, kGap = 4;
  // Margins of 6, six buttons and the five gaps between them: 6 + 480 + 20 + 6 = 512. The loop
  // below takes any number of buttons, but this width counts six, so a seventh needs both factors
  // raised.
  b.t.width = 6 + 6 * kButtonWidth + 5 * kGap + 6;
  b.t.height = 73;
  b.t.panel = true;
  const struct {
    const char* text;
    int id;
  } buttons[] = {{"Low Delay", kModeLowDelayButton}, {"Talking Head", kModeTalkingHeadButton},
                 {"Action", kModeActionButton},       {"Reliable", kModeReliableButton},
                 {"Satellite", kModeSatelliteButton}, {"Advanced", kModeAdvancedButton}};
  int x = 6;
  for (const auto& button : buttons) {
    b.Add(kClassButton, button.text, button.id, BS_PUSHBUTTON, x, 8, kButtonWidth, 40);
    x += kButtonWidth + kGap;
  }
  // Spans the whole row of buttons (512 - 12 = 500), so the width has to be set before this line.
  b.Add(kClassButton, "^", kModeHideButton, BS_PUSHBUTTON, 6, 54, b.t.width - 12, 12);
  RegisterDialogTemplate(b.t);
}

void Negotiation() {
  Builder b;
  b.t.id = kABNDialog;
  b.t.title = "Auto Bandwidth Negotiation (59s)";
  b.t.width = 206;
  b.t.height = 106;
  b.t.panel = true;
  b.Add(kClassStatic, "Mode: Handshakable", kAbnModeText, 0, 6, 4, 194, 14);
  // The values are starting texts, replaceable through their ids; the labels have none.
  const struct {
    const char* label;
    const char* value;
    int id;
  } rows[] = {{"Bitrate:", "0 kbps", kAbnBitrateText}, {"Latency:", "0 ms", kAbnLatencyText},
              {"Min Bitrate:", "0 kbps", kAbnMinBitrateText}, {"Max Latency:", "0 ms", kAbnMaxLatencyText}};
  // Rows start at 18, 32, 46 and 60, so the last ends at 74, just above the buttons at 80. A fifth
  // would run into them unless the buttons and the height move down.
  int y = 18;
  for (const auto& row : rows) {
    b.Text(row.label, 6, y, 86);
    b.Add(kClassStatic, row.value, row.id, 0, 94, y, 106, 14);
    y += 14;
  }
  // Accept is the default button. The three widths of 62 with gaps of 4 end at 200, 6 short of the
  // panel's edge.
  b.Add(kClassButton, "Accept", kAbnAcceptButton, BS_DEFPUSHBUTTON, 6, 80, 62, 20);
  b.Add(kClassButton, "Next", kAbnNextButton, BS_PUSHBUTTON, 72, 80, 62, 20);
  b.Add(kClassButton, "Cancel", kAbnCancelButton, BS_PUSHBUTTON, 138, 80, 62, 20);
  RegisterDialogTemplate(b.t);
}

}  // namespace

void RegisterPanelDialogs() {
  AVControls();
  ModeButtons();
  Negotiation();
}
