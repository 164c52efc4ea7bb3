// Starting and stopping capture for the whole system, stopping the preview, the capture status line,
// the frame rate, time limit and audio format commands, and the main window's capture duties (graph
// events, the time limit). StartCapture, StopCapture and StopPreview live in the namespace `capture`:
// the pipeline's StartCapture, StopCapture and StopPreview (its links) call them once the program's
// wiring has run.
#pragma once

#include <atomic>
#include <cstdint>

// Capture was last started on the AJA path.
extern std::atomic<int> gAjaCaptureRunning;
// The setting "DisableRestartOnSyncLoss" in memory (the shell keeps it up to date).
extern std::atomic<int> gDisableRestartOnSyncLoss;
// GetTimeMs of the last sync report, 0 none.
extern std::atomic<uint32_t> gSyncReportTime;
// The frames the capture device dropped since capture started: the AJA capture thread's count
// (gVideoCaptureDrops, its resyncs and bad frame intervals) and, on the capture graph, its driver's
// count, read at each timer tick while capture runs. What the A/V panel's and the front panel's
// capture-drop figures show.
int32_t CaptureDroppedFrames();

namespace capture {
// 1 when capture runs (or already ran), else 0: capture stays stopped, and the 1-ms timer's ticks are
// held (PauseTimerEvent) until the next start or stop.
int StartCapture();
// 1 when capture was stopped or was on the AJA path; 0 when there was nothing to stop or stopping
// failed. gRestartLock is free again on every return. The 1-ms ticks run again from its start.
int StopCapture();
// 1 when the preview was stopped.
int StopPreview();
}  // namespace capture

// Refreshes the capture status line and may request a restart on a lasting loss of A/V sync; the
// argument is not used.
void UpdateCaptureSyncStatus(int unused);
// The status text without its prefix, and the prefix ("Streaming only " and so on); tests.
void FormatCaptureSyncText(char* out, size_t size, double s, double d);
const char* CaptureStatusPrefix();

// Commands of the main window.
void SetCaptureFrameRate();
void ShowTimeLimitDialog();
void ChooseAudioFormat();

// The main window's timer: stops capture once the time limit has passed and then brings back a
// wanted preview. 1 when it stopped capture.
int CaptureTimeLimitStep(uint32_t nowMs);
// The main window's graph notification (message 1025): fetches the graph's events and handles an
// error abort ("004,...", counted for DV input) and the loss of the video device ("003,...").
void HandleCaptureGraphEvents();
