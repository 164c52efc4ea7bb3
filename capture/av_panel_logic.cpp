/*
 * Turns counters and settings into the text of the front panel and the negotiation panel, and
 * turns their commands into card calls, stored settings and requests. No window is touched here:
 * results go back as strings and view structs, and the layers above are reached through a copied
 * set of links. Counters pass through AVStatusFigures to NextStatusLines, which keeps the spinner
 * between ticks. A negotiation begins in SelectEncoderMode, and repeated ABNPanelTick calls carry
 * it to its end through three shared atomics. Input changes only raise gRestartRequest.
 */
#include "capture/av_panel_logic.h"

#include <cstdio>
#include <mutex>

#include "capture/av_panel_ids.h"
#include "capture/osprey_control.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "pipeline/pipeline_status.h"
#include "transport/pipeline_state.h"
#include "transport/wire_bytes.h"
#include "pipeline/queue_figures.h"

std::atomic<int32_t> gABNPanelShown{0};
// Starts at 1 with the panel not shown, so the first tick reports it hidden.
std::atomic<int32_t> gABNPanelShowPending{1};
std::atomic<int32_t> gABNPanelResult{0};

namespace {

std::mutex gLinksLock;
AVPanelLinks gLinks;

// The status-line spinner, on the panel's thread only.
int gSpinner = 0;
double gLastFramesCaptured = -1;

// The negotiation panel's last time shown, on its thread only.
int32_t gLastTimeShown = -1;

// The format must take exactly one int; text beyond 63 characters is cut off.
std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

const char* const kModeNames[] = {"Low Delay", "Talking Head", "Action", "Reliable", "Satellite"};

}  // namespace

void SetAVPanelLinks(const AVPanelLinks& links) {
  std::lock_guard<std::mutex> lock(gLinksLock);
  gLinks = links;
}
AVPanelLinks GetAVPanelLinks() {
  std::lock_guard<std::mutex> lock(gLinksLock);
  // Callers get a copy and call the links after the lock is released, so a link may itself use
  // these two functions without deadlock.
  return gLinks;
}

void ResetProcAmp() {
  gOspreyProcAmp.contrast = 214;
  gOspreyProcAmp.saturationU = 255;
  // Integer division: 45900 / 254 gives 180.
  gOspreyProcAmp.saturationV = 255 * 180 / 254;
  gOspreyProcAmp.brightness = 0;
  gOspreyProcAmp.hue = 0;
}

void SaveProcAmp() {
  WriteSettingInt("cBrightness", gOspreyProcAmp.brightness);
  WriteSettingInt("wContrast", gOspreyProcAmp.contrast);
  WriteSettingInt("wSatU", gOspreyProcAmp.saturationU);
  // Saturation V is not stored, because loading derives it from U.
  WriteSettingInt("cHue", gOspreyProcAmp.hue);
}

void LoadProcAmp() {
  ResetProcAmp();
  gOspreyProcAmp.brightness = static_cast<uint8_t>(ReadSettingInt("cBrightness", gOspreyProcAmp.brightness));
  gOspreyProcAmp.contrast = static_cast<uint16_t>(ReadSettingInt("wContrast", gOspreyProcAmp.contrast));
  gOspreyProcAmp.saturationU = static_cast<uint16_t>(ReadSettingInt("wSatU", gOspreyProcAmp.saturationU));
  gOspreyProcAmp.saturationV = static_cast<uint16_t>(gOspreyProcAmp.saturationU * 180 / 254);
  gOspreyProcAmp.hue = static_cast<uint8_t>(ReadSettingInt("cHue", 0));
}

// The first call fixes the answer for the rest of the run, so it must not come before the driver
// is open.
int IsNoOsprey() {
  // Computed once: the model is known from start-up's driver open on.
  static const int noOsprey = Osprey_GetModel() == 0 ? 1 : 0;
  return noOsprey;
}

int GetBypassColor() { return ReadSettingInt("video_source", 0) > 1 ? ReadSettingInt("bypas_color", 0) : 0; }

int UpdateBypassColor(int wish) {
  int on = wish;
  // Sources 0, 1 and 2 give -1, 0 and 1 and force the bypass off; source 3 gives 2 and keeps the
  // wish.
  if (ReadSettingInt("video_source", 0) - 1 < 2 || gAjaCapture.load() != 0 || isDV.load() != 0) on = 0;
  Osprey_SetBypassColor(on);
  // A forced 0 is stored too, so going back to source 3 later does not bring the earlier wish
  // back.
  WriteSettingInt("bypas_color", on);
  return on;
}

void ChangeVideoInput(int input, int restart) {
  Osprey_SetVideoInput(input);
  if (restart) {
    LogPrintf("ChangeVideoInput:  restart");
    gRestartRequest = 1;
  }
}

void SetAudioInput(int input) {
  // Written before the request is raised, so that whoever acts on the request can already read the
  // new input.
  WriteSettingInt("audio_input", input);
  LogPrintf("SetAudioInput/resart");
  gRestartRequest = 1;
}

AVStatusLines NextStatusLines(const AVStatusFigures& f) {
  static const char kSpinner[] = {'/', '-', '|'};
  char spin = kSpinner[gSpinner];
  // The position advances even on ticks that show '$' instead.
  gSpinner = (gSpinner + 1) % 3;
  if (f.framesCaptured == gLastFramesCaptured) spin = '$';
  gLastFramesCaptured = f.framesCaptured;
  const char* transport = f.network == 2 ? "ASI" : f.network == 1 ? (f.e1 ? "E1" : "T1") : "IP";
  AVStatusLines lines;
  char text[96];
  if (f.encoding == 0) {
    lines.line1 = "VID-CAP STOPPED";
  } else if (!f.sending) {
    std::snprintf(text, sizeof(text), "%s OFF QC=%d,%d", transport, f.quality, f.averageQuality);
    lines.line1 = text;
  } else {
    std::snprintf(text, sizeof(text), "%s %1.1fM QC=%d,%d", transport, f.sendRateKbit / 1024, f.quality,
                  f.averageQuality);
    lines.line1 = text;
  }
  // For example, 1080 lines at resolution 4 show as 540, while 360 lines stay 360.
  const int height = f.resolution >= 4 && f.height >= 480 ? f.height / 2 : f.height;
  std::snprintf(text, sizeof(text), "%dx%d%cV=%d,%d", f.width, height, spin, f.vbufferIndex, f.encoderDrops);
  lines.line2 = text;
  return lines;
}

void UpdateAVStatistics() {
  if (gRestartInProgress.load() != 0) return;
  AVStatusFigures f;
  f.encoding = gEncodingEnabled.load();
  f.network = CurrentEncoderConfig()->Network;
  f.e1 = gE1Mode.load();
  f.sending = EnableNetworkSend.load() != 0;
  // 524288 bytes per second give 4096 here, which the status line divides by 1024 and shows as
  // "4.0M".
  f.sendRateKbit = WireBytesPerSecond() * 8.0 / 1024.0;
  f.width = GetVideoResWidth();
  f.height = VideoResH.load();
  f.resolution = GetResolution();
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  f.vbufferIndex = queue.VBUFFER_INDEX;
  const EncoderFigures encoder = RunningEncoderFigures();
  f.quality = encoder.quality.load();
  f.averageQuality = encoder.averageQuality.load();
  f.framesCaptured = queue.stats.framesReceived;
  f.encoderDrops = EncoderDroppedPictures();
  const AVPanelLinks links = GetAVPanelLinks();
  // Leaving before NextStatusLines keeps the spinner and the remembered frame count unchanged
  // while the lines are busy.
  if (links.statusLinesBusy != nullptr && links.statusLinesBusy()) return;
  const AVStatusLines lines = NextStatusLines(f);
  if (links.setStatusLine1 != nullptr) links.setStatusLine1(lines.line1.c_str());
  if (links.setStatusLine2 != nullptr) links.setStatusLine2(lines.line2.c_str());
}

int NegotiationModeOf(int mode) { return mode == 4 ? 0 : mode == 5 ? 7 : mode; }

std::string SelectEncoderMode(int mode, bool* acceptEnabled) {
  if (acceptEnabled != nullptr) *acceptEnabled = ReadSettingInt("UseMPUDP", 0) != 0;
  // A mode outside 1 to 5 gets an empty name, but the negotiation is still started with it.
  const char* name = mode >= 1 && mode <= 5 ? kModeNames[mode - 1] : "";
  char text[96];
  std::snprintf(text, sizeof(text), "Mode: %s (%s)", name, ReadSettingInt("UseMPUDP", 0) != 0 ? "TVKR" : "UDP");
  // Shown is set before pending: the tick clears pending first and then reads shown, so the other
  // order could use up the request with the old state.
  gABNPanelShown = 1;
  gABNPanelShowPending = 1;
  WriteSettingInt("UseABN", 4);
  const AVPanelLinks links = GetAVPanelLinks();
  if (links.startNegotiation != nullptr) links.startNegotiation(NegotiationModeOf(mode));
  return text;
}

ABNPanelView ABNPanelTick() {
  ABNPanelView view;
  if (gABNPanelShowPending.exchange(0) != 0) {
    view.visibilityChanged = true;
    view.visible = gABNPanelShown.load() != 0;
  }
  const int32_t left = gNegotiation.TimeLeft();
  // The values are refreshed only when the remaining time has changed, not on each tick.
  if (gABNPanelShown.load() != 0 && gNegotiation.Running() && left != gLastTimeShown) {
    view.valuesChanged = true;
    view.caption = Format("Auto Bandwidth Negotiation (%ds)", left);
    view.bitrate = Format("%d kbps", gNegotiation.Bitrate());
    view.latency = Format("%d ms", gNegotiation.Latency());
    const NegotiationState::PassLimits limits = gNegotiation.Limits();
    view.minBitrate = Format("%d kbps", limits.minBitrate);
    view.maxLatency = Format("%d ms", limits.maxDelayMs);
    gLastTimeShown = left;
    int32_t none = 0;
    // Only 0 becomes 1, so a cancel's -1 is not overwritten by a tick that still sees the
    // negotiation running.
    gABNPanelResult.compare_exchange_strong(none, 1);
  }
  const int32_t result = gABNPanelResult.load();
  // The result stays 0 until a tick has shown values or a cancel came, so a negotiation that has
  // not started yet is not taken for a finished one.
  if (result != 0 && !gNegotiation.Running()) {
    view.ended = true;
    gNegotiation.SetCommand(kNegotiationStop);
    EnableNetworkSend = 1;
    LogPrintf("new bitrate: %d\n", gNegotiation.Bitrate());
    // Cleared so that the end is handled once; the hiding requested below is reported by the next
    // tick.
    gABNPanelResult = 0;
    gABNPanelShown = 0;
    gABNPanelShowPending = 1;
    // A cancelled negotiation (-1) also turns sending back on above, but skips the restart.
    if (result == 1) {
      LogPrintf("Restarting..\n");
      if (auto restart = GetAVPanelLinks().restartEncoder) {
        restart();
      } else {
        SafePauseEncoding();
        StopRecording();
        RestartVideoEncoder(2);
      }
      view.restarted = true;
    }
  }
  return view;
}

void ABNPanelCommand(int command) {
  switch (command) {
    case kAbnCancelButton:
      gABNPanelShown = 0;
      gABNPanelShowPending = 1;
      gNegotiation.SetCommand(kNegotiationCancel);
      gABNPanelResult = -1;
      break;
    case kAbnAcceptButton:
      // Accept leaves the result alone: the 1 set by an earlier tick makes the tick after the
      // negotiation stops restart the encoder.
      gNegotiation.SetCommand(kNegotiationStop);
      break;
    case kAbnNextButton:
      gNegotiation.SetCommand(kNegotiationNext);
      break;
    default:
      break;
  }
}

// Resets only the panel's own state; gNegotiation is not touched.
void ResetABNPanelState() {
  gABNPanelShown = 0;
  gABNPanelShowPending = 1;
  gABNPanelResult = 0;
  gLastTimeShown = -1;
}
