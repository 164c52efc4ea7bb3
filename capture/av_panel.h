// The audio/video control panel (dialog 101) and the start of the three panels on their own threads.
// The panel chooses the video input, standard and audio input, shows the level and the encoder's
// figures, writes the front panel's status lines twice a second and carries STOP/START, RESTART,
// NEW KEY FRAME and CLOSE. Other parts of the system send it WM_COMMAND with its button numbers.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/av_mixer.h"
#include "capture/av_panel_ids.h"
#include "capture/panel_common.h"  // gAVControlsWindow, gPanelTicks and what the three panels share
#include "pipeline/pipeline_status.h"  // the encoder's figures the panel shows
#include "pipeline/queue_figures.h"  // the captured audio's level 0..255 when no peak meter
#include "platform/ui_types.h"

extern std::atomic<int32_t> gPreviewOriginal;  // the preview shows the captured picture

// Opens the three panels on their threads and waits (at most 5 s) until the A/V panel exists.
void StartAVControls(HWND owner);
int AVControlsDialogThread(HWND owner);
intptr_t AVControlsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
void InitAVControls(HWND dialog);
// Writes the panel's statistics fields and the front panel's status lines.
void UpdateAVStatistics(HWND dialog);
// Applies the bypass to the card and the setting (see UpdateBypassColor).
void UpdateBypassColorControls(int wish, HWND dialog);
// The encoder restart's hold on the panel's STOP button (kAvStopButton): disabled while the pipeline is torn
// down and rebuilt, so that a click can neither toggle sending nor end a recording half-way; nothing
// while the panel does not exist.
void EnableAVControlsStopButton(int enable);


// Ends the three panels' dialogs and waits (at most 5 s) for their threads (the program's end).
void StopAVControls();

