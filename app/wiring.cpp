#include "app/wiring.h"

#include <cstdio>
#include <set>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "capture/av_mixer.h"
#include "capture/av_panel.h"
#include "capture/av_panel_logic.h"
#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "capture/capture_layer.h"
#include "capture/capture_profile.h"
#include "capture/mode_panels.h"
#include "capture/osprey_control.h"
#include "codec/common/codec_error.h"
#include "codec/common/frame_format.h"
#include "core/capture_clock.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "picture/picture_kernels.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/queue_figures.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/process_runner.h"
#include "platform/ui_window.h"
#include "presets/abn_worker.h"
#include "presets/metadata_dialog.h"
#include "presets/negotiation_control.h"
#include "presets/preset_dialog.h"
#include "presets/preset_links.h"
#include "presets/preset_store.h"
#include "remote/app_control.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/lcd_sharing.h"
#include "remote/php_hooks.h"
#include "resources/capture_dialogs.h"
#include "resources/panel_dialogs.h"
#include "shell/capabilities.h"
#include "shell/capture_wiring.h"
#include "shell/cpu_usage.h"
#include "shell/ip_config.h"
#include "shell/lcd_menu_links.h"
#include "shell/menu_builders.h"
#include "shell/preview_paint.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/status_bar.h"
#include "shell/system_error.h"
#include "transport/transport_links.h"
#include "transport/pipeline_state.h"
#include "pipeline/queue_figures.h"

namespace {

// What exists before the main window: the picture stage's conversions in the kernel table, the dialog
// templates the layers run and the capture graph object (the application control object's start gives
// it the main window).
void RegisterBeforeTheMainWindow() {
  RegisterPictureKernels();
  RegisterCaptureDialogs();
  RegisterPanelDialogs();
  RegisterSavePresetDialog();
  RegisterMetadataDialogs();
  if (gCaptureGraph == nullptr) CreateCaptureGraph();
}

// platform → core.
void WirePlatform() {
  // The window layer's diagnostic lines (message boxes answered without a view) go to the log as well.
  SetUiLogSink([](const char* line) {
    LogPrintf("%s", line);
    std::fprintf(stderr, "%s\n", line);
  });
}

// core → codec, pipeline. The capture card's clock (core/capture_clock.h) stays empty: the board
// offers none.
void WireCore() {
  SetCodedDimensionSource(&GetCodedDimension);
  SetSliceCountChangeHandler(&OnSliceCountChange);
}

// codec → shell.
void WireCodec() { SetCodecErrorHook(&ShowCodecErrorBox); }

// transport → pipeline, front panel (transport/transport_links.h).
void WireTransport() {
  TransportLinks transport;
  transport.statusLine = &Encoder_LCD_ShowStatusLine;
  transport.audioDelayFrames = &GetAudioDelayFramesFromCoder;
  transport.pipelineStatusFigures = &FillPipelineStatusFigures;
  SetTransportLinks(transport);
}

// pipeline → capture, shell, presets (pipeline/pipeline_links.h). The AJA board installs its format
// watch itself when it opens; a wiring after that keeps it.
void WirePipeline() {
  PipelineLinks pipeline;
  pipeline.stopPreview = [] { capture::StopPreview(); };
  pipeline.tearDownGraph = &TearDownCaptureGraph;
  pipeline.chooseDevices = [](int menuId) { ChooseAudioDeviceById(menuId); };
  pipeline.saveCaptureProfile = &capture::SaveCaptureProfile;
  pipeline.updateAudioGainControl = &UpdateAudioGainControl;
  pipeline.ospreySetVideoStandard = &Osprey_SetVideoStandard;
  pipeline.enableStopButton = &EnableAVControlsStopButton;
  pipeline.setUpEncoderModel = &shell::SetUpEncoderModel;
  pipeline.setUpNetworkMenu = &BuildNetworkMenu;
  pipeline.updateWindowTitle = &shell::UpdateWindowTitle;
  pipeline.statusBarSetText = [](const char* text) { StatusBarSetText(gStatusWindow.load(), text); };
  pipeline.showSystemError = &ShowSystemErrorText;
  pipeline.releaseDirectDrawPreview = &ReleasePreviewForRestart;
  pipeline.setUpPresetsMenu = &BuildPresetsMenu;
  pipeline.updateVideoResLocked = &ABNUpdateVideoResLocked;
  pipeline.updatePresetCurrentName = &UpdatePresetCurrentNameInStore;
  pipeline.refreshMainMenus = &BuildMainMenus;
  pipeline.captureStart = [] { capture::StartCapture(); };
  pipeline.captureStop = [] { capture::StopCapture(); };
  pipeline.modalDialog = &ShowModalDialog;
  pipeline.statusBarHeight = &StatusBarHeight;
  pipeline.cpuUsage = &ReadCpuUsage;
  pipeline.formatChange = GetPipelineLinks().formatChange;
  pipeline.previewCaptureMarker = &MarkCameraMissing;
  SetPipelineLinks(pipeline);
}

// capture → Osprey card, shell, front panel, presets (capture/capture_hooks.h, capture/av_panel_logic.h).
void WireCapture() {
  CaptureHooks hooks;
  hooks.ospreyGetModel = &Osprey_GetModel;
  hooks.ospreyOpenCaptions = [] { Osprey_OpenCaptions(); };
  hooks.ospreyCloseCaptions = &Osprey_CloseCaptions;
  hooks.frameRateDialogProc = &FrameRateDlgProc;
  hooks.timeLimitDialogProc = &TimeLimitDlgProc;
  hooks.cpuLoad = [] { return gCpuLoad.load(); };
  SetCaptureHooks(hooks);

  AVPanelLinks panel;
  panel.setStatusLine1 = [](const char* text) { Encoder_LCD_SetStatusLine1("%s", text); };
  panel.setStatusLine2 = [](const char* text) { Encoder_LCD_SetStatusLine2("%s", text); };
  panel.statusLinesBusy = [] { return gErrorBoxIdle.load() == 0 ? 1 : 0; };
  panel.startNegotiation = &StartABNVbrThread;
  SetAVPanelLinks(panel);
}

// shell → capture, application control object, front panel, presets (shell/shell_entries.h,
// shell/lcd_menu_links.h).
void WireShell() {
  gShellEntries.appControlSetMainWindow = [](HWND hwnd) { gAppControl.SetMainWindow(hwnd); };
  gShellEntries.appControlStart = [] { gAppControl.Start(); };
  gShellEntries.lcdStart = &Encoder_LCD_Start;
  // An AJA board says what it carries; another device is HD when it delivers an HD size of its own.
  gShellEntries.standardDefinitionInput = [] {
    return gAjaCapture.load() != 0 || HdSourceLines(CaptureSourceWidth(), CaptureSourceHeight()) != 0 ? 0 : 1;
  };
  gShellEntries.captureRunning = &CaptureGraphRunning;
  gShellEntries.updateCaptureSyncStatus = &UpdateCaptureSyncStatus;
  gShellEntries.captureTimeLimitReached = &CaptureTimeLimitStep;
  gShellEntries.loadCaptureProfile = &LoadCaptureProfileOnMainWindow;
  gShellEntries.chooseDevicesByName = &ChooseStoredCaptureDevices;
  gShellEntries.chooseDevices = &ChooseListedDevices;
  gShellEntries.addDevicesToMenu = &AddDevicesToMenu;
  gShellEntries.startAVControls = [] { StartAVControls(nullptr); };
  gShellEntries.avControlsWindow = [] { return gAVControlsWindow.load(); };
  gShellEntries.modeButtonsWindow = [] { return gModeButtonsWindow.load(); };
  gShellEntries.captureCommand = &RunCaptureCommand;
  gShellEntries.paintPreview = &PaintPreviewPicture;
  gShellEntries.initCaptureMenu = &InitCaptureMenu;
  gShellEntries.captureGraphNotify = &HandleCaptureGraphEvents;
  gShellEntries.captureDeviceChange = &CaptureDeviceChange;
  gShellEntries.resetCpuLoad = &ResetCpuLoad;
  gShellEntries.settingsDialog = &OpenSettingsDialog;
  gShellEntries.showMetadataDialog = [] { ShowMetadataDialog(); };
  gShellEntries.setUpMetadataMenu = &BuildMetadataMenu;
  gShellEntries.savePresetFromMenu = &SaveMenuPreset;
  gShellEntries.loadPresetAndRestart = &LoadMenuPresetAndRestart;
  gShellEntries.startNegotiation = &StartABNVbrThread;

  gLcdMenuLists.root = &gLcdMenuRoot;
  gLcdMenuLists.standardRoot = gLcdStandardRoot;
  gLcdMenuLists.duplexRoot = gLcdDuplexRoot;
  gLcdMenuLists.videoMenu = &gLcdVideoMenu;
  gLcdMenuLists.sdVideoList = gLcdSdVideoMenu;
  gLcdMenuLists.hdVideoList = gLcdHdVideoMenu;
  gLcdMenuLists.networkList = gLcdNetworkMenu;
  gLcdMenuLists.inputList = gLcdInputMenu;
  gLcdMenuLists.encoderList = gLcdEncoderMenu;
  gLcdMenuLists.hdInputList = gLcdHdInputMenu;
  gLcdMenuLists.ajaAudioList = gLcdAjaAudioMenu;
  gLcdMenuLists.standardList = gLcdStandardMenu;
  gLcdMenuLists.appList = gLcdAppList;
  gLcdCloseEntry = [](int handOver, int final) { return Encoder_LCD_Close(handOver, final); };
  gLcdIsPortOpenEntry = &Encoder_LCD_IsPortOpen;
}

// front panel and web commands → shell, capture, pipeline, presets (remote/lcd_actions.h,
// remote/php_hooks.h).
void WireRemote() {
  gLcdShellEntries.loadPresetAndRestart = &LoadMenuPresetAndRestart;
  gLcdShellEntries.savePresetFromMenu = &SaveMenuPreset;
  gLcdShellEntries.setUpPresetsMenu = &BuildPresetsMenu;
  gLcdShellEntries.refreshMainMenus = &BuildMainMenus;
  // The front panel's adapter pages configure the machine's IPv4 addresses as the IP dialog does.
  gLcdShellEntries.setAdapterStaticIp = [](int persist, const char* name, const char* address, const char* mask,
                                           const char* gateway) {
    if (SetAdapterStaticIp(persist, name, address, mask, gateway) != 1)
      LogPrintf("Encoder_LCD: %s not configured: %s", name, GetIpConfigError());
  };
  gLcdShellEntries.setAdapterDhcp = [](int persist, const char* name) {
    if (SetAdapterDhcp(persist, name) != 1) LogPrintf("Encoder_LCD: %s not configured: %s", name, GetIpConfigError());
  };
  // The colour bypass actions (1100, 1101) and the INFO entries DROP-CAP (26) and BYPASS (32).
  gLcdShellEntries.updateBypassColorControls = &UpdateBypassColorControls;
  gLcdShellEntries.videoCaptureDrops = [] { return static_cast<int>(CaptureDroppedFrames()); };
  gLcdShellEntries.bypassColor = &GetBypassColor;
  // The Upgrade entry starts the upgrade program and does not wait for it.
  gLcdShellEntries.runProgram = [](const char* path) {
    const platform::ProcessResult r = platform::RunProcess({path}, 0);
    return r.status != platform::ProcessResult::kNotFound && r.status != platform::ProcessResult::kStartFailed;
  };

  gPhpHooks.startStream = &ScheduleStartStream;
  gPhpHooks.stopStream = &ScheduleStopStream;
  gPhpHooks.stopEncoder = &StopRecordingAndCapture;
  gPhpHooks.startEncoder = &StartEncoder;
  gPhpHooks.startAbn = &StartABNThread;
  gPhpHooks.startAbnVbr = &StartABNVbrThread;
  gPhpHooks.toggleAbnTest = &ToggleABNTest;
  gPhpHooks.setAbnCommand = [](int command) { gNegotiation.SetCommand(command); };
  gPhpHooks.abnBitrate = [] { return static_cast<int>(gNegotiation.Bitrate()); };
  gPhpHooks.audioLevel = [] { return static_cast<int>(RunningFrameQueueFigures().gAudioPeakLevel); };
  gPhpHooks.downconvertActive = [] { return static_cast<int>(downconvert_active.load()); };
  gPhpHooks.isHalfDuplex = [] { return isHalfDuplex.load(); };
  gPhpHooks.encoderModel = [] { return EncoderModel.load(); };
  gPhpHooks.isRecording = [] { return IsRecording() ? 1 : 0; };
  gPhpHooks.stopRecording = [] { StopRecording(); };
  gPhpHooks.startRecording = [](const char* path, int send) { StartEncoderRecording(path, send); };
  gPhpHooks.scheduleSetUpNetworkMenu = &ScheduleSetUpNetworkMenu;
  gPhpHooks.refreshMainMenus = &BuildMainMenus;
  // The web commands' A/V panel buttons go to the panel's window as the front panel's do.
  gPhpHooks.sendAVControlsCommand = [](int command) { SendAVControlsCommand(command, 0); };
  // "preset_load" and "preset_save" load without a restart and save under the name and groups that
  // "PresetShortName" and "PresetPresent" set. A web save never asks through the dialog: a negative
  // number would open it on the encoder's screen from the web thread and hold that thread until
  // someone answers; with the name and groups taken from the commands, the start slot changes nothing
  // else, so a negative number saves as 0 does.
  gPhpHooks.loadPreset = [](int slot, std::string* why) { return LoadPresetInternal(slot, why); };
  gPhpHooks.savePreset = [](int slot, std::string* why) { return SavePresetIntoSlot(slot, why); };
  gPhpHooks.getPresetName = [] { return gPresetName.GetThreadCopy(); };
  gPhpHooks.setPresetName = [](const char* name) { gPresetName.Set(name != nullptr ? name : ""); };
  gPhpHooks.getPresetGroups = [] { return static_cast<int>(gPresetGroups.load()); };
  gPhpHooks.setPresetGroups = [](int groups) { gPresetGroups = groups; };
  gPhpHooks.inputSignal = &GetInputSignalLocked;
  // A stop on the main window's thread serves the window's messages while it waits, because the web
  // thread may be inside a performer's send to that thread.
  gPhpHooks.onUiThread = [] {
    HWND main = gMainWindow.load();
    return main != nullptr && GetWindowThreadId(main) == GetCurrentThreadId() ? 1 : 0;
  };
  // "snapshot" asks the preview's next paint for the snapshot file and waits for it.
  gPhpHooks.takeSnapshot = [] { return TakeSnapshotForWeb(); };
  // "getbmp" answers with the shell's web picture.
  SetPhpPreviewBmpSource(&GetPreviewBmp);
}

}  // namespace

void WireProgram() {
  RegisterBeforeTheMainWindow();
  WirePlatform();
  WireCore();
  WireCodec();
  WireTransport();
  WirePipeline();
  WireCapture();
  WireShell();
  WireRemote();
}

namespace {

struct Slot {
  const char* name;
  bool filled;
};
template <typename T>
bool Filled(const std::atomic<T>& slot) {
  return slot.load() != nullptr;
}
template <typename T>
bool Filled(T* slot) {
  return slot != nullptr;
}
#define QM_SLOT(table, member) \
  Slot { #table "." #member, Filled(table.member) }
// A table's slots as listed below: the table must be exactly as large, so that a slot added to it and
// not listed here (nor installed in WireProgram) stops the build.
#define QM_TABLE(Table, list)                                                                        \
  static_assert(sizeof(Table) == sizeof(list) / sizeof(Slot) * sizeof(void*),                        \
                #Table " has a slot that EmptyLinkSlots does not list: list it and install it in WireProgram"); \
  Add(list, &slots)

// One by one: GCC 12 at -O3 warns falsely (-Warray-bounds) on a range insert of the array.
template <size_t N>
void Add(const Slot (&list)[N], std::vector<Slot>* slots) {
  for (const Slot& slot : list) slots->push_back(slot);
}

// Empty on purpose; each declaration says why.
const std::set<std::string> kEmptyOnPurpose = {
    "pipeline.formatChange",         // the AJA board's watch, installed when a board opens
    "pipeline.setUpAudioCoder",      // the pipeline's own audio coders
    "panel.restartEncoder",          // the panel's own restart
    "gShellEntries.restartEncoder",  // the pipeline's own restart
    "gLcdMenuLists.sdInputList",     // the panel's tree has no SD input list
    "SetCardClockSource",            // the AJA board offers the encoder no clock
};

// The slots of the lower layers' link tables: the transport's, the pipeline's, the capture hooks and
// the A/V panel's.
void AddLowerLayerSlots(std::vector<Slot>& slots) {
  const TransportLinks transport = GetTransportLinks();
  const PipelineLinks pipeline = GetPipelineLinks();
  const CaptureHooks& hooks = GetCaptureHooks();
  const AVPanelLinks panel = GetAVPanelLinks();
  const Slot transportSlots[] = {
      QM_SLOT(transport, statusLine),
      QM_SLOT(transport, audioDelayFrames),
      QM_SLOT(transport, pipelineStatusFigures),
  };
  QM_TABLE(TransportLinks, transportSlots);
  const Slot pipelineSlots[] = {
      QM_SLOT(pipeline, stopPreview),
      QM_SLOT(pipeline, tearDownGraph),
      QM_SLOT(pipeline, chooseDevices),
      QM_SLOT(pipeline, saveCaptureProfile),
      QM_SLOT(pipeline, updateAudioGainControl),
      QM_SLOT(pipeline, ospreySetVideoStandard),
      QM_SLOT(pipeline, enableStopButton),
      QM_SLOT(pipeline, setUpEncoderModel),
      QM_SLOT(pipeline, setUpNetworkMenu),
      QM_SLOT(pipeline, updateWindowTitle),
      QM_SLOT(pipeline, statusBarSetText),
      QM_SLOT(pipeline, showSystemError),
      QM_SLOT(pipeline, releaseDirectDrawPreview),
      QM_SLOT(pipeline, setUpPresetsMenu),
      QM_SLOT(pipeline, updateVideoResLocked),
      QM_SLOT(pipeline, updatePresetCurrentName),
      QM_SLOT(pipeline, refreshMainMenus),
      QM_SLOT(pipeline, setUpAudioCoder),
      QM_SLOT(pipeline, captureStart),
      QM_SLOT(pipeline, captureStop),
      QM_SLOT(pipeline, modalDialog),
      QM_SLOT(pipeline, statusBarHeight),
      QM_SLOT(pipeline, cpuUsage),
      QM_SLOT(pipeline, formatChange),
      QM_SLOT(pipeline, previewCaptureMarker),
  };
  QM_TABLE(PipelineLinks, pipelineSlots);
  const Slot hooksSlots[] = {
      QM_SLOT(hooks, ospreyGetModel),
      QM_SLOT(hooks, ospreyOpenCaptions),
      QM_SLOT(hooks, ospreyCloseCaptions),
      QM_SLOT(hooks, frameRateDialogProc),
      QM_SLOT(hooks, timeLimitDialogProc),
      QM_SLOT(hooks, cpuLoad),
  };
  QM_TABLE(CaptureHooks, hooksSlots);
  const Slot panelSlots[] = {
      QM_SLOT(panel, setStatusLine1),
      QM_SLOT(panel, setStatusLine2),
      QM_SLOT(panel, statusLinesBusy),
      QM_SLOT(panel, startNegotiation),
      QM_SLOT(panel, restartEncoder),
  };
  QM_TABLE(AVPanelLinks, panelSlots);
}

// The slots of the shell's entry table, which the lower layers call up through.
void AddShellEntrySlots(std::vector<Slot>& slots) {
  const Slot gShellEntriesSlots[] = {
      QM_SLOT(gShellEntries, appControlSetMainWindow),
      QM_SLOT(gShellEntries, appControlStart),
      QM_SLOT(gShellEntries, lcdStart),
      QM_SLOT(gShellEntries, standardDefinitionInput),
      QM_SLOT(gShellEntries, captureRunning),
      QM_SLOT(gShellEntries, updateCaptureSyncStatus),
      QM_SLOT(gShellEntries, captureTimeLimitReached),
      QM_SLOT(gShellEntries, loadCaptureProfile),
      QM_SLOT(gShellEntries, chooseDevicesByName),
      QM_SLOT(gShellEntries, chooseDevices),
      QM_SLOT(gShellEntries, addDevicesToMenu),
      QM_SLOT(gShellEntries, startAVControls),
      QM_SLOT(gShellEntries, avControlsWindow),
      QM_SLOT(gShellEntries, modeButtonsWindow),
      QM_SLOT(gShellEntries, captureCommand),
      QM_SLOT(gShellEntries, paintPreview),
      QM_SLOT(gShellEntries, initCaptureMenu),
      QM_SLOT(gShellEntries, captureGraphNotify),
      QM_SLOT(gShellEntries, captureDeviceChange),
      QM_SLOT(gShellEntries, resetCpuLoad),
      QM_SLOT(gShellEntries, settingsDialog),
      QM_SLOT(gShellEntries, showMetadataDialog),
      QM_SLOT(gShellEntries, setUpMetadataMenu),
      QM_SLOT(gShellEntries, savePresetFromMenu),
      QM_SLOT(gShellEntries, loadPresetAndRestart),
      QM_SLOT(gShellEntries, startNegotiation),
      QM_SLOT(gShellEntries, restartEncoder),
  };
  QM_TABLE(ShellEntries, gShellEntriesSlots);
}

// The slots of the front panel's menu lists and of its entries into the shell.
void AddFrontPanelSlots(std::vector<Slot>& slots) {
  const Slot gLcdMenuListsSlots[] = {
      QM_SLOT(gLcdMenuLists, root),
      QM_SLOT(gLcdMenuLists, standardRoot),
      QM_SLOT(gLcdMenuLists, duplexRoot),
      QM_SLOT(gLcdMenuLists, videoMenu),
      QM_SLOT(gLcdMenuLists, sdVideoList),
      QM_SLOT(gLcdMenuLists, hdVideoList),
      QM_SLOT(gLcdMenuLists, networkList),
      QM_SLOT(gLcdMenuLists, inputList),
      QM_SLOT(gLcdMenuLists, encoderList),
      QM_SLOT(gLcdMenuLists, sdInputList),
      QM_SLOT(gLcdMenuLists, hdInputList),
      QM_SLOT(gLcdMenuLists, ajaAudioList),
      QM_SLOT(gLcdMenuLists, standardList),
      QM_SLOT(gLcdMenuLists, appList),
  };
  QM_TABLE(LcdMenuLists, gLcdMenuListsSlots);
  const Slot gLcdShellEntriesSlots[] = {
      QM_SLOT(gLcdShellEntries, loadPresetAndRestart),
      QM_SLOT(gLcdShellEntries, savePresetFromMenu),
      QM_SLOT(gLcdShellEntries, setUpPresetsMenu),
      QM_SLOT(gLcdShellEntries, refreshMainMenus),
      QM_SLOT(gLcdShellEntries, updateBypassColorControls),
      QM_SLOT(gLcdShellEntries, setAdapterStaticIp),
      QM_SLOT(gLcdShellEntries, setAdapterDhcp),
      QM_SLOT(gLcdShellEntries, runProgram),
      QM_SLOT(gLcdShellEntries, videoCaptureDrops),
      QM_SLOT(gLcdShellEntries, bypassColor),
  };
  QM_TABLE(LcdShellEntries, gLcdShellEntriesSlots);
}

// The slots of the web command port's hooks.
void AddCommandPortSlots(std::vector<Slot>& slots) {
  const Slot gPhpHooksSlots[] = {
      QM_SLOT(gPhpHooks, startStream),
      QM_SLOT(gPhpHooks, stopStream),
      QM_SLOT(gPhpHooks, stopEncoder),
      QM_SLOT(gPhpHooks, startEncoder),
      QM_SLOT(gPhpHooks, startAbn),
      QM_SLOT(gPhpHooks, startAbnVbr),
      QM_SLOT(gPhpHooks, toggleAbnTest),
      QM_SLOT(gPhpHooks, setAbnCommand),
      QM_SLOT(gPhpHooks, abnBitrate),
      QM_SLOT(gPhpHooks, audioLevel),
      QM_SLOT(gPhpHooks, downconvertActive),
      QM_SLOT(gPhpHooks, isHalfDuplex),
      QM_SLOT(gPhpHooks, encoderModel),
      QM_SLOT(gPhpHooks, isRecording),
      QM_SLOT(gPhpHooks, stopRecording),
      QM_SLOT(gPhpHooks, startRecording),
      QM_SLOT(gPhpHooks, scheduleSetUpNetworkMenu),
      QM_SLOT(gPhpHooks, refreshMainMenus),
      QM_SLOT(gPhpHooks, sendAVControlsCommand),
      QM_SLOT(gPhpHooks, loadPreset),
      QM_SLOT(gPhpHooks, savePreset),
      QM_SLOT(gPhpHooks, getPresetName),
      QM_SLOT(gPhpHooks, setPresetName),
      QM_SLOT(gPhpHooks, getPresetGroups),
      QM_SLOT(gPhpHooks, setPresetGroups),
      QM_SLOT(gPhpHooks, inputSignal),
      QM_SLOT(gPhpHooks, onUiThread),
      QM_SLOT(gPhpHooks, takeSnapshot),
  };
  QM_TABLE(PhpCommandHooks, gPhpHooksSlots);
}

}  // namespace

std::vector<std::string> EmptyLinkSlots() {
  std::vector<Slot> slots = {
      {"SetUiLogSink", GetUiLogSink() != nullptr},
      {"SetCodedDimensionSource", GetCodedDimensionSource() != nullptr},
      {"SetSliceCountChangeHandler", GetSliceCountChangeHandler() != nullptr},
      {"SetCodecErrorHook", GetCodecErrorHook() != nullptr},
      {"gLcdCloseEntry", gLcdCloseEntry.load() != nullptr},
      {"gLcdIsPortOpenEntry", gLcdIsPortOpenEntry.load() != nullptr},
      {"SetPhpPreviewBmpSource", GetPhpPreviewBmpSource() != nullptr},
      {"SetCardClockSource", GetCardClockSource() != nullptr},
  };
  AddLowerLayerSlots(slots);
  AddShellEntrySlots(slots);
  AddFrontPanelSlots(slots);
  AddCommandPortSlots(slots);
  std::vector<std::string> empty;
  for (const Slot& s : slots)
    if (!s.filled && kEmptyOnPurpose.count(s.name) == 0) empty.emplace_back(s.name);
  return empty;
}
