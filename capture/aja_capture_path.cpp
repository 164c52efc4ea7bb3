// The AJA path of the capture start and stop.
#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/capture_entry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "transport/pipeline_state.h"

// Starts board capture with the saved audio settings and the current source size and frame rate,
// and on stop frees the snapshot buffer and closes the capture if one is open.
std::atomic<int> gAjaCaptureRunning{0};

int AJA_StartCapturePath() {
  const int rate = ReadSettingInt("AudioSamplingRate", 48000);
  gAudioSamplingRate = rate;
  const int channels = ReadSettingInt("SoundChannels", 2);
  AJA_Capture_Open(gSourceWidth.load(), VideoResH.load(), gInputFPS.load(), channels, rate, 1);
  // The pixel format follows the depth flag: Y211 for 10-bit capture, UYVY otherwise.
  SetCaptureColourFormat(gCapture10Bit.load() ? kSubtypeY211 : kSubtypeUYVY);
  gAjaCaptureRunning = 1;
  return 1;
}

void AJA_StopCapturePath() {
  FreeSnapshotBuffer();
  if (gAjaCapture.load()) AJA_Capture_Close();
}
