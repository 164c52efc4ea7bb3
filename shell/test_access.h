// What tests reach into the shell with: its state as at start of run, the processor load reader's
// sources, the waits of the address set-up, and start-up's network check and exit. Only tests include
// this header; the program never calls these.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts every value of shell_globals.h back to its start-of-run state (tests run several start-ups in
// one process).
void ResetShellStateForTest();
// The preview back to its start-of-run state (surfaces released, web BMP freed).
void ResetPreviewForTest();
// The processor load reader: the statistics file (null: /proc/stat), the millisecond clock (null:
// GetTimeMs), and a fresh reader (no object, no sample time, platform found again, gCpuLoad 0).
void SetCpuStatPathForTest(const char* path);
void SetCpuClockForTest(uint32_t (*nowMs)());
void ResetCpuUsageForTest();
// The statistics buffer's size in bytes (0 before the first read).
size_t CpuStatBufferSizeForTest();
// The address set-up: the wait for each program and the wait for the adapter to show a change, in
// milliseconds (negative: back to 20 s).
void SetIpConfigWaitsForTest(int toolWaitMs, int shownWaitMs);
// How long the IP configuration dialog's "Keep these settings?" box waits before it puts the old
// settings back, in seconds (negative: back to 15).
void SetIpConfigKeepSecondsForTest(int seconds);
// Start-up's network check (a UDP socket opens): replaced to make start-up fail.
void SetNetworkCheckForTest(bool (*check)());
// How start-up ends the process when the network cannot start (default: exit with
// kNetworkStartFailedExitCode).
void SetProcessExitForTest(void (*exitFn)(int code));
// The front panel's lists (shell/lcd_menu_links.h): lists waiting to be freed, versions not yet
// freed, and every list back to its first version with the versions freed (no thread may walk the
// lists then, and every list changed must still exist).
size_t LcdListsRetiredForTest();
size_t LcdListVersionsForTest();
void ResetLcdListVersionsForTest();
