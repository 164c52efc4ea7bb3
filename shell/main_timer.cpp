// The main window's 99-ms heartbeat: scheduled commands, the front panel's one re-open, the preview
// repaint, the automatic capture start, requested and pending restarts, the A/V-sync watch and the
// capture time limit.
#include <cmath>
#include <cstdio>

#include "core/command_ids.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/shell_state.h"
#include "pipeline/built_in_links.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "shell/lcd_menu_links.h"
#include "shell/main_window.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/status_bar.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"
#include "transport/transport_links.h"
#include "core/video_geometry.h"
#include "pipeline/queue_figures.h"

namespace {

constexpr uint32_t kPendingRestartDelayMs = 7000;
constexpr uint32_t kPanelRetryTick = 20;
constexpr int kSyncLossTickLimit = 40;
constexpr double kSyncDriftSeconds = 0.2;

void RetryPanelOnce() {
  const uint32_t ticks = ++gTimerTicks;
  if (ticks != kPanelRetryTick) return;
  if (ShellLcdIsPortOpen()) return;
  ShellLcdClose(0, 0);
  ShellLcdStart();
}

void RepaintPreview(HWND hwnd) {
  if (gEncoderLivePreview.load() != 0) gLivePreviewRepaint = 10;
  if (gLivePreviewRepaint.load() > 0 && hwnd != nullptr) {
    RECT r{0, 0, VideoResW.load(), VideoResH.load()};
    InvalidateRect(hwnd, &r, false);
  }
}

void CaptureStartOrSync() {
  if (ShellCaptureRunning() != 0 || gAjaCapture.load() != 0) {
    ShellUpdateCaptureSyncStatus(0);
    return;
  }
  if (gCaptureStartCountdown.load() == 1) {
    gCaptureStartCountdown = 0;
    StartCapture();
  }
  if (gCaptureStartCountdown.load() > 0) --gCaptureStartCountdown;
}

}  // namespace

std::atomic<int32_t> gRestartSuspended{0};

void RestartStep(uint32_t nowMs) {
  // A dialog that changes settings holds the restarts off, and so does the operator's "stopencoder"
  // until an order starts the encoder again.
  if (gRestartSuspended.load() != 0 || EncoderStopHoldsRestarts()) return;
  const bool pendingDue = gRestartPending.load() != 0 && nowMs - gLastRestartTime.load() > kPendingRestartDelayMs;
  if (pendingDue || gRestartRequest.load() != 0) {
    ClearCaptureVideoTime();
    gRestartPending = 0;
    gRestartRequest = 0;
    gVideoOutOfSyncSince = 0;
    LogPrintf("RESTART REQUESTED");
    TransportStatusLine(1, "RESTART REQUESTED");
    TransportStatusLine(2, "Restarting.");
    ShellRestartEncoder(1);
    return;
  }
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  const double video = queue.CaptureVideoTime, audio = queue.CaptureAudioTime;
  const double drift = std::fabs(video - audio);
  if (isDV.load() != 0 && gDVErrorCount.load() > 0) {
    ++gAVSyncLossCount;
  } else if (gEncodingEnabled.load() != 0 && drift > kSyncDriftSeconds && audio != 0.0 && Net_Layer_SendRateKbps() > 0) {
    ++gAVSyncLossCount;
  } else {
    gAVSyncLossCount = 0;
  }
  if (gAVSyncLossCount.load() <= kSyncLossTickLimit) return;
  char detail[120];
  snprintf(detail, sizeof detail, "video %.2f s, audio %.2f s", video, audio);
  if (!AllowRestartFor("A/V sync lost", detail)) {  // refused and reported once: the encoder runs on
    gAVSyncLossCount = 0;
    return;
  }
  LogPrintf("A/V sync lost, %2.3f seconds. CaptureVideoTime=%8.2f CaptureAudioTime=%8.2f", drift, video, audio);
  StatusBarSetText(gStatusWindow.load(), "A/V Sync lost. Restarting");
  TransportStatusLine(1, "A/V Sync lost");
  TransportStatusLine(2, "Restaring.");
  // One restart, here and now: no restart request is left standing behind it (a restart command sent
  // after it would restart the encoder a second time at the next tick, and count once more).
  ShellRestartEncoder(1);
  gAVSyncLossCount = 0;
}

void ExecuteScheduledCommands() {
  RunScheduledCaptureStop();
  if (IsRestarting() != 0 || gNegotiation.Running()) return;
  if (SetUpNetworkMenuCommand.exchange(0) != 0) SetUpNetworkMenu();
  if (StartStreamCommand.load() != 0) ExecuteStartStream();
  if (StopStreamCommand.load() != 0) ExecuteStopStream(true);
}

void MainWindowTimerTick(uint32_t nowMs) {
  ExecuteScheduledCommands();
  AJA_CheckFormatChange();
  RetryPanelOnce();
  RepaintPreview(gMainWindow.load());
  CaptureStartOrSync();
  RestartStep(nowMs);
  if (IsRestarting() == 0) NoteTargetAgainstAudio();
  // The capture layer stops capture itself once the limit has passed and brings back a wanted preview.
  ShellCaptureTimeLimitReached(nowMs);
}
