// The main window: its procedure, the work of its 99-ms timer, and its resize to the picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_types.h"

inline constexpr int kMainWindowClassAtom = 1000;
inline constexpr const char* kMainWindowClass = "QmEncoderMain";
inline constexpr uintptr_t kMainTimerId = 1;
inline constexpr UINT kMainTimerPeriodMs = 99;

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the commands that other threads scheduled for this tick (none while a restart or a bandwidth
// negotiation runs).
void ExecuteScheduledCommands();
// The timer's restart step: unless restarts are suspended, the requested restart, or the pending one
// more than 7000 ms after the last restart; otherwise the A/V-sync watch.
void RestartStep(uint32_t nowMs);

// Restarts suspended (nonzero): RestartStep leaves requested and pending restarts waiting. A modal
// dialog that changes settings (the TVKR dialog here, the metadata dialog of the presets) holds them off
// while it is open, through a RestartHold; nothing else writes it but the tests.
extern std::atomic<int32_t> gRestartSuspended;

// Suspends the restarts for its lifetime and then puts back what it found, so that holds nest.
class RestartHold {
 public:
  RestartHold() : kept_(gRestartSuspended.exchange(1)) {}
  ~RestartHold() { gRestartSuspended.store(kept_); }
  RestartHold(const RestartHold&) = delete;
  RestartHold& operator=(const RestartHold&) = delete;

 private:
  int32_t kept_;
};
// The work of one timer tick at the given millisecond time (GetTimeMs in the program).
void MainWindowTimerTick(uint32_t nowMs);
// Sizes the main window so that its client area shows the preview at a suitable size.
void ResizeMainWindow(int width, int height);
// The slide of the mode-buttons panel when a click lands in the "OneClick" pane at (x, y) of that pane:
// 0..50 across, and down to 16 or the pane's height when it is higher (the status bar's two lines).
bool OneClickHit(int x, int y);
