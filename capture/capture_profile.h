// The capture file (the record file chosen in a file dialog, its pre-allocation in dialog 601) and the
// capture profile: the capture options kept in the settings section.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_types.h"

// Largest size in MB that dialog 601 accepts; 0 until the free space was once found.
extern int64_t gCaptureFileMaxMB;
// The texts of "VideoDevice2" and "AudioDevice2" as loaded.
extern char gVideoDeviceSetting[1024];
extern char gAudioDeviceSetting[1024];

inline constexpr int kSetFileSizeDialog = 601;
inline constexpr int kFreeSpaceControl = 400;
inline constexpr int kFileSizeControl = 401;

// 1 when the space was allocated.
int AllocateCaptureFile(HWND owner);
// Stops any recording, asks for the file when no name is given, and records into it (send: 1 records
// and sends, 0 records only). 1 when recording started.
int SetCaptureFileName(HWND owner, const char* fileName, int send);
// The file dialog; 1 when a file was chosen (its name in the buffer).
int ChooseRecordFile(HWND owner, char* buffer, int size);
// Free space of the file's volume in KB; -1 when it cannot be found.
int64_t GetFreeDiskSpaceKB(const char* fileName);
// Size of the existing file in bytes; 0 when it cannot be read.
uint64_t GetFileSize64(const char* fileName);
// Dialog 601's procedure.
intptr_t SetFileSizeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// Saves the profile, tears the graph down, frees the filters and the object (gCaptureGraph,
// capture/capture_graph.h); 1.
int CloseCaptureGraph();

// Loads the capture options (and lists the devices); 1.
int LoadCaptureProfile();
// The frame rate a stored "FrameRate" (frame duration in 100-ns units) stands for: two decimals,
// 15 for a duration of 0 or less.
double FrameRateFromSetting(int32_t duration);

namespace capture {
// Writes the capture options; nothing without a capture graph object.
void SaveCaptureProfile();
}  // namespace capture
