/*
 * Programs the AJA board for one capture and owns the life of the capture thread. Opening settles
 * the picture size and rate, waits for an earlier thread, then sets routing, video format, input
 * and audio source in that order, and starts the thread last, once the shared atomics it reads are
 * filled in. Closing runs the other way: it clears the run flag, waits for the thread id to become
 * zero, joins the thread and then deletes the board. Requests to the main window, the panel and
 * process exit pass through replaceable hooks.
 */
#include "capture/aja_capture.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "capture/aja_board.h"
#include "capture/panel_common.h"
#include "capture/test_access.h"
#include "core/shell_state.h"
#include "core/capture_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encoder_session.h"
#include "platform/ui_window.h"

namespace aja = platform::aja;

std::atomic<double> AJA_fps{29.97};
std::atomic<int> _minFrame{0};
std::atomic<int> _maxFrame{9};
std::atomic<int> _videoWriteSize{0};
std::atomic<int> gVancLines{0};
std::atomic<int> gAjaCaptureWidth{0};
std::atomic<int> gAjaCaptureHeight{0};
std::atomic<int> gAjaFrameRateCode{4};
std::atomic<int> gAjaFrameBufferFormat{aja::kFbf8BitYCbCr};
std::atomic<int> gAjaRunFlag{0};
// Nonzero from just before the thread starts; AJA_Capture_Close takes zero to mean that the thread
// is done with the board.
std::atomic<uint32_t> gAjaThreadId{0};
std::atomic<int32_t> gVideoCaptureDrops{0};

namespace {

std::atomic<platform::Thread*> gThreadHandle{nullptr};
std::atomic<uint32_t> gThreadSerial{0};
// Allows one restart request per process for a zero write size, so a board that keeps failing does
// not cause endless restarts.
std::atomic<bool> gWriteSizeFailedBefore{false};
std::atomic<uint32_t> gCloseTimeoutMs{2000};
// With the defaults, Close gives up after 11 timeouts of a little over 2000 ms each, about 22
// seconds.
std::atomic<int> gCloseTimeouts{11};

// The restart is the one command with an effect here; other codes are ignored.
void DefaultMainWindowCommand(int command) {
  if (command == kAjaCommandRestart) gRestartRequest = 1;
}
void DefaultAVControlsCommand(int command) {
  if (HWND panel = gAVControlsWindow.load()) {
    // Posting only queues the command, so the caller goes on before the panel has acted on it.
    PostMessage(panel, WM_COMMAND, static_cast<WPARAM>(command), 0);
    return;
  }
  LogPrintf("AJA: no A/V control panel for command %d", command);
}
void DefaultExit(int code) {
  // _Exit runs no atexit handlers or static destructors, which could collide with a capture thread
  // that is still running; it need not flush streams either, hence the explicit flush.
  fflush(nullptr);
  std::_Exit(code);
}
std::atomic<AjaCommandFn> gMainWindowCommand{DefaultMainWindowCommand};
std::atomic<AjaCommandFn> gAVControlsCommand{DefaultAVControlsCommand};
std::atomic<AjaExitFn> gExitHook{DefaultExit};

platform::Event* TimerTick() { return CreateTimerEvent(); }

// The SDK's frame-rate code of a rate; another rate keeps the previous code.
int FrameRateCode(float fps, int previous) {
  // The comparisons are exact, so the rate must be the very float of the literal. A doubled 29.97f
  // is exactly 59.94f and gives 2, while 30.0f matches nothing and gives the previous code.
  if (fps == 29.97f) return 4;
  if (fps == 59.94f) return 2;
  if (fps == 25.0f) return 5;
  if (fps == 50.0f) return 8;
  if (fps == 23.976025f) return 7;
  if (fps == 24.0f) return 6;
  return previous;
}

void Routing(aja::AjaCard* b) {
  const int kind = gAjaBoardKind.load();
  const uint32_t id = gAjaBoardID.load();
  // These two models keep whatever routing is in place, whatever the setting or full duplex says.
  if (id == kAjaIdLHe || id == kAjaIdXenaLS) {
    LogPrintfRaw("KONA LH/LS: AJA Router disabled. Using current router status!");
    return;
  }
  const int source = video_source.load();
  // Without a stored setting, routing is on for kind 4 and off for other kinds; full duplex turns
  // it on regardless.
  if (ReadSettingInt("EnableAJARouter", kind == 4 ? 1 : 0) != 0 || gFullDuplex.load() == 1) {
    LogPrintfRaw("AJA Router Enabled! source=%d\n", source);
    uint32_t xpt = aja::kXptSdiIn1;
    if (source == 0) {
      xpt = aja::kXptHdmiIn;
      LogPrintfRaw("Using HDMI");
    } else if (source == 1) {
      xpt = aja::kXptAnalogIn;
      LogPrintfRaw("Using Analog");
    } else {
      LogPrintfRaw("Using SDI");
    }
    aja::Router router;
    router.Add(aja::kRegXptFrameBuffer1, 0xFF, 0, xpt);
    // Outside full duplex the chosen input also goes to three byte-wide fields of the output
    // register, so the outputs show what is captured. In full duplex the outputs are left alone.
    if (!gFullDuplex.load()) {
      router.Add(aja::kRegXptOutputs, 0xFF, 0, xpt);
      router.Add(aja::kRegXptOutputs, 0xFF00, 8, xpt);
      router.Add(aja::kRegXptOutputs, 0xFF0000, 16, xpt);
    } else {
      LogPrintf("Full Duplex mode, video out disabled for encoder!");
    }
    if (!gFullDuplex.load())
      b->ClearRouting();
    else
      LogPrintf("Full Duplex mode preserving routing table");
    b->ApplyRouting(router);
    return;
  }
  LogPrintfRaw("AJA Router disabled. Using current router status!");
}

// The requested format and the geometry for the picture height and rate.
int RequestedFormat(aja::AjaCard* b, int height, float fps) {
  // Starts from the last request, so a 1080 or 720 picture with an unlisted rate keeps the earlier
  // format code.
  int requested = gAjaRequestedFormat.load();
  if (height == 1080) {
    b->SetFrameGeometry(aja::kGeometry1920x1080);
    if (fps == 29.97f) requested = 2;
    else if (fps == 25.0f) requested = 1;
    else if (fps == 23.976025f) requested = 6;
    else if (fps == 24.0f) requested = 12;
    // Codes 6 and 11, and 7 and 12, are handled as pairs for the same rate, and the one detected
    // on the input wins. For example, 24.0 first gives 12, but an input reporting 7 changes the
    // request to 7.
    const int input = AJA_GetInputFormat();
    if (input == 6 && requested == 11) requested = 6;
    else if (input == 11 && requested == 6) requested = 11;
    else if (input == 7 && requested == 12) requested = 7;
    else if (input == 12 && requested == 7) requested = 12;
  } else if (height == 720) {
    b->SetFrameGeometry(aja::kGeometry1280x720);
    if (fps == 59.94f) requested = 4;
    else if (fps == 50.0f) requested = 17;
    else if (fps == 23.98f) requested = 21;
  } else if (video_standard.load() == 2) {
    // Every height other than 1080 and 720 comes here, and video_standard, not the height, picks
    // between the 576-line and 486-line geometry.
    requested = 33;
    b->SetFrameGeometry(aja::kGeometry720x576);
  } else {
    requested = 32;
    b->SetFrameGeometry(aja::kGeometry720x486);
  }
  return requested;
}

void AnalogInput(aja::AjaCard* b) {
  const uint32_t id = gAjaBoardID.load();
  // Sets bit 15 of the channel control register, the same bit SdiInput clears, so switching
  // between the two inputs undoes the earlier choice.
  b->WriteRegister(aja::kRegCh1Control, 1, 1u << 15, 15);
  if (id == kAjaIdLHe) b->WriteRegister(aja::kRegInputSelect, 1);
  b->SetReference(aja::kReferenceAnalog);
  // On these two models this second call replaces the reference set just above.
  if (id == kAjaIdLHe || id == kAjaIdXenaLS) b->SetReference(aja::kReferenceInput2);
}

void SdiInput(aja::AjaCard* b) {
  b->WriteRegister(aja::kRegInputSelect, 0);
  b->WriteRegister(aja::kRegCh1Control, 0, 1u << 15, 15);
}

void ProgramHdInput(aja::AjaCard* b, int height, float fps) {
  if (video_source.load() == 2) {
    SdiInput(b);
    LogPrintf("LH-VIDEO IN: HD-SDI >>>>>");
    // An unsupported rate does not fail the open: the panel is asked for another standard and
    // programming continues.
    for (float bad : {23.976025f, 24.0f}) {
      if (height == 720 && fps == bad) {
        LogPrintf("ERROR:  ONLY 59.94 and 50.0 are supported for 720p");
        AjaPostAVControlsCommand(kAjaCommandNtsc);
      }
    }
    return;
  }
  LogPrintf("LH-VIDEO IN: HD-COMPONENT >>>>>");
  AnalogInput(b);
  // The analog input mode depends on both height and rate; an unsupported rate leaves the mode as
  // it was.
  if (height == 1080) {
    if (fps == 29.97f) AJA_SetAnalogInputMode(13);
    else if (fps == 25.0f) AJA_SetAnalogInputMode(15);
    else {
      LogPrintf("ERROR:  ONLY 29.97 and 25.0 are supported from analog");
      AjaPostAVControlsCommand(kAjaCommandNtsc);
    }
  } else if (height == 720) {
    if (fps == 59.94f) AJA_SetAnalogInputMode(12);
    else if (fps == 50.0f) AJA_SetAnalogInputMode(14);
    else {
      LogPrintf("ERROR:  ONLY 59.94 and 50.0 are supported from analog");
      AjaPostAVControlsCommand(kAjaCommandNtsc);
    }
  }
}

void ProgramSdInput(aja::AjaCard* b) {
  const int standard = video_standard.load();
  static constexpr uint32_t kAnalogStandard[3] = {4, 5, 8};
  static constexpr const char* kText[3] = {"VIDEO STD: NTSC    ", "VIDEO STD: NTSC-J  ", "VIDEO STD: PAL"};
  if (standard >= 0 && standard <= 2) {
    LogPrintf("%s", kText[standard]);
    // Replaces only the low five bits; PAL, standard 2, writes 8. A standard outside 0 to 2 leaves
    // the register untouched.
    b->WriteRegister(aja::kRegAnalogInput, kAnalogStandard[standard], 0x1F, 0);
  }
  const int kind = gAjaBoardKind.load();
  // Other board kinds get the standard above but no input selection.
  if (kind != 2 && kind != 4) return;
  if (video_source.load() == 2) {
    SdiInput(b);
    LogPrintf("VIDEO IN: SDI");
    return;
  }
  AnalogInput(b);
  const int column = standard >= 0 && standard <= 2 ? standard : 0;
  static constexpr int kAdc[2][3] = {{3, 7, 11}, {2, 6, 10}};
  // Source 1 uses the first row and other non-SDI sources the second; an out-of-range standard
  // falls back to column 0. Source 1 with PAL gives 11, source 0 with NTSC gives 2.
  AJA_SetAnalogInputMode(kAdc[video_source.load() == 1 ? 0 : 1][column]);
}

void AudioSource(aja::AjaCard* b) {
  uint32_t value = 0;
  const char* text = nullptr;
  const int input = SettingInt("audio_input");
  // HDMI input overrides the audio_input setting. RCA and XLR share the value 9, and a setting
  // outside 0 to 3 writes 0 without naming a source in the log.
  if (gAjaUsingHDMI.load()) {
    value = 10, text = "AJA-AUDIO: HDMI";
  } else if (input == 0) {
    value = 9, text = "AJA-AUDIO: RCA";
  } else if (input == 1) {
    value = 9, text = "AJA-AUDIO: XLR";
  } else if (input == 2) {
    value = 0, text = "AJA-AUDIO: AES";
  } else if (input == 3) {
    value = 0x4321, text = "AJA-AUDIO: SDI EMBEDDED";
  }
  if (text) LogPrintf("%s", text);
  b->WriteRegister(aja::kRegAudioSource, value);
  uint32_t back = 0;
  b->ReadRegister(aja::kRegAudioSource, &back);
  LogPrintf("AUDIO IN: value %d", static_cast<int>(back));
}

}  // namespace

void AJA_ResetWriteSizeRestartForTest() { gWriteSizeFailedBefore = false; }

void SetAjaMainWindowCommand(AjaCommandFn fn) { gMainWindowCommand = fn ? fn : DefaultMainWindowCommand; }
void SetAjaAVControlsCommand(AjaCommandFn fn) { gAVControlsCommand = fn ? fn : DefaultAVControlsCommand; }
void SetAjaExitHook(AjaExitFn fn) { gExitHook = fn ? fn : DefaultExit; }
void AjaPostMainWindowCommand(int command) { gMainWindowCommand.load()(command); }
void AjaPostAVControlsCommand(int command) { gAVControlsCommand.load()(command); }
void AjaExitProcess(int code) { gExitHook.load()(code); }

void AJA_SetCloseTimeoutForTest(uint32_t timeoutMs, int timeouts) {
  gCloseTimeoutMs = timeoutMs;
  gCloseTimeouts = timeouts;
}

// A return of 0 after the board has opened leaves it open; AJA_Capture_Close still releases it,
// without waiting, because the thread id is zero.
int AJA_Capture_Open(int width, int height, float fps, int channels, int rate, int flag) {
  (void)flag;
  if (AJA_HD_IsPresent() == 0) return 0;
  aja::AjaCard* b = gAjaBoard.load();
  if (b == nullptr) return 0;
  const int hd = isHDTV.load();
  // An active down-conversion replaces the caller's size with the HD size. For 720 lines the rate
  // doubles too: 29.97 becomes 59.94, which later selects format 4.
  if (downconvert_active.load() == 1080) {
    width = 1920, height = 1080;
  } else if (downconvert_active.load() == 720) {
    width = 1280, height = 720;
    fps *= 2;
  }
  const int loggedWidth = width, loggedHeight = height;
  // Field and 480-line heights become the board's frame heights, because the format choice tests
  // for exactly 1080 and the VANC count subtracts this height.
  if (height == 288) height = 576;
  if (height == 240) height = 486;
  if (height == 480) height = 486;
  if (height == 540) height = 1080;
  // With down-conversion the board input is HD even when the encoded picture is SD.
  const bool hdInput = hd != 0 || downconvert_active.load() != 0;
  gAjaCaptureWidth = width;
  gAjaCaptureHeight = height;

  LogPrintf("Opening  AJA: %dx%d@%2.2fps AUDIO:%d-ch/%d\n", loggedWidth, loggedHeight, static_cast<double>(fps), channels,
            rate);
  int boardConverts = 0;
  WithCaptureDescription([&boardConverts](CaptureDescription& capture) { boardConverts = capture.boardConverts.load(); });
  LogPrintf("AJA HWCanTransferVideo=%d", boardConverts);
  LogPrintf("AJA AJA_VideoOutProcess=%d", AJA_VideoOutProcess.load());
  LogPrintf("AJA Input Signal=%s", AJA_CheckFormatChangeOnBoard());

  const int fbf = gCapture10Bit.load() ? aja::kFbf10BitYCbCr : aja::kFbf8BitYCbCr;
  LogPrintf(gCapture10Bit.load() ? "AJA 10-bits per component capture" : "AJA 8-bits per component capture");
  gAjaFrameBufferFormat = fbf;

  gAjaRunFlag = 0;
  // Gives an earlier thread's handle up to 100 waits of at most 10 ms to be cleared, about a
  // second; the open then goes on either way.
  for (int i = 0; i < 100 && gThreadHandle.load() != nullptr; ++i) platform::WaitForEvent(TimerTick(), 10);

  Routing(b);

  _minFrame = 0;
  _maxFrame = 9;
  AJA_fps = fps;
  LogPrintf("AJA_fps=%2.2f", static_cast<double>(fps));
  gAjaFrameRateCode = FrameRateCode(fps, gAjaFrameRateCode.load());
  b->SetInputFrame(1, 0);

  const int requested = RequestedFormat(b, height, fps);
  gAjaRequestedFormat = requested;

  if (SettingInt("audio_input") == 3 && video_source.load() != 2) {
    LogPrintf("ERROR: SDI Embedded supported for SDI Input only, switching to XLR");
    AjaPostAVControlsCommand(kAjaCommandAudioXlr);
  }
  if (SettingInt("audio_input") == 4) {
    LogPrintf("ERROR: DV-A supported for DV Input only, switching to XLR");
    AjaPostAVControlsCommand(kAjaCommandAudioXlr);
  }

  // Stays in force for SDI, while AnalogInput replaces it during the input programming below.
  b->SetReference(aja::kReferenceInput1);
  b->SetVideoFormat(requested);
  b->SetFrameBufferFormat(1, fbf);
  if (hdInput)
    ProgramHdInput(b, height, fps);
  else
    ProgramSdInput(b);
  b->SetVideoFormat(requested);
  b->SetFrameBufferFormat(1, fbf);
  const bool vanc = gCaptureVANC.load() != 0;
  b->SetEnableVANCData(vanc);

  gAjaInputFormat = gAjaUsingHDMI.load() ? b->GetHDMIInputVideoFormat() : AJA_GetInputFormat();
  const int lines = b->GetLineCount(b->GetStandardOfFormat(requested), fbf, vanc);
  // The extra lines are the board's line count less the picture height: 1112 lines for a 1080
  // picture would give 32. A count of zero or less means none.
  gVancLines = lines > 0 ? lines - height : 0;
  const int32_t vancLines = gVancLines.load();
  WithCaptureDescription([vancLines](CaptureDescription& capture) { capture.vancLines = vancLines; });
  LogPrintf("VANC lines=%d\n", gVancLines.load());
  LogPrintf("Detected format %s (%d), Requested format %s (%d)", AJA_FormatName(gAjaInputFormat.load()),
            gAjaInputFormat.load(), AJA_FormatName(requested), requested);

  const uint32_t size = b->GetVideoWriteSize(gAjaInputFormat.load(), fbf, vanc);
  // Rounds up to whole 4096-byte blocks: 4147200 bytes become 4149248. Zero stays zero, which the
  // next test takes as failure.
  _videoWriteSize = static_cast<int>((size + 4095) / 4096 * 4096);
  if (_videoWriteSize.load() == 0) {
    LogPrintf("!!!! EROROR AJA _videoWriteSize =%d\n", 0);
    // The exchange is evaluated first, so the first failure on any model uses up the single
    // restart request.
    if (!gWriteSizeFailedBefore.exchange(true) && gAjaBoardID.load() == kAjaIdLHe && isHDTV.load() == 0) {
      gRestartPending = 1;
      LogPrintf("!!!! AJA SD BITFILE ERROR WORKAROUND. RESTARTING\n");
    }
    return 0;
  }
  LogPrintf("AJA _videoWriteSize =%d\n", _videoWriteSize.load());
  // Keeps the ring's last frame within the board's buffers, numbered from 0: with 8 buffers the
  // last is 7.
  if (_maxFrame.load() > b->GetNumFrameBuffers() - 1) _maxFrame = b->GetNumFrameBuffers() - 1;

  AudioSource(b);

  // HDMI routes go in after the general routing, and the input format is read again once they are
  // applied.
  if (gAjaUsingHDMI.load()) {
    aja::Router router;
    if (!gFullDuplex.load())
      b->ClearRouting();
    else
      LogPrintf("Full Duplex mode preserving routing table");
    b->AddHdmiRoutes(&router, 3, 1, fbf);
    b->ApplyRouting(router);
    gAjaInputFormat = b->GetHDMIInputVideoFormat();
    LogPrintf("VIDEO IN: HDMI");
  }

  std::lock_guard<platform::CriticalSection> lock(gSendLock);
  LogPrintf("Starting AJA Video Thread");
  // The flag and id are set before the thread starts, since it may run at once. If the start fails
  // both are cleared, or Close would wait for a thread that does not exist.
  gAjaRunFlag = 1;
  const uint32_t id = gThreadSerial.fetch_add(1) + 1;
  gAjaThreadId = id;
  platform::Thread* t = platform::StartThread(AJA_CaptureThread, nullptr, 0, "AJA_Capture");
  if (t == nullptr) {
    gAjaThreadId = 0;
    gAjaRunFlag = 0;
    LogPrintf("AJA Video Thread could not start");
    return 0;
  }
  gThreadHandle = t;
  LogPrintf("AJA Video Thread ID=%d", static_cast<int>(id));
  return 1;
}

int AJA_Capture_Close() {
  uint32_t noted = GetTimeMs();
  LogPrintf("AJA_Capture_Close");
  gAjaRunFlag = 0;
  if (gAjaBoard.load() != nullptr) {
    int timeouts = 0;
    // The board must outlive the thread's use of it, so nothing is released until the id is zero.
    // The flag is cleared again on each pass in case it was set meanwhile.
    while (gAjaThreadId.load() != 0) {
      gAjaRunFlag = 0;
      platform::WaitForEvent(TimerTick(), 10);
      const uint32_t now = GetTimeMs();
      // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
      // 0x100 is 512 ms.
      if (now - noted > gCloseTimeoutMs.load()) {
        LogPrintf("AJA_Capture_ timeout !");
        noted = now;
        if (++timeouts >= gCloseTimeouts.load()) {
          LogPrintf("AJA not responding!");
          AjaExitProcess(1);
          // Only a test's exit hook returns: the thread still holds the board, which stays open.
          return 0;
        }
      }
    }
    // The exchange hands the handle to one caller, so it is joined and closed once. The join is
    // still needed, as the thread may be returning after its id became zero.
    if (platform::Thread* t = gThreadHandle.exchange(nullptr)) {
      platform::WaitForThread(t, platform::kInfinite);
      platform::CloseThread(t);
    }
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    // The pointer becomes null before the delete runs, so a later load cannot pick up the dying
    // board.
    delete gAjaBoard.exchange(nullptr);
  }
  LogPrintf("AJA_Capture_CLOSED");
  return 0;
}
