// The capture entry points: the sample-grabber callbacks for video and audio, the capture board's
// entries, VideoCallback (hands a picture to the convertor threads and queues it) and
// DataAudioCallBack (appends PCM to the slot the audio belongs to).
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/capture_inputs.h"

int VideoSampleCallback(double sampleTime, const CapturedSample* sample);
int AudioSampleCallback(double sampleTime, const CapturedSample* sample);
// 0 normally; -1 when the board converts pictures itself (the caller then fills the running session's
// slot VBUFFER_INDEX).
int VideoCallback(const uint8_t* frame, int32_t size, double time);
int VideoCallbackEx(double time, const uint8_t* frame, int32_t size);
// The bytes taken.
int DataAudioCallBack(const int16_t* samples, int32_t byteCount, double time);
int DataAudioCallBackEx(double time, const int16_t* samples, int32_t byteCount);
