// qmencoder: starts the program's services, builds the encoding pipeline on the built-in synthetic
// source (moving picture with its frame number, tone), or on an AJA board when one opens, and streams
// it to the decoder address until SIGINT or SIGTERM, printing a status line each second; then shuts
// the pipeline down and exits 0.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/encoder_loop.h"
#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "codec/frame/frame_format.h"
#include "core/clock.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/shared_settings.h"
#include "core/simulated_devices.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/restart.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

// The main window's timer period, which the program's loop stands in for.
constexpr int kTickMs = 99;

// SIGINT and SIGTERM arrive as readable events on a descriptor, blocked everywhere else: every thread
// the program starts inherits the blocked mask.
int OpenStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool WaitForStop(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  signalfd_siginfo info;
  return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

int main() {
  const int stopFd = OpenStopSignals();
  if (stopFd < 0) {
    fprintf(stderr, "cannot watch SIGINT and SIGTERM\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gProgramFolder = GetProgramFolder();
  SetCodedDimensionSource(GetCodedDimension);
  InstallPipelineHandlers();

  // Start-up order: the 1-ms timer, the program clock that ticks on it, the log, the settings.
  if (!StartTimerEvent()) {
    fprintf(stderr, "cannot start the 1-ms timer\n");
    return 1;
  }
  StartClock();
  ApplyLogSetting();
  AttachSimulatedDevicesFromSettings();
  // An AJA board that opens is the capture source; its input format is then followed on every tick.
  gFullDuplex = ReadSettingInt("FullDuplex", 0);
  gDownconvert = ReadSettingInt("downconvert", 0);
  isHDTV = ReadSettingInt("isHDTV", 0);
  gAjaCapture = AJA_HD_IsPresent();
  if (gAjaCapture.load()) SetCaptureControl(AJA_CaptureStart, AJA_CaptureStop);
  // Plain IP unless the settings ask for MPUDP: without this the codec's default would run the MPUDP
  // rate control over plain UDP.
  WriteSettingInt("UseMPUDP", ReadSettingInt("UseMPUDP", 0));
  UpdateVideoRes();
  // The latency the first restart starts from is the stored one, so that it asks for no second restart.
  char text[64];
  codecBufferSizeSeconds = static_cast<float>(atof(ReadSettingString("BufferSuze", text, "3")));
  CheckBufferSize();
  EnableNetworkSend = 1;

  printf("qmencoder: streaming %s; Ctrl-C stops\n", gAjaCapture.load() ? "the AJA board" : "the built-in source");
  if (RestartVideoEncoder(1) != 1) printf("the encoder did not start; it tries again on the timer\n");

  EncoderStatus status;
  uint32_t nextStatusMs = GetTimeMs() + 1000;
  while (!WaitForStop(stopFd, kTickMs)) {
    if (gAjaCapture.load()) AJA_CheckFormatChange();
    TimerRestartStep(GetTimeMs());
    const uint32_t now = GetTimeMs();
    if (static_cast<int32_t>(now - nextStatusMs) >= 0) {
      nextStatusMs += 1000;
      if (static_cast<int32_t>(now - nextStatusMs) >= 0) nextStatusMs = now + 1000;
      char line[160];
      status.Line(line, sizeof line);
      printf("%s\n", line);
    }
  }

  // Shut-down: capture, frame slots, codec, net layer; then the clock while the timer still ticks.
  printf("stopping\n");
  StopCapture();
  gEncodingEnabled = 0;
  CloseVideoEncodingBuffers();
  CloseAudioCoders();
  CloseCodec();
  Net_Layer_Close();
  StopClock();
  StopTimerEvent();
  close(stopFd);
  return 0;
}
