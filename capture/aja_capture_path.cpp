// The AJA path of the capture start and stop.
#include <mutex>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/restart.h"
#include "transport/pipeline_state.h"

std::atomic<int> gAjaCaptureRunning{0};

int AJA_StartCapturePath() {
  const int rate = ReadSettingInt("AudioSamplingRate", 48000);
  gAudioSamplingRate = rate;
  const int channels = ReadSettingInt("SoundChannels", 2);
  AJA_Capture_Open(gSourceWidth.load(), VideoResH.load(), gInputFPS.load(), channels, rate, 1);
  SetCaptureColourFormat(gCapture10Bit.load() ? kSubtypeY211 : kSubtypeUYVY);
  gAjaCaptureRunning = 1;
  return 1;
}

void AJA_StopCapturePath() {
  FreeSnapshotBuffer();
  if (gAjaCapture.load()) AJA_Capture_Close();
}

void AJA_CaptureStart() {
  // The board decides the slot layout (it writes pictures into the slots itself): present first.
  AJA_HD_IsPresent();
  InitVideoEncodingBuffers();
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  gVideoCaptureDrops = 0;
  gVideoFramesCaptured = 0;
  AJA_StartCapturePath();
}

void AJA_CaptureStop() {
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gEncodingEnabled = 0;
  }
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  LogPrintf("StopCapture");
  if (gAjaCaptureRunning.exchange(0)) AJA_StopCapturePath();
}
