/*
 * Defines the shell's shared values as they stand before start-up reads a setting, and puts
 * run-dependent ones back for another start-up in the same process.
 */
#include "shell/shell_globals.h"

#include "shell/filter_switches.h"
#include "shell/test_access.h"

std::atomic<HWND> gMainWindow{nullptr};
std::atomic<HWND> gStatusWindow{nullptr};
// A plain pointer, unlike the windows: AppInit stores it and the loop in WinMain reads it, on the
// same thread.
UiAccelTable* gAccelTable = nullptr;
int gInstance = 0;

std::atomic<int> isHDTVCapable{1};
std::atomic<int> EncoderModel{kEncoderModelNumber};
std::atomic<int> isHalfDuplex{1};
std::atomic<int> gMultiChannelAudio{0};
std::atomic<int> gColorSpace422Allowed{0};
std::atomic<int> gClearGpsOnStart{1};

std::atomic<uint32_t> gTimerTicks{0};
std::atomic<int> gResizeDepth{0};
std::atomic<int> gEncoderLivePreview{0};

std::atomic<int> gEncoderClosed{0};
std::atomic<int32_t> gPreviewInitialised{0};
std::atomic<int> gFullDuplexItemPending{1};

std::atomic<int32_t> gEnableSoftFilter{0};
std::atomic<int32_t> gEnableMinMaxFilter{0};
std::atomic<int32_t> gEnableOdctFilter{0};
std::atomic<int32_t> gEncoderMonitorCPU{1};

void ResetShellStateForTest() {
  // The handles are only forgotten here; a window that still exists is not destroyed.
  gMainWindow = nullptr;
  gCommandWindow = nullptr;
  gStatusWindow = nullptr;
  gAccelTable = nullptr;
  isHalfDuplex = 1;
  gFullDuplex = 0;
  gClearGpsOnStart = 1;
  gTimerTicks = 0;
  gModeButtonsShown = 1;
  gResizeDepth = 0;
  gEncoderLivePreview = 0;
  gEncoderClosed = 0;
  gFullDuplexItemPending = 1;
  gPreviewInitialised = 0;
}
