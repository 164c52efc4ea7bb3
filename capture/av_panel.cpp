/*
 * Runs the audio/video control panel as a dialog on its own thread. StartAVControls scans the
 * mixer, launches this panel and two companion dialogs, and waits for the panel's window to
 * appear. From then on the work arrives as messages in AVControlsDialogProc: clicks become saved
 * settings, input changes, restarts or stream commands, and a half-second timer shows the audio
 * level and the statistics. A refresh flag makes that timer set up the controls again.
 * StopAVControls ends the dialogs and collects their threads.
 */
#include "capture/av_panel.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "capture/aja_board.h"
#include "capture/av_panel_logic.h"
#include "capture/capture_control.h"
#include "capture/capture_hooks.h"
#include "capture/capture_devices.h"
#include "capture/mode_panels.h"
#include "capture/osprey_control.h"
#include "capture/test_access.h"
#include "core/capture_state.h"
#include "core/command_ids.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shell_state.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "pipeline/pipeline_status.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "transport/pipeline_state.h"
#include "transport/wire_bytes.h"
#include "transport/transport_services.h"
#include "pipeline/queue_figures.h"

std::atomic<int32_t> gPreviewOriginal{0};

namespace {

constexpr uintptr_t kPanelTimer = 1;
constexpr UINT kPanelTickMs = 500;
constexpr int kStartWaitMs = 5000;

// The position in this table is the value saved as "video_source", so the order must not change
// without converting saved settings.
const int kVideoInputs[] = {kAvVideoInputHdmi, kAvVideoInputComposite, kAvVideoInputSdi, kAvVideoInputDv};
// The order is the "audio_input" numbering and matches the mixer lines, so one index serves the
// button, the setting and the line control.
const int kAudioInputs[] = {kAvAudioInputRca, kAvAudioInputXlr, kAvAudioInputAesEbu,
                            kAvAudioInputSdi12, kAvAudioInputDv, kAvAudioInputSdi34};
const int kStandards[] = {kAvStandard5994, kAvStandard2398, kAvStandard50, kAvStandard24};  // video_standard 0 to 3
const int kPreviewButtons[] = {kAvPreviewOriginal, kAvPreviewEncoderOutput};

bool gPanelTimerStarted = false;  // on the panel's thread only

// The panel threads; a second start finds them set.
std::mutex gThreadsLock;
std::thread gAVThread, gModeThread, gABNThread;
// Panel threads not yet returned from their dialogs.
std::atomic<int> gPanelThreadsRunning{0};

// Runs a panel's dialog thread, counted while it runs.
template <typename Fn>
std::thread PanelThread(Fn fn) {
  // Counted before the thread exists, so StopAVControls cannot see 0 between the launch and the
  // thread's first step.
  gPanelThreadsRunning.fetch_add(1);
  return std::thread([fn] {
    fn();
    gPanelThreadsRunning.fetch_sub(1);
  });
}
bool gModeStarted = false, gABNStarted = false;


void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on); }
void EnableAll(HWND dialog, const int* ids, int n, bool on) {
  for (int i = 0; i < n; i++) Enable(dialog, ids[i], on);
}
void Label(HWND dialog, int id, const char* text) { SetDlgItemText(dialog, id, text); }
void CheckOnly(HWND dialog, const int* ids, int n, int id) {
  for (int i = 0; i < n; i++) CheckDlgButton(dialog, ids[i], ids[i] == id ? 1 : 0);
}
// Id 0 stands for no button, so none of the six stays checked.
void ClearAudioButtons(HWND dialog) { CheckOnly(dialog, kAudioInputs, 6, 0); }

void SetDlgItemNumber(HWND dialog, int id, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d", value);
  SetDlgItemText(dialog, id, text);
}
void SetDlgItemPercent(HWND dialog, int id, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%2.1f%%", value);
  SetDlgItemText(dialog, id, text);
}

// The mixer route of the panel: with a source select, a line-in and an XLR line, or without an
// Osprey card and with a line-in line, the current input (the select's item, else "audio_input");
// -1 without a route.
int RouteInput(const MixerLines& l) {
  const bool route = (l.select != nullptr && l.line[0] != nullptr && l.line[1] != nullptr) ||
                     (Osprey_GetModel() == 0 && l.line[0] != nullptr);
  if (!route) return -1;
  return l.select != nullptr ? MixerGetSelection(l.select) : SettingInt("audio_input");
}

// The command is posted, not sent, so the panel thread does not wait for the main window to handle
// it. Without a main window it is dropped.
void PostToMain(int command) {
  if (HWND main = gCommandWindow.load()) PostMessage(main, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// Handles a click or level change by its control id. The input and standard buttons are looked up
// in the tables first, because their index is the value to save; the rest go through the switch.
// Changes of input or standard pause encoding before anything else is touched. Only the audio
// level command uses param.
void OnCommand(HWND dialog, int id, LPARAM param) {
  for (int i = 0; i < 4; i++) {
    if (id == kVideoInputs[i]) {
      SafePauseEncoding();
      CheckOnly(dialog, kVideoInputs, 4, id);
      WriteSettingInt("video_source", i);
      ChangeVideoInput(i, 1);
      // Choosing SDI asks for bypass value 1; the other inputs pass on the value already in force.
      UpdateBypassColorControls(id == kAvVideoInputSdi ? 1 : GetBypassColor(), dialog);
      return;
    }
    if (id == kStandards[i]) {
      SafePauseEncoding();
      CheckOnly(dialog, kStandards, 4, id);
      WriteSettingInt("video_standard", i);
      // The new standard is only saved here; the raised request leaves the restart to whoever
      // reads it.
      gRestartRequest = 1;
      return;
    }
  }
  for (int i = 0; i < 6; i++) {
    if (id != kAudioInputs[i]) continue;
    SafePauseEncoding();
    ClearAudioButtons(dialog);
    // Only the first four inputs have a device id to post as a menu command. DV and SDI 3/4 go
    // straight to SetAudioInput, as does an input whose id is 0.
    if (i < 4) {
      const std::atomic<int>* devices[] = {&gAudioDeviceIdOnboard, &gAudioDeviceIdAnalog, &gAudioDeviceIdDigital,
                                           &gAudioDeviceIdEmbedded};
      if (const int menu = devices[i]->load(); menu != 0) PostToMain(menu);
    }
    SetAudioInput(i);
    CheckDlgButton(dialog, id, 1);
    return;
  }
  switch (id) {
    case kAvPreviewOriginal:
    case kAvPreviewEncoderOutput:
      WriteSettingInt("preview_org", id == kAvPreviewOriginal ? 1 : 0);
      gPreviewOriginal = id == kAvPreviewOriginal ? 1 : 0;
      gLivePreviewRepaint = 10;
      return;
    case kAvStopButton:
      // STOP ends a recording first; otherwise the button stops or starts the stream the way the
      // Service menu and the other controls do: a stop closes the net layer, a start opens it again.
      if (IsRecording())
        StopRecording();
      else if (StreamSendingWanted())
        ScheduleStopStream();
      else
        ScheduleStartStream();
      RefreshMainMenus();
      return;
    case kAvRestartButton:
      LogPrintf("Restarting...\n");
      SafePauseEncoding();
      StopRecording();
      RestartVideoEncoder(2);
      return;
    case kAvNewKeyFrameButton:
      PostToMain(kCmdForceIFrame);
      return;
    case kAvCloseButton:
      CloseSystem();
      return;
    case IDOK:
      EndDialog(dialog, 1);
      return;
    case kAvResetProcAmp:
      ResetProcAmp();
      SaveProcAmp();
      return;
    case kCmdAudioLevel: {
      // The level arrives as a percentage and is kept on the 0 to 255 scale of the mixer
      // functions: 50 becomes 127 and 100 becomes 255.
      const int level = static_cast<int>(param) * 255 / 100;
      const MixerLines l = GetMixerLines();
      const int input = RouteInput(l);
      // A select control can answer an item up to 9, so the index is checked against the six
      // lines. An absent line is a null pointer, which MixerSetLevel ignores.
      if (input >= 0 && input < 6) MixerSetLevel(l.line[input], level);
      // Kept also without a mixer route: the gain is the setting the audio path reads.
      WriteSettingInt("aud_vol", level);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void UpdateBypassColorControls(int wish, HWND /*dialog*/) { UpdateBypassColor(wish); }

void EnableAVControlsStopButton(int enable) {
  if (HWND panel = gAVControlsWindow.load()) EnableWindow(GetDlgItem(panel, kAvStopButton), enable != 0);
}

// Brings the buttons in line with the hardware and the saved settings, when the dialog opens and
// again when the timer finds a refresh requested. The steps depend on their order: later enables
// override earlier ones, first by card model, then by capture device and board kind, last by DV
// mode. The saved choices are checked after that.
void InitAVControls(HWND dialog) {
  for (int id : kVideoInputs) CheckDlgButton(dialog, id, 0);
  for (int id : kAudioInputs) CheckDlgButton(dialog, id, 0);
  for (int id : kStandards) CheckDlgButton(dialog, id, 0);
  for (int id : kPreviewButtons) CheckDlgButton(dialog, id, 0);
  const int model = Osprey_GetModel();
  if (model == 0) {
    EnableAll(dialog, kVideoInputs, 4, false);
    EnableAll(dialog, kAudioInputs, 6, false);
  } else if (model == 200) {
    for (int id : {kAvAudioInputAesEbu, kAvAudioInputSdi12, kAvAudioInputDv, kAvAudioInputSdi34, kAvVideoInputSdi,
                   kAvVideoInputDv})
      Enable(dialog, id, false);
  }
  // Comes after the model rules because it may enable again what they have just disabled, for
  // example the SDI buttons on a model 200.
  if (isBlackMagicCapture.load() != 0 || gAudioDeviceIdEmbedded.load() != 0) {
    Enable(dialog, kAvVideoInputSdi, true);
    Enable(dialog, kAvAudioInputSdi12, true);
  }
  if (model == 200 || model == 540 || isBlackMagicCapture.load() == 0) Enable(dialog, kAvVideoInputComposite, true);
  Enable(dialog, kAvVideoInputSdi, true);
  Label(dialog, kAvVideoInputSdi, "HD/SD-SDI");
  Label(dialog, kAvVideoInputComposite, "Comp");
  Label(dialog, kAvVideoInputHdmi, "HDMI");
  Label(dialog, kAvVideoInputDv, "HDV");
  const int ajaKind = gAjaBoardKind.load();
  // The board kind overrides the composite state set above: kind 4 enables the button and any
  // other kind disables it. The DV branch further down can still change it.
  if (ajaKind == 4) {
    Enable(dialog, kAvVideoInputComposite, true);
    if (!hasHDMI.load()) Enable(dialog, kAvVideoInputHdmi, false);
    Enable(dialog, kAvAudioInputXlr, true);
    Enable(dialog, kAvAudioInputAesEbu, true);
  } else {
    Enable(dialog, kAvVideoInputComposite, false);
  }
  Label(dialog, kAvStandard5994, "59.94");
  Label(dialog, kAvStandard50, "50");
  Label(dialog, kAvStandard2398, "23.98");
  Label(dialog, kAvStandard24, "24");
  Enable(dialog, kAvAudioInputAesEbu, true);
  Enable(dialog, kAvAudioInputSdi12, true);
  Label(dialog, kAvAudioInputSdi12, "SDI EMB");
  const MixerLines mixer = GetMixerLines();
  // Writing 0 releases the mute, so opening or refreshing the panel also turns recording sound
  // back on.
  MixerSetValue(mixer.mute, 0);
  UpdateBypassColorControls(GetBypassColor(), dialog);
  if (isDV.load() != 0) {
    const bool aja = ajaKind != 0;
    // With neither kind of capture board present, DV is the source. It is saved before
    // "video_source" is read further down, so the HDV button is the one checked and passed to
    // ChangeVideoInput.
    if (!aja && gDecklinkInstalled.load() == 0) WriteSettingInt("video_source", 3);
    Enable(dialog, kAvVideoInputDv, true);
    Enable(dialog, kAvAudioInputDv, true);
    Enable(dialog, kAvVideoInputComposite, aja);
    Enable(dialog, kAvVideoInputSdi, aja || gDecklinkInstalled.load() != 0);
    ClearAudioButtons(dialog);
    const int audio = SettingInt("audio_input");
    if (audio == 4) CheckDlgButton(dialog, kAvAudioInputDv, 1);
    if (audio == 3) CheckDlgButton(dialog, kAvAudioInputSdi12, 1);
  }
  // Runs only with a mixer route whose line was found, so a selection past the six lines or a
  // missing line leaves both button and volume alone.
  if (const int input = RouteInput(mixer); input >= 0 && input < 6 && mixer.line[input] != nullptr) {
    CheckDlgButton(dialog, kAudioInputs[input], 1);
    // The saved volume is applied to the line, with the line's present level as the default when
    // none is saved. MixerSetLevel then pauses 100 ms, which delays the panel thread on each
    // setup.
    MixerSetLevel(mixer.line[input], ReadSettingInt("aud_vol", MixerGetLevel(mixer.line[input])));
  }
  LoadProcAmp();
  const int source = ReadSettingInt("video_source", 0);
  // A saved value outside 0 to 3 checks no button, which also keeps the table index in range.
  if (source >= 0 && source <= 3) CheckDlgButton(dialog, kVideoInputs[source], 1);
  ChangeVideoInput(source, 0);
  gPreviewOriginal = ReadSettingInt("preview_org", 0);
  CheckDlgButton(dialog, gPreviewOriginal.load() == 1 ? kAvPreviewOriginal : kAvPreviewEncoderOutput, 1);
  const int standard = ReadSettingInt("video_standard", 0);
  // Any value other than 0, 1 or 3 shows as 50, so an out-of-range setting still leaves one
  // standard checked.
  CheckDlgButton(dialog,
                 standard == 0   ? kAvStandard5994
                 : standard == 1 ? kAvStandard2398
                 : standard == 3 ? kAvStandard24
                                 : kAvStandard50,
                 1);
  // Without this the timer would run the whole setup again on every tick.
  gAVControlsRefresh = 0;
}

void UpdateAVStatistics(HWND dialog) {
  // The frames the capture device dropped, and apart from them every picture lost on its way from the
  // capture to the coded stream.
  SetDlgItemNumber(dialog, kAvCaptureDrops, CaptureDroppedFrames());
  SetDlgItemNumber(dialog, kAvEncoderDrops, EncoderDroppedPictures());
  // The three network buffer figures show an idle buffer (100 % free, nothing waiting) while
  // sending is off, instead of leftovers from the last stream.
  const bool sending = EnableNetworkSend.load() != 0;
  // What left the machine (Kbps of 1024 bit/s, as the target bitrate): 0 whenever nothing goes out.
  const int rate = static_cast<int>(WireBytesPerSecond() * 8.0 / 1024.0);
  // The send buffer's free share as the encode step last computed it; all free while nothing is sent.
  const EncoderFigures encoder = RunningEncoderFigures();
  SetDlgItemPercent(dialog, kAvNetBufferFree, sending ? static_cast<double>(encoder.netBufferFreePercent.load()) : 100.0);
  SetDlgItemNumber(dialog, kAvNetBufferPackets, sending ? Net_Layer_WaitingPackets() : 0);
  SetDlgItemNumber(dialog, kAvNetBufferBytes, sending ? Net_Layer_WaitingBytes() : 0);
  SetDlgItemNumber(dialog, kAvBitrate, rate);
  SetDlgItemNumber(dialog, kAvFramesReady, RunningFrameQueueFigures().VBUFFER_INDEX);
  SetDlgItemNumber(dialog, kAvQuality, encoder.quality.load());
  SetDlgItemNumber(dialog, kAvAverageQuality, encoder.averageQuality.load());
  // This calls the overload without arguments, not this function again.
  UpdateAVStatistics();
}

intptr_t AVControlsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      LogPrintf("************** A/V CONTROLS INIT *******************");
      // Storing the handle is what releases StartAVControls from its wait. It happens before the
      // controls are set up, so that call may return while the buttons are still being filled in.
      gAVControlsWindow = dialog;
      SetFocus(dialog);
      SendDlgItemMessage(dialog, kAvAudioLevelMeter, PBM_SETRANGE32, 0, 255);
      SendDlgItemMessage(dialog, kAvAudioLevelMeter, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(RGB(0, 0, 0)));
      InitAVControls(dialog);
      // The flag keeps a repeated WM_INITDIALOG from starting the timer again.
      if (!gPanelTimerStarted) {
        gPanelTimerStarted = true;
        SetTimer(dialog, kPanelTimer, kPanelTickMs, nullptr);
      }
      return 1;
    case WM_TIMER: {
      if (gAVControlsRefresh.load() != 0) InitAVControls(dialog);
      const MixerLines mixer = GetMixerLines();
      // Without a peak control in the mixer the meter falls back to the peak level kept with the
      // running session's frame queue.
      const int level = mixer.peak != nullptr ? MixerGetLevel(mixer.peak) : RunningFrameQueueFigures().gAudioPeakLevel;
      // The bar shades from green to red as the level rises: 0 gives pure green, 64 gives RGB(64,
      // 191, 0) and 255 gives pure red.
      SendDlgItemMessage(dialog, kAvAudioLevelMeter, PBM_SETBARCOLOR, 0,
                         static_cast<LPARAM>(RGB(level, 255 - level, 0)));
      SendDlgItemMessage(dialog, kAvAudioLevelMeter, PBM_SETPOS, static_cast<WPARAM>(level), 0);
      UpdateAVStatistics(dialog);
      gPanelTicks++;
      return 1;
    }
    case WM_COMMAND:
      OnCommand(dialog, LOWORD(wParam), lParam);
      return 1;
    default:
      return PanelDefaultMessage(msg);
  }
}

int AVControlsDialogThread(HWND owner) { return RunPanelDialog(kAVControlsDialog, owner, AVControlsDialogProc); }

// The scan has to come before the threads start, since the panel reads the mixer lines while it
// sets itself up. The saved input is selected at the same point, so the panel finds the source
// select already in place.
void StartAVControls(HWND owner) {
  ScanMixerLines();
  if (const MixerControl* select = GetMixerLines().select) MixerSelect(select, SettingInt("audio_input"));
  // Held to the end, including the wait for the window, so a StopAVControls called meanwhile
  // starts its work only after this returns.
  std::lock_guard<std::mutex> lock(gThreadsLock);
  // The panel is never made twice: its window stays for the run.
  const bool started = !gAVThread.joinable();
  if (started) gAVThread = PanelThread([owner] { AVControlsDialogThread(owner); });
  if (gModeStarted) {
    MessageBox(nullptr, "Double1", "Double1", MB_OK);
  } else {
    gModeStarted = true;
    gModeThread = PanelThread([owner] { ModeButtonsDialogThread(owner); });
  }
  if (gABNStarted) {
    MessageBox(nullptr, "Double2", "Double2", MB_OK);
  } else {
    gABNStarted = true;
    // Saved before the thread starts, so the dialog cannot read an older value.
    WriteSettingInt("UseABN", 0);
    gABNThread = PanelThread([owner] { ABNDialogThread(owner); });
  }
  // An existing panel thread has already been waited for by the call that made it.
  if (!started) return;
  // Wait for the panel's window, but not for ever: a panel that could not be made is logged.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  // The dialog is created on the other thread, so its handle is polled every millisecond until it
  // appears or 5 s have passed.
  while (gAVControlsWindow.load() == nullptr) {
    if (std::chrono::steady_clock::now() >= until) {
      LogPrintf("A/V controls: the panel did not open within 5 s");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Asks the dialogs to end, then joins their threads, or lets go of them after 5 s so that shutdown
// is not held up by a stuck panel.
void StopAVControls() {
  std::lock_guard<std::mutex> lock(gThreadsLock);
  // A panel still opening is ended as soon as its window exists.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (gPanelThreadsRunning.load() != 0 && std::chrono::steady_clock::now() < until) {
    // The handles are read again on each pass and EndDialog is repeated, because a window may
    // appear only after the first attempt.
    for (HWND w : {gAVControlsWindow.load(), gModeButtonsWindow.load(), gABNWindow.load()})
      if (w != nullptr) EndDialog(w, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read once, so that the three threads are treated alike even if the last panel closes during
  // the loop below.
  const bool ended = gPanelThreadsRunning.load() == 0;
  if (!ended) LogPrintf("A/V controls: a panel did not close within 5 s");
  for (std::thread* t : {&gAVThread, &gModeThread, &gABNThread}) {
    if (!t->joinable()) continue;
    // With the count at 0 the dialog functions have returned, so a join is short. Otherwise the
    // thread is detached, because destroying a std::thread that is still joinable terminates the
    // process.
    if (ended) t->join();
    else t->detach();
  }
  gAVControlsWindow = nullptr;
}

// Joins without asking the dialogs to close, so they must have been ended beforehand or this call
// blocks. Clearing the flags afterwards lets the next StartAVControls launch the companion dialogs
// and the timer as in a fresh process.
void ResetAVControlsForTest() {
  std::lock_guard<std::mutex> lock(gThreadsLock);
  for (std::thread* t : {&gAVThread, &gModeThread, &gABNThread})
    if (t->joinable()) t->join();
  gModeStarted = gABNStarted = false;
  gAVControlsWindow = nullptr;
  gPanelTimerStarted = false;
}
