// What the audio/video control panel and its mode and negotiation panels do apart from their windows:
// the picture adjustments, the colour bypass, the input and audio changes, the front panel's two
// status lines with their spinner, the encoding-mode start and the negotiation panel's tick. The
// layers above capture (front panel, negotiation) are reached through installable links; a link not
// installed does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pipeline/restart.h"  // gAVControlsRefresh: set by every encoder restart

struct AVPanelLinks {
  void (*setStatusLine1)(const char* text) = nullptr;
  void (*setStatusLine2)(const char* text) = nullptr;
  int (*statusLinesBusy)() = nullptr;          // a system-error box holds the status lines
  void (*startNegotiation)(int mode) = nullptr;  // StartABNVbrThread
  // The negotiation panel's restart; null: pause, stop recording, RestartVideoEncoder with 2. Empty in
  // the program on purpose (the default is the panel's own restart); tests record it here.
  void (*restartEncoder)() = nullptr;
};
void SetAVPanelLinks(const AVPanelLinks& links);
AVPanelLinks GetAVPanelLinks();


// ---- picture adjustments, bypass, inputs ---------------------------------------------------------
void ResetProcAmp();  // 214, 255, 180, 0, 0
void SaveProcAmp();   // "cBrightness", "wContrast", "wSatU", "cHue"
// ResetProcAmp, then the record from the settings (saturation V from U).
void LoadProcAmp();
int IsNoOsprey();
// "bypas_color" when "video_source" is above 1, else 0.
int GetBypassColor();
// The bypass forced off for sources 0 to 2, an AJA capture or DV; sent to the card and written.
// Answers the bypass applied.
int UpdateBypassColor(int wish);
void ChangeVideoInput(int input, int restart);
void SetAudioInput(int input);

// ---- the front panel's status lines -----------------------------------------------------------
struct AVStatusFigures {
  int encoding = 0;           // gEncodingEnabled
  int network = 0;            // "Network" of the published record
  int e1 = 0;                 // gE1Mode
  bool sending = true;        // EnableNetworkSend
  double sendRateKbit = 0;    // what left the machine (WireBytesPerSecond), Kbps of 1024 bit/s
  int quality = 0, averageQuality = 0;
  int width = 0, height = 0, resolution = 0;
  int vbufferIndex = 0, encoderDrops = 0;  // encoderDrops: EncoderDroppedPictures
  double framesCaptured = 0;
};
struct AVStatusLines {
  std::string line1, line2;
};
// One 500-ms tick: advances the spinner ('/', '-', '|'), shows '$' when no frame arrived since the
// last tick, and answers the two lines.
AVStatusLines NextStatusLines(const AVStatusFigures& figures);
// The tick's statistics from the system's counters; writes the status lines unless a restart runs or
// the lines are busy.
void UpdateAVStatistics();

// ---- mode buttons and negotiation panel ---------------------------------------------------------
extern std::atomic<int32_t> gABNPanelShown;
extern std::atomic<int32_t> gABNPanelShowPending;
extern std::atomic<int32_t> gABNPanelResult;  // 0 nothing, 1 apply with restart, -1 cancelled

// The mode text and negotiation mode of a mode button (1 to 5); starts the negotiation and marks the
// panel shown. *acceptEnabled: whether Accept and Next are enabled.
std::string SelectEncoderMode(int mode, bool* acceptEnabled);
// The negotiation mode of a panel mode: 4 → 0, 5 → 7, others unchanged.
int NegotiationModeOf(int mode);

// The negotiation panel's view after a tick.
struct ABNPanelView {
  bool visibilityChanged = false;
  bool visible = false;
  bool valuesChanged = false;
  std::string caption, bitrate, latency, minBitrate, maxLatency;
  bool restarted = false;
  bool ended = false;
};
ABNPanelView ABNPanelTick();
void ABNPanelCommand(int command);  // kAbnCancelButton, kAbnAcceptButton or kAbnNextButton
void ResetABNPanelState();          // the panel's words as at start-up (tests)
