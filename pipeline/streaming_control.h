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
// The operator stopped the encoder ("stopencoder"): capture stays stopped and the timer's restarts wait
// until an order starts it again (ResumeStoppedEncoder).
extern std::atomic<int32_t> gEncoderStopped;

inline constexpr uint32_t kRecordFormatValue = 0x00089401u;

// Every control that starts or stops the stream (the Service menu, the A/V panel's STOP/START button,
// the front panel, the web commands "start" and "stop", the bandwidth negotiation) comes here, so that
// a start always undoes what a stop did.
void ScheduleSetUpNetworkMenu();
// Asks the timer for a stream start; a stop scheduled before and not yet carried out is dropped.
void ScheduleStartStream();
// Switches sending off at once and asks the timer to close the net layer; a start scheduled before and
// not yet carried out is dropped.
void ScheduleStopStream();
// Sending on, and an encoder the operator stopped starts again. When the net layer is closed (a stop
// closed it, or the transport could not open), an encoder restart is made pending, which opens the
// transport again (the timer runs it once 7 s have passed since the last restart); while it is open,
// the stream goes on at once.
void ExecuteStartStream();
// ExecuteStartStream for a caller whose new settings need an encoder restart: the one restart is
// asked for (it also opens a closed transport) and none is left pending.
void ExecuteStartStreamAndRestart();
// Sending off and the net layer closed (so that the transport releases its sockets or devices).
void ExecuteStopStream(bool refreshMenus);
// Whether the stream is to be sent: a start waits for the timer, or sending is on and no stop waits.
bool StreamSendingWanted();
// Why nothing leaves, for the status line: "encoder stopped" after "stopencoder", "sending off"
// (", recording" while a record file is open) when sending is off, "no transport open" when it is on
// but the net layer is closed, and while it is open what the net layer says (Net_Layer_NotSendingReason:
// "transport opening" while the transport still opens, "TCP decoder not connected" while no TCP
// decoder takes the stream); "" when the stream is sent.
const char* SendingStateText();
// The first of the scheduled commands the main window's timer runs at each tick: the capture stop
// that "stopencoder" asked for, with the net layer closed (the stopped encoder holds no socket or
// device) and the menus rebuilt, unless a restart runs.
void RunScheduledCaptureStop();
// Every order that starts the encoder (the web commands "startencoder", "start" and "restart", a
// stream start from any control, a recording) ends the operator's stop: a capture stop not yet
// carried out is dropped, sending is on again when the stop found it on (restoreSending) and a restart
// is requested. False when the encoder was not stopped.
bool ResumeStoppedEncoder(bool restoreSending);
// Whether the timer's restarts wait: while the operator's stop holds, except for the web command
// "restart" (gRestartRequest 2), which starts the encoder again (ResumeStoppedEncoder) and runs.
bool EncoderStopHoldsRestarts();

// Opens the record file and writes its header, then publishes it to the net layer (a file already open
// is closed, its records whole); sets the send flag, asks the video thread for an encoder-state reset
// and the timer for a restart. Safe from any thread (the web command thread calls it). Returns 1.
int StartEncoderRecording(const char* fileName, int send);
// 0 when no file is open; else closes it and returns 1.
int StopRecording();
// The web command "startencoder": starts an encoder the operator stopped ("stopencoder") as it was,
// sending when it sent (ResumeStoppedEncoder), and requests a restart.
void StartEncoder();
// The web command "stopencoder": holds the restarts off (gEncoderStopped), stops sending and recording,
// and schedules the capture stop for the timer. Safe from any thread.
void StopRecordingAndCapture();
bool IsRecording();

// The 12-byte file header for a picture size.
void MakeRecordHeader(uint16_t width, uint16_t height, uint8_t out[12]);
