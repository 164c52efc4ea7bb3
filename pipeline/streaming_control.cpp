#include "pipeline/streaming_control.h"

#include <cstdio>
#include <mutex>

#include "core/helpers.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/video_geometry.h"
#include "pipeline/built_in_links.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

std::atomic<int32_t> SetUpNetworkMenuCommand{0};
std::atomic<int32_t> StartStreamCommand{0};
std::atomic<int32_t> StopStreamCommand{0};
std::atomic<int32_t> StopCaptureCommand{0};
std::atomic<int32_t> gEncoderStopped{0};

namespace {

// Whether the stream was to be sent when the operator stopped the encoder: starting it again brings
// that back.
std::atomic<int32_t> gSendingBeforeEncoderStop{0};

}  // namespace

void ScheduleSetUpNetworkMenu() {
  LogPrintf("Scheduling SetUpNetworkMenu");
  SetUpNetworkMenuCommand = 1;
}

void ScheduleStartStream() {
  LogPrintf("Scheduling START STREAM");
  // The operator's last word counts: a stop asked for before this start is not carried out after it.
  StopStreamCommand = 0;
  StartStreamCommand = 1;
}

void ScheduleStopStream() {
  LogPrintf("Scheduling STOP STREAM");
  StartStreamCommand = 0;
  StopStreamCommand = 1;
  // Nothing more leaves from now on (the sender drops what waits); the timer closes the net layer.
  EnableNetworkSend = 0;
}

namespace {

void StartStream(bool restart) {
  StartStreamCommand = 0;
  StopStreamCommand = 0;
  LogPrintf("Executing START STREAM");
  // A stream needs a running encoder: a start after "stopencoder" starts it again (its restart opens
  // the transport).
  ResumeStoppedEncoder(false);
  EnableNetworkSend = 1;
  // A stop closed the net layer: the restart opens the transport again. While it is open (sending
  // was only switched off, as by a recording without sending) the stream goes on at once, without
  // a restart that would interrupt it. A caller that restarts the encoder anyway asks for that one
  // restart, last, and leaves none pending: the timer may begin the restart at any moment, and a
  // pending restart made beside it would restart the encoder a second time once it ends.
  if (!restart && Net_Layer_Mode() == kNetModeClosed) gRestartPending = 1;
  RefreshMainMenus();
  if (restart) gRestartRequest = 1;
}

}  // namespace

void ExecuteStartStream() { StartStream(false); }

void ExecuteStartStreamAndRestart() { StartStream(true); }

void ExecuteStopStream(bool refreshMenus) {
  StopStreamCommand = 0;
  LogPrintf("Executing STOP STREAM");
  EnableNetworkSend = 0;
  Net_Layer_Close();
  if (refreshMenus) RefreshMainMenus();
}

bool StreamSendingWanted() {
  return StartStreamCommand.load() != 0 || (EnableNetworkSend.load() != 0 && StopStreamCommand.load() == 0);
}

const char* SendingStateText() {
  if (gEncoderStopped.load() != 0) return "encoder stopped";
  if (EnableNetworkSend.load() == 0) return gRecordFile.load() != nullptr ? "sending off, recording" : "sending off";
  if (Net_Layer_Mode() == kNetModeClosed) return "no transport open";
  const char* why = Net_Layer_NotSendingReason();
  return why != nullptr ? why : "";
}

void RunScheduledCaptureStop() {
  if (gRestartInProgress.load() == 0 && StopCaptureCommand.exchange(0) != 0) {
    StopCapture();
    Net_Layer_Close();
    RefreshMainMenus();
  }
}

bool ResumeStoppedEncoder(bool restoreSending) {
  if (gEncoderStopped.exchange(0) == 0) return false;
  StopCaptureCommand = 0;
  const bool sending = gSendingBeforeEncoderStop.exchange(0) != 0;
  if (restoreSending && sending) {
    StopStreamCommand = 0;
    EnableNetworkSend = 1;
  }
  LogPrintf("The encoder starts again (it was stopped by stopencoder)%s",
            restoreSending && sending ? "; sending is on again" : "");
  gRestartRequest = 1;
  return true;
}

void StartEncoder() {
  LogPrintf("Executing Start Encoder\n");
  ResumeStoppedEncoder(true);
  gRestartRequest = 1;
}

bool EncoderStopHoldsRestarts() {
  if (gEncoderStopped.load() == 0) return false;
  if (gRestartRequest.load() != 2) return true;
  ResumeStoppedEncoder(true);
  return false;
}

void MakeRecordHeader(uint16_t width, uint16_t height, uint8_t out[12]) {
  out[0] = 'Z';
  out[1] = 'P';
  out[2] = 'R';
  out[3] = 'M';
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(kRecordFormatValue >> (8 * i));
  out[8] = static_cast<uint8_t>(width);
  out[9] = static_cast<uint8_t>(width >> 8);
  out[10] = static_cast<uint8_t>(height);
  out[11] = static_cast<uint8_t>(height >> 8);
}

int StartEncoderRecording(const char* fileName, int send) {
  // A recording starts an encoder the operator stopped; it sets the sending itself.
  ResumeStoppedEncoder(false);
  {
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    // The header is written before the file is published: a stuffing packet, which is submitted
    // without gSendLock, can then never be recorded ahead of it.
    FILE* file = fileName != nullptr ? std::fopen(fileName, "wb") : nullptr;
    if (file != nullptr) {
      uint8_t header[12];
      MakeRecordHeader(static_cast<uint16_t>(VideoResW.load()), static_cast<uint16_t>(VideoResH.load()), header);
      std::fwrite(header, 1, sizeof(header), file);
      std::fflush(file);
      // A file already open is closed with whole records, not lost.
      if (FILE* old = Net_Layer_SwapRecordFile(file)) std::fclose(old);
    } else {
      LogPrintf("Record file %s could not be opened", fileName != nullptr ? fileName : "(none)");
    }
    EnableNetworkSend = send;
    // The codec may be coding (or being rebuilt by a restart) right now: its owner, the video thread,
    // resets the rate state between two pictures.
    RequestEncoderReset();
  }
  gLivePreviewRepaint = 10;
  RefreshMainMenus();
  LogPrintf("Executing Start Encoder for recording!\n");
  gRestartRequest = 1;
  return 1;
}

int StopRecording() {
  if (gRecordFile.load() == nullptr) return 0;
  FILE* file = Net_Layer_SwapRecordFile(nullptr);
  if (file != nullptr) std::fclose(file);
  gLivePreviewRepaint = 10;
  RefreshMainMenus();
  return 1;
}

void StopRecordingAndCapture() {
  // What the stream was doing comes back when the encoder starts again; a start not yet carried out
  // counts as sending.
  if (gEncoderStopped.load() == 0) gSendingBeforeEncoderStop = StreamSendingWanted() ? 1 : 0;
  gEncoderStopped = 1;
  StartStreamCommand = 0;
  EnableNetworkSend = 0;
  StopRecording();
  // Capture belongs to the thread that restarts the encoder (the timer's): stopping it here, on the
  // web command thread, would race a restart that tears the capture graph down and builds it again.
  StopCaptureCommand = 1;
}

bool IsRecording() { return gRecordFile.load() != nullptr; }
