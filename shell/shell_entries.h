// What the shell calls of the layers that stand beside or above it: the application control object
// and the front panel (remote control), the capture graph and its panels, the preview, the settings
// dialogs, presets and metadata. The program's wiring (app/wiring.cpp) installs every entry at
// start-up; a null entry gives the harmless default written beside it, for the shell's own tests,
// which install recorders. The entries that reach the capture layer and the shell's own files stay
// entries for those tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_paint.h"
#include "platform/ui_types.h"

struct ShellEntries {
  // Application control object: SetMainWindow and Start (default: the shell keeps the window itself
  // and starts nothing).
  std::atomic<void (*)(HWND)> appControlSetMainWindow{nullptr};
  std::atomic<void (*)()> appControlStart{nullptr};
  // Front panel start (with the web command interface). Default: nothing, 1.
  std::atomic<int (*)()> lcdStart{nullptr};

  // The capture source reports a standard-definition signal, as the setting "SDSignal" says of an
  // outside one (default 0).
  std::atomic<int (*)()> standardDefinitionInput{nullptr};
  // Capture graph and its panels. Defaults: no capture graph, no panels, nothing happens.
  std::atomic<int (*)()> captureRunning{nullptr};                  // default 0
  std::atomic<void (*)(int)> updateCaptureSyncStatus{nullptr};
  // Stops capture (and brings back a wanted preview) once the time limit has passed; 1 then (default 0).
  std::atomic<int (*)(uint32_t nowMs)> captureTimeLimitReached{nullptr};
  std::atomic<void (*)()> loadCaptureProfile{nullptr};
  std::atomic<void (*)()> chooseDevicesByName{nullptr};
  std::atomic<void (*)(int video, int audio)> chooseDevices{nullptr};  // -1: keep the current one
  std::atomic<void (*)()> addDevicesToMenu{nullptr};
  std::atomic<void (*)()> startAVControls{nullptr};
  std::atomic<HWND (*)()> avControlsWindow{nullptr};   // default null
  std::atomic<HWND (*)()> modeButtonsWindow{nullptr};  // default null
  // The capture commands of the main window (record file, preview, audio, captions, master stream,
  // formats, time limit, property pages, video inputs). Default: nothing.
  std::atomic<void (*)(int id)> captureCommand{nullptr};
  std::atomic<void (*)(HWND, HDC)> paintPreview{nullptr};
  // The main window's capture-graph messages: the menu opening (enable, gray and check the capture
  // items), the graph's event notification, and a device arrival or removal. Defaults: nothing.
  std::atomic<void (*)(HMENU)> initCaptureMenu{nullptr};
  std::atomic<void (*)()> captureGraphNotify{nullptr};
  std::atomic<void (*)(WPARAM, LPARAM)> captureDeviceChange{nullptr};
  std::atomic<void (*)()> resetCpuLoad{nullptr};

  // The settings dialog that a command opens (312 decoder address, 702 second decoder address, 314
  // monitor address, 319 port, 704 TTL, 706 packet size, 315 target bitrate, 40075 VBR buffer, 40046 IP
  // configuration, 40065 TVKR, 4018 key-frame distance, 40035 prefer quality): 1 when the person
  // changed something, else 0 (default 0).
  std::atomic<int (*)(int commandId)> settingsDialog{nullptr};
  // Presets and metadata (defaults: nothing).
  std::atomic<void (*)()> showMetadataDialog{nullptr};
  std::atomic<void (*)()> setUpMetadataMenu{nullptr};
  std::atomic<void (*)(int slot)> savePresetFromMenu{nullptr};
  std::atomic<void (*)(int slot)> loadPresetAndRestart{nullptr};

  // The mode dialog's start of a bandwidth negotiation with the chosen mode (the negotiation control
  // installs its start with a visual preset). Default: nothing.
  std::atomic<void (*)(int mode)> startNegotiation{nullptr};

  // The encoder restart the timer runs (default IntRestartVideoEncoder). Empty in the program on
  // purpose: the default is the pipeline's restart itself; the shell's tests record restarts here.
  std::atomic<int (*)(int net)> restartEncoder{nullptr};
};
extern ShellEntries gShellEntries;

// The calls through the entries, with their defaults.
void AppControlSetMainWindow(HWND hwnd);
void AppControlStart();
int ShellLcdStart();
int ShellCaptureRunning();
int ShellStandardDefinitionInput();
void ShellUpdateCaptureSyncStatus(int arg);
int ShellCaptureTimeLimitReached(uint32_t nowMs);
void ShellLoadCaptureProfile();
void ShellChooseDevicesByName();
void ShellChooseDevices(int video, int audio);
void ShellAddDevicesToMenu();
void StartAVControls();
HWND ShellAVControlsWindow();
HWND ShellModeButtonsWindow();
void ShellCaptureCommand(int id);
void PaintPreview(HWND hwnd, HDC hdc);
void ShellInitCaptureMenu(HMENU menu);
void ShellCaptureGraphNotify();
void ShellCaptureDeviceChange(WPARAM wParam, LPARAM lParam);
void ShellResetCpuLoad();
int ShellSettingsDialog(int commandId);
void ShellShowMetadataDialog();
void SetUpMetadataMenu();
void SavePresetFromMenu(int slot);
void LoadPresetAndRestart(int slot);
int ShellRestartEncoder(int net);
void ShellStartNegotiation(int mode);

// Every entry back to its default.
void ResetShellEntries();
