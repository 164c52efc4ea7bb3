// The one application control object: it holds the main window and runs the last step of start-up.
#pragma once

#include "platform/ui_types.h"

class CAppControl {
 public:
  CAppControl() = default;
  ~CAppControl() = default;
  // Keeps the main window here and as the target of the commands of the front panel and the web page.
  void SetMainWindow(HWND hwnd);
  // The capture profile, menus, devices (with a Decklink card the audio device of "audio_input"),
  // panels, the first encoder start, the title, no preview wish, and the 99-ms timer.
  void Start();
  HWND MainWindow() const { return mainWindow_; }

 private:
  HWND mainWindow_ = nullptr;
};

extern CAppControl gAppControl;
