#include "app/wiring.h"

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
#include "codec/frame/frame_format.h"
#include "core/log.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "picture/picture_kernels.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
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
#include "transport/pipeline_state.h"
#include "transport/presets_state.h"
#include "transport/status_lines.h"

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

// core → codec, pipeline.
void WireCore() {
  SetCodedDimensionSource(&GetCodedDimension);
  SetSliceCountChangeHandler(&OnSliceCountChange);
}

// transport → pipeline, front panel.
void WireTransport() {
  SetAudioDelayFramesSource(&GetAudioDelayFramesFromCoder);
  SetPipelineStatusFiguresSource(&FillPipelineStatusFigures);
  SetStatusLineSink(&Encoder_LCD_ShowStatusLine);
}

// pipeline → capture, shell, presets (pipeline/pipeline_links.h, pipeline/restart_links.h).
void WirePipeline() {
  SetCpuUsageSource(&ReadCpuUsage);
  SetCaptureControl([] { capture::StartCapture(); }, [] { capture::StopCapture(); });
  SetModalDialogRunner(&ShowModalDialog);
  SetStatusBarHeightSource(&StatusBarHeight);

  RestartLinks restart;
  restart.stopPreview = [] { capture::StopPreview(); };
  restart.tearDownGraph = &TearDownCaptureGraph;
  restart.chooseDevices = [](int menuId) { ChooseAudioDeviceById(menuId); };
  restart.saveCaptureProfile = &capture::SaveCaptureProfile;
  restart.updateAudioGainControl = &UpdateAudioGainControl;
  restart.ospreySetVideoStandard = &Osprey_SetVideoStandard;
  restart.enableStopButton = &EnableAVControlsStopButton;
  restart.setUpEncoderModel = &shell::SetUpEncoderModel;
  restart.setUpNetworkMenu = &BuildNetworkMenu;
  restart.updateWindowTitle = &shell::UpdateWindowTitle;
  restart.statusBarSetText = [](const char* text) { StatusBarSetText(gStatusWindow.load(), text); };
  restart.showSystemError = &ShowSystemErrorText;
  restart.releaseDirectDrawPreview = &ReleasePreviewForRestart;
  restart.setUpPresetsMenu = &BuildPresetsMenu;
  restart.updateVideoResLocked = &ABNUpdateVideoResLocked;
  restart.updatePresetCurrentName = &UpdatePresetCurrentNameInStore;
  restart.refreshMainMenus = &BuildMainMenus;
  SetRestartLinks(restart);
}

// capture → Osprey card, shell, front panel, presets (capture/capture_hooks.h, capture/av_panel_logic.h).
void WireCapture() {
  CaptureHooks hooks;
  hooks.ospreyGetModel = &Osprey_GetModel;
  hooks.ospreyOpenCaptions = [] { Osprey_OpenCaptions(); };
  hooks.ospreyCloseCaptions = &Osprey_CloseCaptions;
  hooks.frameRateDialogProc = &FrameRateDlgProc;
  hooks.timeLimitDialogProc = &TimeLimitDlgProc;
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
  // The built-in synthetic source is a standard-definition picture; an AJA board says what it carries.
  gShellEntries.standardDefinitionInput = [] { return gAjaCapture.load() != 0 ? 0 : 1; };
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
  // initCaptureMenu: installed by the capture-menu handler, arriving from another branch.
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
  gLcdShellEntries.videoCaptureDrops = [] { return static_cast<int>(gVideoCaptureDrops.load()); };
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
  gPhpHooks.setAbnCommand = [](int command) { gABNCommand = command; };
  gPhpHooks.abnBitrate = [] { return static_cast<int>(gABNBitrate.load()); };
  gPhpHooks.audioLevel = [] { return static_cast<int>(gAudioLevel.load()); };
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
  gPhpHooks.loadPreset = [](int slot) { LoadPresetInternal(slot); };
  gPhpHooks.savePreset = [](int slot) { SavePreset(slot < 0 ? 0 : slot, 0); };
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
  WireCore();
  WireTransport();
  WirePipeline();
  WireCapture();
  WireShell();
  WireRemote();
}
