/*
 * Starts and stops capture on one of two paths, a DirectShow capture graph or the AJA board, and
 * handles the main window's capture commands, timer and graph events. A start first goes through
 * StopCapture, then resets the figures, and only after that builds and runs the new graph;
 * gRestartLock keeps starts and stops from overlapping. The status update compares the system
 * clock with the captured video time and sets gRestartPending when they stay apart, leaving the
 * restart itself to other code. The time limit and an error abort both end in StopCapture and then
 * bring back a wanted preview.
 */
#include "capture/capture_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "capture/av_panel_ids.h"
#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "capture/panel_common.h"
#include "core/clock.h"
#include "core/command_ids.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/source_condition.h"
#include "core/timer_event.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/restart_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/sync.h"
#include "platform/ui_dialog.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "transport/pipeline_state.h"
#include "transport/transport_links.h"
#include "pipeline/queue_figures.h"

std::atomic<int> gDisableRestartOnSyncLoss{0};
std::atomic<uint32_t> gSyncReportTime{0};
namespace {
// The capture graph's device drops since capture started (TakeDeviceDrops).
std::atomic<int32_t> gDeviceCaptureDrops{0};
}  // namespace

namespace {

// The clocks must disagree at each status update for longer than this before a restart is
// considered, so a short hiccup passes unnoticed.
constexpr uint32_t kSyncLossMs = 5000;
constexpr uint32_t kSyncReportMs = 60000;

// Read at each start before the graph is built; the status text falls back on it when no cpuLoad
// hook is installed.
int gCaptureCpuLoad = 0;

// The returned pointer owns the interface, so callers release nothing. Without a filter graph it
// is empty and *hr is E_NOINTERFACE, which is why callers test the pointer before they use it and
// can still report a meaningful code.
MediaPtr<IMediaControl> MediaControlOf(CCaptureGraph* g, HRESULT* hr) {
  IMediaControl* mc = nullptr;
  *hr = g->filterGraph ? QueryTo<IMediaControl>(g->filterGraph.get(), &mc) : E_NOINTERFACE;
  return MediaPtr<IMediaControl>(mc);
}

// The format must hold exactly one unsigned conversion, which receives the HRESULT; a text longer
// than 159 characters is cut.
void SystemError(const char* format, HRESULT hr) {
  char text[160];
  snprintf(text, sizeof text, format, static_cast<unsigned>(hr));
  ShowSystemError(text);
}

void InvalidateMainWindow() {
  if (gCaptureGraph != nullptr && gCaptureGraph->ownerWindow != nullptr)
    InvalidateRect(gCaptureGraph->ownerWindow, nullptr, true);
}

HWND MainWindow() { return gCaptureGraph != nullptr ? gCaptureGraph->ownerWindow : nullptr; }

}  // namespace

namespace capture {

// A 0 means either that no preview was running or that stopping it failed; only the failure shows
// a message. The previewing flag is cleared after a successful Stop alone, so a failed stop can be
// tried again.
int StopPreview() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || !g->previewing) return 0;
  HRESULT hr;
  MediaPtr<IMediaControl> mc = MediaControlOf(g, &hr);
  if (mc) hr = mc->Stop();
  if (SUCCEEDED(hr) && mc) {
    g->previewing = 0;
    InvalidateMainWindow();
    return 1;
  }
  SystemError("005,Error %x: Cannot stop preview graph", hr);
  return 0;
}

int StopCapture() {
  // Whatever follows (a restart, the shut-down) stops threads and paces packets by the ticks.
  ResumeTimerEvent();
  {
    // Code that holds the buffer lock sees a steady flag. The scope ends before gRestartLock is
    // taken, so this function never holds both locks at once and sets no order between them.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gEncodingEnabled = 0;
  }
  std::lock_guard<platform::CriticalSection> restart(gRestartLock);
  LogPrintf("StopCapture");
  CCaptureGraph* g = gCaptureGraph;
  const CaptureHooks& hooks = GetCaptureHooks();
  // The path is chosen by what was last started, not by the present source setting, so a source
  // changed in the meantime still stops what is really running. The exchange reads and clears the
  // flag in one step.
  if (gAjaCaptureRunning.exchange(0)) {
    AJA_StopCapturePath();
  } else {
    if (hooks.ospreyCloseCaptions != nullptr) hooks.ospreyCloseCaptions();
    FreeSnapshotBuffer();
    StopPreview();
    // The preview has been stopped by now even when no capture was running; that case returns
    // without refreshing the status line.
    if (g == nullptr || !g->capturing) return 0;
    HRESULT hr;
    MediaPtr<IMediaControl> mc = MediaControlOf(g, &hr);
    if (mc) {
      // Order matters here: the grabbers lose their callbacks first so that no new call begins,
      // then each callback's busyCount is polled until running calls have left. Only then is the
      // graph stopped and torn down, otherwise a callback could still be working on a graph that
      // is being taken apart.
      for (ISampleGrabber* grabber : {g->captionGrabber.get(), g->videoGrabber.get(), g->audioGrabber.get()})
        if (grabber != nullptr) grabber->SetCallback(nullptr, 0);
      for (Grab_Callback* cb : {g->captionCallback, g->videoCallback, g->audioCallback})
        while (cb->busyCount.load() != 0) platform::SleepMs(10);
      hr = mc->Stop();
      g->TearDownGraph();
    }
    if (!mc || FAILED(hr)) {
      SystemError("009,Error %x: Cannot stop graph", hr);
      return 0;
    }
    g->captureStopMs = GetTimeMs();
    g->capturing = 0;
  }
  LogPrintf("UpdateStatus");
  // gEncodingEnabled was cleared above, so this refresh skips the drift check. On the graph path
  // capturing is 0 as well, so the device drop figure keeps its last reading.
  UpdateCaptureSyncStatus(1);
  InvalidateMainWindow();
  LogPrintf("StopCapture completed");
  return 1;
}

namespace {

int StartCaptureNow() {
  const bool aja = AjaIsCaptureSource();
  // The board decides the slot layout (its down-conversion follows the input): it is asked first.
  if (aja) AJA_HD_IsPresent();
  {
    // This scope must close before StopCapture, which takes the same lock itself.
    std::lock_guard<platform::CriticalSection> lock(gRestartLock);
    gCaptureCpuLoad = GetCpuUsage();
    TransportStatusLine(1, "Starting");
    TransportStatusLine(2, "Video capture");
    if (GetCaptureHooks().ospreyOpenCaptions != nullptr) GetCaptureHooks().ospreyOpenCaptions();
    InitVideoEncodingBuffers();
  }
  // The result is ignored because 0 is also the normal answer when nothing was running.
  StopCapture();
  LogPrintf("ENCODER VERSION: %s BLD DATE:%s", GetVersionText(), GetBuildDateText());
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  // The capture statistics start again (and, for the board, the frames it captured).
  ResetCaptureFigures(aja);
  ResetEncoderState();
  gVideoCaptureDrops = 0;
  // Cleared after the old capture has stopped, so that its last drops do not count towards the new
  // one.
  gDeviceCaptureDrops = 0;

  if (aja) return AJA_StartCapturePath();
  WithCaptureDescription([](CaptureDescription& capture) { capture.boardConverts = 0; });
  gAjaCaptureRunning = 0;
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return 0;
  if (g->capturing) return 1;

  if (DvCondition()) {
    const int audioInput = AudioInputSetting();
    // The stored setting is corrected before the panel is told, so the next start passes this test
    // even when no panel is open. The present start is given up with 0.
    if (audioInput != 4) {
      LogPrintf("DV input selected, audio (input=%d) should be set to DV", audioInput);
      WriteSettingInt("audio_input", 4);
      if (HWND panel = gAVControlsWindow.load(); panel != nullptr) PostMessage(panel, WM_COMMAND, kAvAudioInputDv, 0);
      return 0;
    }
    // Unlike the audio input above, the stored channel count is not rewritten here; the posted
    // command carries the choice of stereo, and this start ends with 0.
    if (ReadSettingInt("SoundChannels", 2) > 2) {
      LogPrintf("Only 2 or less audio channels are upported for DV. Selecting stereo");
      if (HWND main = gCommandWindow.load()) PostMessage(main, WM_COMMAND, kCmdAudioStereo, 0);
      return 0;
    }
  }
  if (g->previewing) StopPreview();
  g->TearDownGraph();
  g->BuildCaptureGraph();
  if (!g->captureGraphBuilt) return 0;
  g->capturing = 1;
  g->droppedAtStart = 0;
  g->notDroppedAtStart = 0;

  // A start time of MAXLONGLONG holds the capture pin back, so the graph can already run while no
  // frames flow from it. A device without stream control is paused instead and set running at the
  // end.
  REFERENCE_TIME hold = MAXLONGLONG;
  const bool streamControl =
      SUCCEEDED(g->captureBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &hold, nullptr, 0, 0));
  HRESULT hr;
  MediaPtr<IMediaControl> mc = MediaControlOf(g, &hr);
  if (!mc) {
    SystemError("006,Error %x: Cannot get IMediaControl", hr);
    return 0;
  }
  hr = streamControl ? mc->Run() : mc->Pause();
  if (FAILED(hr)) {
    mc->Stop();
    SystemError("007,Error %x: Cannot start graph", hr);
    return 0;
  }
  if (streamControl) {
    // An interface found by an earlier start is kept. Otherwise the interleaved pin is tried
    // before the plain video pin, since DV devices deliver sound and picture in one stream.
    if (!g->droppedFrames) {
      for (const GUID* type : {&MEDIATYPE_Interleaved, &MEDIATYPE_Video}) {
        IAMDroppedFrames* df = nullptr;
        if (g->captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, type, g->videoCaptureFilter.get(),
                                             IAMDroppedFrames::kIid, reinterpret_cast<void**>(&df)) == S_OK) {
          g->droppedFrames = MediaPtr<IAMDroppedFrames>(df);
          break;
        }
        // A pointer handed back together with a code other than S_OK is released here, so it
        // cannot leak when the next type is tried.
        if (df != nullptr) df->Release();
      }
    }
    // Opens the held pin: no start time means at once, and a stop time of MAXLONGLONG means no
    // end.
    REFERENCE_TIME stop = MAXLONGLONG;
    g->captureBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &stop, 0, 0);
    // The driver's counters need not begin at zero, so their present values become the baseline.
    // With 12 drops at the start and 20 later, TakeDeviceDrops reports 8.
    if (g->droppedFrames) {
      long dropped = 0, notDropped = 0;
      g->droppedFrames->GetNumDropped(&dropped);
      g->droppedFrames->GetNumNotDropped(&notDropped);
      g->droppedAtStart = static_cast<int32_t>(dropped);
      g->notDroppedAtStart = static_cast<int32_t>(notDropped);
    }
  } else {
    hr = mc->Run();
    if (FAILED(hr)) {
      mc->Stop();
      SystemError("008,Error %x: Cannot run graph", hr);
      return 0;
    }
  }
  // CaptureTimeLimitStep counts from this moment, so the time spent building the graph does not
  // use up the limit.
  g->captureStartMs = GetTimeMs();
  return 1;
}

}  // namespace

int StartCapture() {
  ResumeTimerEvent();
  const int started = StartCaptureNow();
  // Capture stays stopped (a source refused or missing): nothing is coded, paced or sent until the next
  // start, and the program idles instead of ticking every millisecond.
  if (started == 0) PauseTimerEvent();
  return started;
}

}  // namespace capture

// A running negotiation hides the streaming and recording state. Each text ends in a space because
// the figures are appended directly after it.
const char* CaptureStatusPrefix() {
  if (gNegotiation.Running()) return "ABN is in progress ";
  const bool sending = EnableNetworkSend.load() != 0;
  const bool recording = gRecordFile.load() != nullptr;
  if (sending && recording) return "Recording and Streaming ";
  if (sending) return "Streaming only ";
  if (recording) return "Recording only ";
  return "No streaming or recording ";
}

// Both s and d are in seconds: the clock time between the first and last frame, and its distance
// from the video time. After a DV error the warning replaces all the figures.
void FormatCaptureSyncText(char* out, size_t size, double s, double d) {
  if (isDV.load() && gDVErrorCount.load() > 0) {
    snprintf(out, size, "[DV source is not connected!!!!!!]");
    return;
  }
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  const double videoTime = queue.CaptureVideoTime;
  const double audioTime = queue.CaptureAudioTime;
  const EncoderFigures encoder = RunningEncoderFigures();
  const double encoderFrames = encoder.picturesHandled;
  const double fps = VideoFPS.load();
  const double rate = gAudioSamplingRate.load();
  // Coded time is pictures divided by the frame rate: 1500 pictures at 25 fps are 60 s. A rate of
  // 0, not known yet, gives 0 instead of a division by zero.
  const double encVideo = fps != 0 ? encoderFrames / fps : 0;
  const double encAudio = rate != 0 ? encoder.codedAudioSeconds.load() : 0;
  const PipelineStatusFigures figures = GetPipelineStatusFigures();
  // The processor load as last read (the capture start's reading until the reader has a newer one).
  const int cpu = GetCaptureHooks().cpuLoad != nullptr ? GetCaptureHooks().cpuLoad() : gCaptureCpuLoad;
  // The AAC coder's bit rate and band width; 0 and 0 without one (GSM, Speex, no audio).
  const AacCoderFigures aac = RunningAacCoderFigures();
  const int aacBitRate = aac.bitRate, aacBandWidth = aac.bandWidth;
  // The added 1 keeps the divisor above zero before the first picture; 30 hinted pictures out of
  // 299 give 10.0%.
  const double hq = 100.0 * figures.qualityHintPictures / (encoderFrames + 1);
  const double efps = videoTime != 0 ? (encoderFrames - encoder.droppedFrames) / videoTime + 0.001 : 0.001;
  auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  snprintf(out, size,
           "Cap SYNC=%d [s=%4.1f(%1.2f) v=%2.1f a=%2.1f dif=%1.2f ] Enc[v=%2.1f a=%2.1f dif=%1.2f frm=%d], "
           "HQ=%1.1f%% CPU=%d,MINQ=%d Efps:%2.2f,AB=%5d,AC=%5d",
           0, f(s), f(d), f(videoTime), f(audioTime), f(videoTime - audioTime), f(encVideo), f(encAudio),
           f(encVideo - encAudio), GetAudioDelayFrames(), f(hq), cpu, figures.quantizerLimit, f(efps), aacBitRate,
           aacBandWidth);
}

namespace {

// The frames the capture graph's device dropped since capture started, as its driver counts them (the
// AJA capture thread counts its own).
void TakeDeviceDrops() {
  if (gAjaCapture.load() != 0) return;
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || !g->capturing || !g->droppedFrames) return;
  long dropped = 0;
  // A failed query leaves the previous figure standing.
  if (FAILED(g->droppedFrames->GetNumDropped(&dropped))) return;
  // Clamped because a driver counter that fell below the baseline would give a negative count: a
  // reading of 5 against a baseline of 12 becomes 0.
  gDeviceCaptureDrops = std::max<int32_t>(0, static_cast<int32_t>(dropped) - g->droppedAtStart);
}

}  // namespace

int32_t CaptureDroppedFrames() { return gVideoCaptureDrops.load() + gDeviceCaptureDrops.load(); }

void UpdateCaptureSyncStatus(int) {
  // During a restart neither the drift timer nor the status line is touched.
  if (gRestartInProgress.load()) return;
  TakeDeviceDrops();
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  const uint32_t first = queue.stats.firstFrameMs, last = queue.stats.lastFrameMs;
  // The unsigned subtraction stays right when the millisecond counter wraps between the two
  // frames. Frames at 1000 and 61000 give 60.0 s; against a video time of 59.7 s the difference is
  // 0.3 s, above the 0.2 s allowed.
  const double s = static_cast<double>(last - first) / 1000.0;
  const double videoTime = queue.CaptureVideoTime;
  const double d = std::fabs(s - videoTime);
  const uint32_t now = GetTimeMs();
  if (gRestartPending.load() == 0 && gEncodingEnabled.load()) {
    if (d > 0.2 && videoTime > 0) {
      // Holds the time at which the present drift was first noticed; 0 means the clocks agreed at
      // the last check.
      const uint32_t since = gVideoOutOfSyncSince.load();
      if (since == 0) {
        gVideoOutOfSyncSince = now;
      } else if (now - since > kSyncLossMs) {
        const uint32_t reported = gSyncReportTime.load();
        if (reported == 0 || now - reported > kSyncReportMs) {
          LogPrintf("System time - video time difference %2.3f", d);
          LogPrintf("CaptureVideoTime=%2.2f", videoTime);
          const int outOfSync = static_cast<int>(now - since);
          char detail[80];
          snprintf(detail, sizeof detail, "%.3f s between the capture and the system clock", d);
          if (gDisableRestartOnSyncLoss.load() == 0) {
            LogPrintf("Restart requested >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>, TimeVideoOutOfSync=%d", outOfSync);
            // AllowRestartFor has the last word: when it refuses, nothing is pending and the drift
            // goes on being measured.
            if (AllowRestartFor("the video capture time drifted from the system clock", detail)) gRestartPending = 1;
          } else {
            LogPrintf("Restart is DISABLED in menu. >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>, TimeVideoOutOfSync=%d",
                      outOfSync);
          }
        }
        gSyncReportTime = now;
      }
    } else {
      // One reading within 0.2 s, or no video time yet, clears the timer, so separate short drifts
      // never add up to five seconds.
      gVideoOutOfSyncSince = 0;
      gRestartPending = 0;
      gSyncReportTime = 0;
    }
  }
  char text[400];
  FormatCaptureSyncText(text, sizeof text, s, d);
  char line[1400];
  // What the operator must know about the sources comes first: the pane shows the start of the text.
  const std::string condition = GetSourceCondition();
  snprintf(line, sizeof line, "%s%s%s%s", condition.c_str(), condition.empty() ? "" : " | ", CaptureStatusPrefix(), text);
  StatusBarSetText(line);
}

void SetCaptureFrameRate() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  const double before = g->frameRate;
  RunModalDialog(MainWindow(), kFrameRateDialog, GetCaptureHooks().frameRateDialogProc, 0);
  // An unchanged rate, or a rate that is not to be used, leaves the device and a running preview
  // alone.
  if (!g->useFrameRate || g->frameRate == before) return;
  if (g->previewing) capture::StopPreview();
  // Begins as a failure so that a device without a stream configuration also ends in message 014.
  HRESULT hr = E_FAIL;
  if (g->videoStreamConfig) {
    AM_MEDIA_TYPE* mt = nullptr;
    hr = g->videoStreamConfig->GetFormat(&mt);
    if (SUCCEEDED(hr) && mt != nullptr) {
      if (VIDEOINFOHEADER* v = mt->Video()) {
        // The frame time is in units of 100 ns: 25 fps gives 400000, and 29.97 fps gives 333667
        // after truncation. A rate of 0 or less stores 0 instead of dividing by it.
        v->AvgTimePerFrame = g->frameRate > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / g->frameRate) : 0;
        hr = g->videoStreamConfig->SetFormat(mt);
        if (hr != S_OK) SystemError("013,%x: Cannot set new frame rate", hr);
      }
    }
    DeleteMediaType(mt);
  }
  if (hr != S_OK) ShowSystemError("014,Cannot set frame rate for capture");
  if (g->wantPreview) g->StartPreview();
}

void ShowTimeLimitDialog() {
  RunModalDialog(MainWindow(), kTimeLimitDialog, GetCaptureHooks().timeLimitDialogProc, 0);
}

void ChooseAudioFormat() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || !g->audioStreamConfig) return;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(g->audioStreamConfig->GetFormat(&mt)) || mt == nullptr || mt->Wave() == nullptr) {
    DeleteMediaType(mt);
    return;
  }
  UiAudioFormat chosen;
  chosen.channels = mt->Wave()->nChannels;
  chosen.samplesPerSec = static_cast<int>(mt->Wave()->nSamplesPerSec);
  chosen.bitsPerSample = mt->Wave()->wBitsPerSample;
  // The arguments select the platform's dialog, not this function. Any answer but 1 leaves the
  // device format and the preview as they are.
  if (::ChooseAudioFormat(MainWindow(), &chosen) == 1) {
    if (g->previewing) capture::StopPreview();
    WAVEFORMATEX w = *mt->Wave();
    w.nChannels = static_cast<uint16_t>(chosen.channels);
    w.nSamplesPerSec = static_cast<uint32_t>(chosen.samplesPerSec);
    w.wBitsPerSample = static_cast<uint16_t>(chosen.bitsPerSample);
    // Both derived fields must agree with the three chosen ones for the PCM format to be valid: 2
    // channels of 16 bits make 4 bytes a block, and at 48000 Hz 192000 bytes a second.
    w.nBlockAlign = static_cast<uint16_t>(w.nChannels * w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    mt->SetWave(w);
    g->audioStreamConfig->SetFormat(mt);
    if (g->wantPreview) g->StartPreview();
  }
  DeleteMediaType(mt);
}

namespace {
constexpr uint32_t kTickBeforeStartMs = 60000;
}  // namespace

int CaptureTimeLimitStep(uint32_t nowMs) {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr || !g->capturing || !g->useTimeLimit) return 0;
  // The timer takes its time when its tick begins, and the same tick may start capture after that: a
  // time up to a minute before the start counts as the start (read unsigned, it lies 49 days after).
  const uint32_t before = g->captureStartMs - nowMs;
  if (before != 0 && before <= kTickBeforeStartMs) return 0;
  // Only whole seconds count: with a limit of 30, 29999 ms are 29 s and capture goes on, while
  // 30000 ms stop it. A negative limit is read as 0.
  if ((nowMs - g->captureStartMs) / 1000 < static_cast<uint32_t>(std::max(0, g->timeLimitSeconds))) return 0;
  capture::StopCapture();
  // StopCapture tears the graph down, so the preview has to be built again before it can start;
  // after a mere StopPreview, StartPreview alone is used.
  if (g->wantPreview) {
    g->BuildPreviewGraph();
    g->StartPreview();
  }
  return 1;
}

void HandleCaptureGraphEvents() {
  CCaptureGraph* g = gCaptureGraph;
  if (g == nullptr) return;
  bool aborted = false;
  LONG_PTR errorCode = 0;
  // The pointer is tested on every round because StopCapture, called inside the loop, tears the
  // graph down. The timeout of 0 makes GetEvent return at once when the queue is empty.
  while (g->mediaEvents) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (g->mediaEvents->GetEvent(&code, &p1, &p2, 0) != S_OK) break;
    g->mediaEvents->FreeEventParams(code, p1, p2);
    if (code == EC_ERRORABORT) {
      capture::StopCapture();
      aborted = true;
      errorCode = p1;
    } else if (code == EC_DEVICE_LOST && p2 == 0) {
      IBaseFilter* lost = nullptr;
      QueryTo<IBaseFilter>(reinterpret_cast<IUnknown*>(p1), &lost);
      MediaPtr<IBaseFilter> lostFilter(lost);
      if (lost != nullptr && lost == g->videoCaptureFilter.get()) {
        // Clearing the flag skips the abort handling below, which would try to bring back a
        // preview from the device that has just gone.
        aborted = false;
        capture::StopCapture();
        ShowSystemError("003,Stopping Capture (Device Lost). Select New Capture Device");
        break;
      }
    }
  }
  if (!aborted) return;
  if (g->wantPreview) {
    g->BuildPreviewGraph();
    g->StartPreview();
  }
  // A DV abort shows no message box; the raised count makes FormatCaptureSyncText show its warning
  // in the status line instead.
  if (isDV.load()) {
    gDVErrorCount.fetch_add(1);
  } else {
    char text[80];
    snprintf(text, sizeof text, "004,ERROR during capture, error code=%08x", static_cast<unsigned>(errorCode));
    ShowSystemError(text);
  }
}
