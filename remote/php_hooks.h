// What the web commands need of layers above the front panel (shell, presets, negotiation, recording).
// Those layers install their operations at start-up; until they do, each default does nothing and
// answers as an idle encoder would. Set the fields before the server starts.
#pragma once

#include <cstdint>
#include <string>

struct PhpCommandHooks {
  void (*startStream)() = nullptr;
  void (*stopStream)() = nullptr;
  void (*stopEncoder)() = nullptr;
  void (*startEncoder)() = nullptr;
  void (*startAbn)(int mode) = nullptr;
  void (*startAbnVbr)(int mode) = nullptr;
  void (*toggleAbnTest)() = nullptr;
  void (*setAbnCommand)(int command) = nullptr;
  int (*abnBitrate)() = nullptr;
  int (*audioLevel)() = nullptr;
  int (*downconvertActive)() = nullptr;
  int (*isHalfDuplex)() = nullptr;
  int (*encoderModel)() = nullptr;
  int (*isRecording)() = nullptr;
  void (*stopRecording)() = nullptr;
  // Records into path (in the data folder); send non-zero keeps sending to the network.
  void (*startRecording)(const char* path, int send) = nullptr;
  void (*scheduleSetUpNetworkMenu)() = nullptr;
  void (*refreshMainMenus)() = nullptr;
  void (*sendAVControlsCommand)(int command) = nullptr;
  // 1 when the slot was loaded or saved; else 0 with the reason in *why.
  int (*loadPreset)(int slot, std::string* why) = nullptr;
  int (*savePreset)(int slot, std::string* why) = nullptr;
  // The next preset save's name (at most 127 characters) and groups.
  const char* (*getPresetName)() = nullptr;
  void (*setPresetName)(const char* name) = nullptr;
  int (*getPresetGroups)() = nullptr;
  void (*setPresetGroups)(int groups) = nullptr;
  // The input signal text, or null when there is none.
  const char* (*inputSignal)() = nullptr;
  // True on the thread that serves the main window's messages: a stop there serves them while it
  // waits, because the server thread may be inside a performer's send to that thread.
  int (*onUiThread)() = nullptr;
  // Asks the preview painter for a snapshot file; 1 when it was written within the time limit.
  int (*takeSnapshot)() = nullptr;
};
extern PhpCommandHooks gPhpHooks;

// The preview picture as a BMP file: points *bmp at the bytes and returns their count. Installable;
// the default is a black 24-bit picture of 320 x 240, or 428 x 240 when the input was high definition
// at the first request.
using PhpPreviewBmpFn = int (*)(const uint8_t** bmp);
void SetPhpPreviewBmpSource(PhpPreviewBmpFn fn);  // null restores the default
int PhpGetPreviewBmp(const uint8_t** bmp);
// Tests: the next request chooses the default picture's width again. No reply may be in progress.
void ResetPhpPreviewBmpForTest();

// The front panel's one entry for performing a menu action. Until the panel's actions install their
// own, it is the performer of gLcdActions.
using PhpPerformActionFn = int (*)(int action);
void SetPhpPerformAction(PhpPerformActionFn fn);  // null restores the default
int PhpPerformAction(int action);
