// Streaming on and off, and recording the stream to a file. Callers schedule a stream start, a stream
// stop or a Network menu rebuild by setting a flag; the main window's timer runs the matching execute
// operation. A recording is a 12-byte header ("ZPRM", format value, picture width and height) followed
// by one record per stored packet, which the net layer writes.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> SetUpNetworkMenuCommand;
extern std::atomic<int32_t> StartStreamCommand;
extern std::atomic<int32_t> StopStreamCommand;
extern std::atomic<int32_t> StopCaptureCommand;  // the web command "stopencoder" stops capture

inline constexpr uint32_t kRecordFormatValue = 0x00089401u;

void ScheduleSetUpNetworkMenu();
void ScheduleStartStream();
void ScheduleStopStream();
void ExecuteStartStream();
void ExecuteStopStream(bool refreshMenus);
// The first of the scheduled commands the main window's timer runs at each tick: the capture stop
// that "stopencoder" asked for (with the menus rebuilt), unless a restart runs; a requested restart
// stays suspended meanwhile.
void RunScheduledCaptureStop();

// Opens the record file and writes its header, then publishes it to the net layer (a file already open
// is closed, its records whole); sets the send flag, asks the video thread for an encoder-state reset
// and the timer for a restart. Safe from any thread (the web command thread calls it). Returns 1.
int StartEncoderRecording(const char* fileName, int send);
// 0 when no file is open; else closes it and returns 1.
int StopRecording();
// The web command "stopencoder": suspends the restarts, stops sending and recording, and schedules the
// capture stop for the timer. Safe from any thread.
void StopRecordingAndCapture();
bool IsRecording();

// The 12-byte file header for a picture size.
void MakeRecordHeader(uint16_t width, uint16_t height, uint8_t out[12]);
