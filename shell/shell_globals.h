// Process-wide state of the application shell: the windows, the capability flags decided at start-up
// and at each restart, and the main window's timer counters.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/aja_board.h"      // gFullDuplex: setting "FullDuplex"
#include "capture/capture_graph.h"  // kGraphNotifyMessage: the capture graph's event notification
#include "capture/mode_panels.h"    // gModeButtonsShown
#include "pipeline/pipeline_links.h"  // gCommandWindow: the window of the last message MainWndProc handled
#include "platform/ui_types.h"

struct UiAccelTable;

extern std::atomic<HWND> gMainWindow;     // the main window
extern std::atomic<HWND> gStatusWindow;   // the status bar, a child of the main window
extern UiAccelTable* gAccelTable;         // accelerators 1000
extern int gInstance;                     // the instance value handed to WinMain

// Capabilities. The system is built for the fullest model: every model-dependent feature is there.
inline constexpr int kEncoderModelNumber = 9000;
extern std::atomic<int> isHDTVCapable;          // 1
extern std::atomic<int> EncoderModel;           // kEncoderModelNumber
extern std::atomic<int> isHalfDuplex;           // registry "isHalfDuplex", initially 1
extern std::atomic<int> gMultiChannelAudio;     // 4, 6 and 8 audio channels may be chosen
extern std::atomic<int> gColorSpace422Allowed;  // 4:2:2 coding may be chosen
extern std::atomic<int> gClearGpsOnStart;       // one-shot: the GPS keys are emptied once per run

// The main window's timer.
extern std::atomic<uint32_t> gTimerTicks;       // WM_TIMER messages handled
// gModeButtonsShown: the mode-buttons panel is slid out (initially 1); it belongs to the panel.
extern std::atomic<int> gResizeDepth;           // recursion depth of ResizeMainWindow
extern std::atomic<int> gEncoderLivePreview;    // "EncoderLivePreview" in memory: repaint on every tick

// One-shot: the Service popup gets its "&Full-Duplex Mode" item on the first rebuild of the menus.
extern std::atomic<int> gFullDuplexItemPending;

// Shut-down.
extern std::atomic<int> gEncoderClosed;  // set by the first CloseEncoder
// The preview's surfaces exist: the paint sets it when it sizes the window and sets the surfaces up
// for the pictures it paints first; their release (ReleasePreviewForRestart, the restart's link, and
// the shut-down's) clears it. The surfaces are the window's and outlive the session whose pictures they
// show, which may end without that release (the shutdown ends the session first and then releases the
// surfaces when this says they exist; the latency search and a slice-count change end it and leave them
// to the restart that follows).
extern std::atomic<int32_t> gPreviewInitialised;

// Messages the window layer has no name for.
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT kDeviceChangeMessage = 0x0219;      // WM_DEVICECHANGE

