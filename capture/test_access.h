// What tests reach into the capture layer with: its state as at process start, the audio sink and
// the close's time-out. Only tests include this header; the program never calls these.
#pragma once

#include <cstdint>

// Where the converted audio goes instead of the pipeline's DataAudioCallBackEx (null restores it).
// (The function is an AjaAudioSinkFn of capture/aja_capture.h.)
void SetAjaAudioSinkForTest(int (*fn)(double time, const int16_t* samples, int32_t bytes));
// The close's time-out (2000 ms) and its count before the process is ended (11).
void AJA_SetCloseTimeoutForTest(uint32_t timeoutMs, int timeouts);
// Forgets the board state as at process start (no board open).
void AJA_ResetBoardStateForTest();
// The panels' words as at start-up.
void ResetModePanelsForTest();
// Back to the state of a fresh process: forgets the audio/video panel's window and thread handles.
void ResetAVControlsForTest();
// Forgets that an Open already found a write size of 0 (the restart is asked for once per process).
void AJA_ResetWriteSizeRestartForTest();
// Forgets the last time-error report, so the next one is logged (the report is limited to one a minute).
void AJA_ResetTimeErrorReportForTest();
