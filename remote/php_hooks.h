// What the web commands need of the shell, presets, negotiation and recording. The program's wiring
// installs them at start-up, before the server starts; until then (the front panel's own tests) each
// default does nothing and answers as an idle encoder would.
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
PhpPreviewBmpFn GetPhpPreviewBmpSource();          // null while the default answers
int PhpGetPreviewBmp(const uint8_t** bmp);

// The front panel's one entry for performing a menu action: the performer of gLcdActions.
int PhpPerformAction(int action);
