// The second stage of the command dispatch: capture, recording and service commands.
#include "shell/commands.h"

#include "core/command_ids.h"
#include "core/restart_state.h"
#include "pipeline/built_in_links.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/data_dir.h"
#include "platform/ui_window.h"
#include "resources/resources.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"
#include "transport/net_layer.h"

namespace {

// The capture commands the capture layer handles: record file, capture file, preview, audio and
// captions, master stream, audio format, frame rate, time limit, property pages, video inputs.
bool IsCaptureLayerCommand(int id) {
  // Both range tests take in whole runs of ids (master stream to time limit is 38..41), so an id
  // placed inside either run goes to the capture layer.
  return id == kCmdRecordAndStream || id == kCmdRecordOnly || id == kCmdAllocateCaptureFile || id == kCmdPreview ||
         id == kCmdCaptureAudio || id == kCmdClosedCaptioning ||
         (id >= kCmdMasterStreamNone && id <= kCmdSetTimeLimit) || id == kCmdAudioFormat || id == kCmdSetFrameRate ||
         (id >= kCmdServiceEntryFirst && id <= kCmdServiceEntryLast);
}

// Ids that the second stage knows; every one but kCmdSendRestart cancels the automatic capture start.
bool IsServiceCommand(int id) {
  // An id missing here never reaches the switch in OnCommand, even with a case of its own: the
  // dispatch returns first and the capture countdown keeps running.
  return id == kCmdAbout || id == kCmdExit || id == kCmdStopRecording || id == kCmdStartStream || id == kCmdStopStream ||
         (id >= kCmdVideoDeviceFirst && id <= kCmdAudioDeviceLast) || IsCaptureLayerCommand(id);
}

}  // namespace

std::string RoleSwitchFile() { return platform::DataFilePath("2000.txt"); }

// The words are literals, so the caller frees nothing; each ends in a space that is part of the
// text.
const char* RoleSwitchText(int id) {
  switch (id) {
    case kCmdSetAsDecoder: return "DECODER ";
    case kCmdSetAsSdEncoder: return "SD_ENCODER ";
    case kCmdSetAsHdEncoder: return "HD_ENCODER ";
    case kCmdSetAsSdDecoder: return "SD_DECODER ";
    case kCmdSetAsHdDecoder: return "HD_DECODER ";
    case kCmdSetAs3dDecoder: return "3D_DECODER ";
    default: return nullptr;
  }
}

LRESULT OnCommand(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  OnSettingsCommand(id);
  // Handled ahead of the countdown reset, so that sending the marker leaves an automatic capture
  // start pending.
  if (id == kCmdSendRestart) {
    Net_Layer_SendMarker();
    return 0;
  }
  if (!IsServiceCommand(id)) return 0;
  gCaptureStartCountdown = 0;
  switch (id) {
    case kCmdAbout:
      ShowModalDialog(gMainWindow.load(), kAboutDialog, &AboutDlgProc, 0);
      return 0;
    case kCmdExit:
      SendMessage(gMainWindow.load() != nullptr ? gMainWindow.load() : hwnd, WM_CLOSE, 0, 0);
      return 0;
    case kCmdStopRecording:
      StopRecording();
      return 0;
    case kCmdStartStream:
      ExecuteStartStream();
      return 0;
    case kCmdStopStream:
      if (IsRecording())
        StopRecording();
      else
        ScheduleStopStream();
      return 0;
    default:
      break;
  }
  // Video and audio ids form one run, split at kCmdAudioDeviceFirst; -1 keeps the other device.
  // With video from 16 and audio from 26, id 18 gives (2, -1) and id 27 gives (-1, 1). Capture
  // stops before the choice, and the restart is requested after it.
  if (id >= kCmdVideoDeviceFirst && id <= kCmdAudioDeviceLast) {
    const bool audio = id >= kCmdAudioDeviceFirst;
    if (audio) SafePauseEncoding();
    StopCapture();
    ShellChooseDevices(audio ? -1 : id - kCmdVideoDeviceFirst, audio ? id - kCmdAudioDeviceFirst : -1);
    ScheduleSetUpNetworkMenu();
    gRestartRequest = 1;
    return 0;
  }
  // Only capture-layer ids get this far: the switch and the device block return for the rest that
  // IsServiceCommand lets through.
  ShellCaptureCommand(id);
  return 0;
}
