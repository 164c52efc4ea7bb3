// The pipeline's calls upwards, to the capture, shell, preset and front-panel layers above it: one
// record of function pointers, PipelineLinks, installed whole by one call (SetPipelineLinks) and kept
// under one lock. The program's wiring (app/wiring.cpp) installs it at start-up; the AJA board adds its
// format watch when it opens (SetPipelineLink). A null member keeps (or returns to) its default, so the
// pipeline also runs in its own tests, which install a record with only the members they record.
// The record lives as long as the program, outside any encoder session: it is installed before the
// first restart, and the restart itself and threads outside the session call through it.
//
// Callers call the plain functions below, named for what they do; each copies its member out under the
// lock and calls it with the lock released, so a link may itself install links, wait for another thread
// that calls one, or take any other lock. Capture start and stop and the audio coder's set-up, whose
// defaults are the pipeline's own work, are called through pipeline/built_in_links.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/installed_links.h"

#include "platform/ui_types.h"

using CpuUsageFn = int (*)();
using FormatNameFn = const char* (*)();
using CaptureControlFn = void (*)();
using ModalDialogFn = intptr_t (*)(HWND owner, int templateId, DLGPROC proc, LPARAM param);
using StatusBarHeightFn = int (*)();
using PreviewCaptureMarkFn = void (*)(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                                      int32_t colourSpace);

struct PipelineLinks {
  // The encoder restart's calls (capture graph, preview, menus, window, front panel, audio coder); the
  // default of each is to do nothing, but where its wrapper below says otherwise.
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
  // Rebuilds the main window's menus after a streaming or recording change or a restart.
  void (*refreshMainMenus)() = nullptr;
  // Closes the old audio coder and sets up the new one. Empty in the program on purpose: the default is
  // the pipeline's own coders; tests set up another here.
  void (*setUpAudioCoder)() = nullptr;

  // Starting and stopping capture (default: the built-in synthetic source). No capture callback runs
  // after the stop returns.
  CaptureControlFn captureStart = nullptr;
  CaptureControlFn captureStop = nullptr;
  // The shell's modal dialog runner (its ShowModalDialog, with the same parameters): runs the dialog
  // template with its procedure on the owner window and returns the dialog's result (default: the
  // window layer's DialogBoxParam).
  ModalDialogFn modalDialog = nullptr;
  // Height in pixels of the main window's status bar (default 0).
  StatusBarHeightFn statusBarHeight = nullptr;
  // Processor load in percent (default 0).
  CpuUsageFn cpuUsage = nullptr;
  // Name of the capture board's input format (default "Unavailable"). Empty at start-up on purpose: the
  // AJA board installs its format watch when it opens (capture/aja_board.cpp); without a board the
  // default's quiet "Unavailable" is the answer, where the board's watch would log each poll.
  FormatNameFn formatChange = nullptr;
  // Marks a captured picture on the video thread before the preview's copy of it (the window's "Please
  // connect DV camera" picture, which the stream carries too; default: nothing).
  PreviewCaptureMarkFn previewCaptureMarker = nullptr;
};

// Installs the record whole, replacing every member.
void SetPipelineLinks(const PipelineLinks& links);
// The record as installed, with null members where the defaults answer.
PipelineLinks GetPipelineLinks();
// Replaces one member of the installed record and keeps the others (under the same lock, so two
// changes of different members never undo each other): SetPipelineLink(&PipelineLinks::cpuUsage, fn).
InstalledLinks<PipelineLinks>& InstalledPipelineLinks();
template <typename Fn>
void SetPipelineLink(Fn PipelineLinks::*member, std::type_identity_t<Fn> fn) {
  InstalledPipelineLinks().Set(member, fn);
}

// The restart's calls.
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
void ShowSystemError(const char* text);  // default: logs "System error: %s"
void ReleaseDirectDrawPreview();
void SetUpPresetsMenu();
void UpdateVideoResLocked();  // default: UpdateVideoRes
void UpdatePresetCurrentName();
void RefreshMainMenus();

intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param);
int StatusBarGetHeight();
int GetCpuUsage();
const char* AJA_CheckFormatChange();
// The video thread, before the preview copies a captured picture: the installed marker marks it.
void MarkCapturedPreviewPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                                int32_t colourSpace);

// The main window as the target of the commands that other threads send or post (null until the
// shell has made it). Not a link: the shell sets it when its window exists.
extern std::atomic<HWND> gCommandWindow;
