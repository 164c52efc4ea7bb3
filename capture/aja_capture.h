// AJA capture: Open programs the board for the encoder's picture format, input, routing and audio
// source and starts the capture thread; the thread runs the board's AutoCirculate ring and hands each
// frame to the frame slots (written by the board straight into a slot, or down-converted from HD to
// SD) and its audio to the pipeline's audio entry; Close stops the thread and releases the board.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/av_panel_ids.h"
#include "core/command_ids.h"

// Capture settings set by AJA_Capture_Open and read by the capture thread.
extern std::atomic<double> AJA_fps;
extern std::atomic<int> _minFrame;
extern std::atomic<int> _maxFrame;
extern std::atomic<int> _videoWriteSize;
extern std::atomic<int> gVancLines;
extern std::atomic<int> gAjaCaptureWidth;
extern std::atomic<int> gAjaCaptureHeight;
extern std::atomic<int> gAjaFrameRateCode;
extern std::atomic<int> gAjaFrameBufferFormat;
extern std::atomic<int> gAjaRunFlag;
extern std::atomic<uint32_t> gAjaThreadId;
// Resyncs of the ring and bad frame intervals since the capture start.
extern std::atomic<int32_t> gVideoCaptureDrops;

inline constexpr int kAjaAudioTransferBytes = 196608;

// 1 when the thread was started, else 0. channels, rate and flag are only logged.
int AJA_Capture_Open(int width, int height, float fps, int channels, int rate, int flag);
// Stops the thread and releases the board; 0.
int AJA_Capture_Close();
unsigned AJA_CaptureThread(void* unused);
// Converts one transfer's 32-bit audio (channels x bytes) into the encoder's PCM and hands it on.
void AJA_ProcessAudio(double time, const int32_t* samples, int rate, int channels, int bytes);
// The audio converter's state back to empty (the thread's start).
void AJA_ResetAudioState();
// Where the converted audio goes: the pipeline's DataAudioCallBackEx unless a test installed another.
using AjaAudioSinkFn = int (*)(double time, const int16_t* samples, int32_t bytes);
// Rounding of a 32-bit sample by 8 bits, in 64 bits: (v + 127) >> 8, mirrored for negative v.
int64_t AJA_RoundSample(int64_t v);
// r(r(v)) saturated to a 16-bit sample.
int16_t AJA_Sample16(int32_t v);


// The calls the AJA capture makes to the windows beside and above it: kCmdRestartEncoder to the main
// window requests a restart (gRestartRequest 1, all the main window does with it); the commands to the
// A/V control panel (its XLR audio input and its 59.94 ("NTSC") standard) are posted to the panel's
// window, and only logged while the panel does not exist; ending the process flushes and exits with the
// code. These are the program's own behaviour, not links: the setters are for tests, which record the
// calls (null restores).
inline constexpr int kAjaCommandRestart = kCmdRestartEncoder;
inline constexpr int kAjaCommandAudioXlr = kAvAudioInputXlr;
inline constexpr int kAjaCommandNtsc = kAvStandard5994;
using AjaCommandFn = void (*)(int command);
using AjaExitFn = void (*)(int code);
void SetAjaMainWindowCommand(AjaCommandFn fn);
void SetAjaAVControlsCommand(AjaCommandFn fn);
void SetAjaExitHook(AjaExitFn fn);
void AjaPostMainWindowCommand(int command);
void AjaPostAVControlsCommand(int command);
void AjaExitProcess(int code);

// The AJA path of the capture start and stop (the capture control calls them when an AJA board is the
// source): the start sets the sampling rate, opens the capture and sets the colour format (UYVY, or
// Y211 with 10-bit capture) and returns 1; the stop frees the snapshot buffer and closes the capture.
extern std::atomic<int> gAjaCaptureRunning;
int AJA_StartCapturePath();
void AJA_StopCapturePath();
