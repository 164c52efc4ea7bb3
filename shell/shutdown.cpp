/*
 * Takes the encoder down layer by layer and passes a power-off or reboot request to systemctl.
 * CloseEncoder works from the source of the data to its exit, so nothing new is captured while the
 * coders and then the transport close. ExitWindowsWithPrivilege stands apart and does not close
 * the encoder itself.
 */
#include "shell/shutdown.h"

#include <chrono>
#include <thread>

#include "capture/capture_graph.h"
#include "capture/capture_profile.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/built_in_links.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "platform/power.h"
#include "shell/shell_globals.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

void CloseShellCaptureLayer() {
  if (gCaptureGraph != nullptr) CloseCaptureGraph();
}

void CloseEncoder() {
  // The exchange lets one caller in even if two arrive together; a later one returns without
  // waiting for the first to finish.
  if (gEncoderClosed.exchange(1) != 0) return;
  LogPrintf("Closing Encoder");
  gEncodingEnabled = 0;
  StopCapture();
  StopPreview();
  // The capture graph saves its options, is torn down and deleted.
  TearDownGraph();
  CloseShellCaptureLayer();
  CloseVideoEncodingBuffers();
  CloseAudioCoders();
  CloseCodec();
  // The sender finishes its last step before the transport closes, and the socket after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Net_Layer_Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gPreviewInitialised.exchange(0) != 0) ReleaseDirectDrawPreview();
  StopClock();
  LogPrintf("Encoder closed");
}

int ExitWindowsWithPrivilege(int kind) {
  if (kind != kExitShutdown && kind != kExitRestart && kind != kExitLogOff) return 1;
  if (kind == kExitLogOff) {
    LogPrintf("System log-off refused: there is no session to end");
    return 0;
  }
  // Without a stored value the default 0 applies, so the request is refused.
  if (ReadSettingInt("AllowSystemPowerControl", 0) != 1) {
    LogPrintf("System %s refused: AllowSystemPowerControl is not 1", kind == kExitShutdown ? "shut-down" : "restart");
    return 0;
  }
  return platform::RunPowerCommand({"systemctl", kind == kExitShutdown ? "poweroff" : "reboot"}) ? 1 : 0;
}
