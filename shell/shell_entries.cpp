/*
 * Forwards the shell's calls to other layers through a table of atomic function pointers,
 * gShellEntries. A wrapper reads its slot, calls the function it finds there and passes the result
 * back; an empty slot gives a fixed fallback or no action, except that setting the main window and
 * restarting the encoder then do real work. Slots can be filled or emptied at run time, and the
 * next call follows the change.
 */
#include "shell/shell_entries.h"

#include "pipeline/restart.h"
#include "shell/shell_globals.h"

// Its initializers are all constant, so the slots are null before any dynamic initializer runs,
// and a wrapper called that early takes its default.
ShellEntries gShellEntries;

namespace {
template <typename Fn, typename... Args>
void CallVoid(const std::atomic<Fn>& entry, Args... args) {
  // One load serves both the test and the call: with a second load, a reset on another thread in
  // between could lead to a call through null.
  if (Fn fn = entry.load()) fn(args...);
}
// R comes from the fallback, which therefore stands before the forwarded arguments. Only an empty
// slot yields it: if an installed lcdStart returns 0, the caller gets 0, not 1.
template <typename R, typename Fn, typename... Args>
R CallOr(const std::atomic<Fn>& entry, R fallback, Args... args) {
  if (Fn fn = entry.load()) return fn(args...);
  return fallback;
}
}  // namespace

void AppControlSetMainWindow(HWND hwnd) {
  // An installed function replaces the default entirely, so neither window global is written here.
  if (auto fn = gShellEntries.appControlSetMainWindow.load()) {
    fn(hwnd);
    return;
  }
  gMainWindow = hwnd;
  gCommandWindow = hwnd;
}
void AppControlStart() { CallVoid(gShellEntries.appControlStart); }
int ShellLcdStart() { return CallOr(gShellEntries.lcdStart, 1); }
int ShellStandardDefinitionInput() { return CallOr(gShellEntries.standardDefinitionInput, 0); }
int ShellCaptureRunning() { return CallOr(gShellEntries.captureRunning, 0); }
void ShellUpdateCaptureSyncStatus(int arg) { CallVoid(gShellEntries.updateCaptureSyncStatus, arg); }
int ShellCaptureTimeLimitReached(uint32_t nowMs) { return CallOr(gShellEntries.captureTimeLimitReached, 0, nowMs); }
void ShellLoadCaptureProfile() { CallVoid(gShellEntries.loadCaptureProfile); }
void ShellChooseDevicesByName() { CallVoid(gShellEntries.chooseDevicesByName); }
void ShellChooseDevices(int video, int audio) { CallVoid(gShellEntries.chooseDevices, video, audio); }
void ShellAddDevicesToMenu() { CallVoid(gShellEntries.addDevicesToMenu); }
void StartAVControls() { CallVoid(gShellEntries.startAVControls); }
// A bare nullptr would make R std::nullptr_t, to which the entry's HWND cannot convert.
HWND ShellAVControlsWindow() { return CallOr(gShellEntries.avControlsWindow, static_cast<HWND>(nullptr)); }
HWND ShellModeButtonsWindow() { return CallOr(gShellEntries.modeButtonsWindow, static_cast<HWND>(nullptr)); }
void ShellCaptureCommand(int id) { CallVoid(gShellEntries.captureCommand, id); }
void PaintPreview(HWND hwnd, HDC hdc) { CallVoid(gShellEntries.paintPreview, hwnd, hdc); }
void ShellInitCaptureMenu(HMENU menu) { CallVoid(gShellEntries.initCaptureMenu, menu); }
void ShellCaptureGraphNotify() { CallVoid(gShellEntries.captureGraphNotify); }
void ShellCaptureDeviceChange(WPARAM wParam, LPARAM lParam) {
  CallVoid(gShellEntries.captureDeviceChange, wParam, lParam);
}
void ShellResetCpuLoad() { CallVoid(gShellEntries.resetCpuLoad); }
int ShellSettingsDialog(int commandId) { return CallOr(gShellEntries.settingsDialog, 0, commandId); }
void ShellShowMetadataDialog() { CallVoid(gShellEntries.showMetadataDialog); }
void SetUpMetadataMenu() { CallVoid(gShellEntries.setUpMetadataMenu); }
void SavePresetFromMenu(int slot) { CallVoid(gShellEntries.savePresetFromMenu, slot); }
void LoadPresetAndRestart(int slot) { CallVoid(gShellEntries.loadPresetAndRestart, slot); }
void ShellStartNegotiation(int mode) { CallVoid(gShellEntries.startNegotiation, mode); }
// CallOr would not do here: its fallback is evaluated before the slot is read, so the pipeline
// would restart even with an entry installed.
int ShellRestartEncoder(int net) {
  if (auto fn = gShellEntries.restartEncoder.load()) return fn(net);
  return IntRestartVideoEncoder(net);
}

// Atomics cannot be copied, so the slots are cleared singly, and a new entry needs its own line.
// The window globals keep their values.
void ResetShellEntries() {
  gShellEntries.appControlSetMainWindow = nullptr;
  gShellEntries.appControlStart = nullptr;
  gShellEntries.lcdStart = nullptr;
  gShellEntries.standardDefinitionInput = nullptr;
  gShellEntries.captureRunning = nullptr;
  gShellEntries.updateCaptureSyncStatus = nullptr;
  gShellEntries.captureTimeLimitReached = nullptr;
  gShellEntries.loadCaptureProfile = nullptr;
  gShellEntries.chooseDevicesByName = nullptr;
  gShellEntries.chooseDevices = nullptr;
  gShellEntries.addDevicesToMenu = nullptr;
  gShellEntries.startAVControls = nullptr;
  gShellEntries.avControlsWindow = nullptr;
  gShellEntries.modeButtonsWindow = nullptr;
  gShellEntries.captureCommand = nullptr;
  gShellEntries.paintPreview = nullptr;
  gShellEntries.initCaptureMenu = nullptr;
  gShellEntries.captureGraphNotify = nullptr;
  gShellEntries.captureDeviceChange = nullptr;
  gShellEntries.resetCpuLoad = nullptr;
  gShellEntries.settingsDialog = nullptr;
  gShellEntries.showMetadataDialog = nullptr;
  gShellEntries.setUpMetadataMenu = nullptr;
  gShellEntries.savePresetFromMenu = nullptr;
  gShellEntries.loadPresetAndRestart = nullptr;
  gShellEntries.startNegotiation = nullptr;
  gShellEntries.restartEncoder = nullptr;
}
