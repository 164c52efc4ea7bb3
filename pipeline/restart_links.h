// The encoder restart's calls to the layers above the pipeline (capture graph, preview, menus, window,
// front panel, audio coder). The program's wiring (app/wiring.cpp) installs each at start-up; until
// then a default answers: ShowSystemError logs "System error: %s", UpdateVideoResLocked runs
// UpdateVideoRes, SetUpAudioCoder sets up the pipeline's own coders, the others do nothing.
#pragma once

struct RestartLinks {
  void (*stopPreview)() = nullptr;
  void (*tearDownGraph)() = nullptr;
  void (*chooseDevices)(int crossbarInput) = nullptr;
  void (*saveCaptureProfile)() = nullptr;
  void (*updateAudioGainControl)() = nullptr;
  void (*ospreySetVideoStandard)(int standard) = nullptr;
  void (*enableStopButton)(int enable) = nullptr;  // the control panel's "STOP" button (kAvStopButton)
  void (*setUpEncoderModel)() = nullptr;
  void (*setUpNetworkMenu)() = nullptr;
  void (*updateWindowTitle)() = nullptr;
  void (*statusBarSetText)(const char* text) = nullptr;
  void (*showSystemError)(const char* text) = nullptr;
  void (*releaseDirectDrawPreview)() = nullptr;
  void (*setUpPresetsMenu)() = nullptr;
  void (*updateVideoResLocked)() = nullptr;
  void (*updatePresetCurrentName)() = nullptr;
  void (*refreshMainMenus)() = nullptr;
  // Closes the old audio coder and sets up the new one. Empty in the program on purpose: the default is
  // the pipeline's own coders; tests set up another here.
  void (*setUpAudioCoder)() = nullptr;
};

// Installs the links; a null member keeps (or returns to) its default.
void SetRestartLinks(const RestartLinks& links);
// The links as installed, with null members for the defaults.
RestartLinks GetRestartLinks();

void StopPreview();
void TearDownGraph();
void ChooseDevices(int crossbarInput);
void SaveCaptureProfile();
void UpdateCardAudioGain();  // the A/V panel's UpdateAudioGainControl
void SetCardVideoStandard(int standard);
void EnableStopButton(int enable);
void SetUpEncoderModel();
void SetUpNetworkMenu();
void UpdateWindowTitle();
void StatusBarSetText(const char* text);
void ShowSystemError(const char* text);
void ReleaseDirectDrawPreview();
void SetUpPresetsMenu();
void UpdateVideoResLocked();
void UpdatePresetCurrentName();
void RefreshMainMenus();
void SetUpAudioCoder();
