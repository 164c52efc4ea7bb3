// Pipeline state that the net layer reads. The encoding pipeline owns and sets these, and so do the
// layers above that stop and start encoding and sending (the capture control and A/V panel, the
// bandwidth negotiation and latency search, the shut-down, the program's start); they live here because
// the transport is the lowest library that reads them. None of them belongs to one opening of the net
// layer: they are switches and figures of the program that an opening reads as it finds them (sending
// on, encoding on, the recording, the time of the last restart the stream description carries), so no
// opening or close resets them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// Streaming switched on: packets go to the transport (else the sender drains and drops them).
extern std::atomic<int32_t> EnableNetworkSend;
// Captured data is being queued and encoded.
extern std::atomic<int32_t> gEncodingEnabled;
// The open record file, or null. Replace it only through Net_Layer_SwapRecordFile, so that no
// record is half written when the file closes.
extern std::atomic<FILE*> gRecordFile;
// Millisecond tick of the last encoder restart.
extern std::atomic<uint32_t> gLastRestartTime;

// The audio coder's delay in whole frames (1 while the delay is 0). The pipeline installs the
// function that computes it; until then the answer is 1.
using AudioDelayFramesFn = int (*)();
void SetAudioDelayFramesSource(AudioDelayFramesFn fn);
AudioDelayFramesFn GetAudioDelayFramesSource();  // null until installed
int GetAudioDelayFrames();

// The encoding pipeline's figures shown in MPUDP's status text. The pipeline installs the function
// that reads them; until then every figure is 0.
struct PipelineStatusFigures {
  int32_t lastQuantizer = 0;         // quantiser of the last coded picture
  int32_t quantizerLimit = 0;        // and its limit
  int32_t vbufferIndex = 0;          // VBUFFER_INDEX: frame slots waiting
  double qualityHintPictures = 0.0;  // pictures coded with a positive quality hint
  double picturesHandled = 0.0;      // pictures handled
};
using PipelineStatusFiguresFn = void (*)(PipelineStatusFigures* out);
void SetPipelineStatusFiguresSource(PipelineStatusFiguresFn fn);
PipelineStatusFiguresFn GetPipelineStatusFiguresSource();  // null until installed
PipelineStatusFigures GetPipelineStatusFigures();
