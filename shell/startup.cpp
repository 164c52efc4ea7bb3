#include "shell/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "capture/osprey_control.h"
#include "core/capture_state.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/timer_event.h"
#include "pipeline/pipeline_links.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/restart.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "resources/resources.h"
#include "shell/capabilities.h"
#include "shell/main_window.h"
#include "shell/preview_paint.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/status_bar.h"
#include "shell/system_error.h"
#include "shell/test_access.h"
#include "transport/net_layer.h"
#include "transport/t1e1_lines.h"
#include "transport/transport_links.h"

namespace {

// The 1-ms periodic timer's period.
constexpr int kTimerPeriodMs = 1;
constexpr COLORREF kPreviewKeyColour = RGB(13, 13, 13);

bool UdpSocketOpens() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::atomic<bool (*)()> gNetworkCheck{&UdpSocketOpens};
void ExitProcess(int code) { exit(code); }
std::atomic<void (*)(int)> gProcessExit{&ExitProcess};

TEXTMETRIC gUiFontMetrics;

bool RegisterMainWindowClass() {
  WNDCLASS wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_BYTEALIGNWINDOW;
  wc.lpfnWndProc = &MainWndProc;
  wc.background = kPreviewKeyColour;
  wc.lpszClassName = kMainWindowClass;
  wc.menuResource = kMainMenuResource;
  // A class left by an earlier start-up in the same process (tests) is replaced.
  UnregisterClass(kMainWindowClass);
  return RegisterClass(&wc);
}

// The start-up's settings: the transport and bitrate settings, the network, the capabilities, the front panel.
bool ReadStartSettings() {
  gFullDuplex = ReadSettingInt("FullDuplex", 0);
  // An AJA board that opens is the capture source (the capture layer's start and stop then take its
  // path); its input format is followed on the timer.
  gAjaCapture = AJA_HD_IsPresent();
  WriteSettingInt("UseMPUDP", ReadSettingInt("UseMPUDP", 0));
  if (!gNetworkCheck.load()()) {
    ShowSystemError("%s", "019,Cannot initialize WinSock\n");
    // A start that could not run is a failure for whoever started the program.
    gProcessExit.load()(kNetworkStartFailedExitCode);
    return false;
  }
  ReadProductRegistryFlags();
  shell::SetUpEncoderModel();
  // 10-bit capture goes with V-ANC capture, which needs a high-definition input not down-converted.
  gCaptureVANC = ReadSettingInt("CaptureVANC", 0);
  if (downconvert_active.load() != 0 || isHDTV.load() == 0) gCaptureVANC = 0;
  gCapture10Bit = gCaptureVANC.load();
  ShellLcdStart();
  TransportStatusLine(1, "Quillmark");
  TransportStatusLine(2, "Encoder");
  gMultiplexMode = T1E1_IsSecondLinePresent() != 0 ? (ReadSettingInt("Multiplex", 2) != 0 ? 1 : 0) : 0;
  gE1Mode = ReadSettingInt("E1", 0);
  gEncoderLivePreview = ReadSettingInt("EncoderLivePreview", 0);
  // The first settings snapshot, for the displays and the front panel until the first restart
  // publishes its own: the settings as stored, the bitrate unclamped (the first restart clamps it for
  // the transport it opens), the latency the stored one in range.
  EncoderConfig config = ReadEncoderConfig();
  config.targetKbps = config.TargetBitrate;
  PublishEncoderConfig(config);
  UpdateVideoRes();
  // The Osprey card takes the video settings just read.
  Osprey_Open();
  return true;
}

// A settings file that cannot be read as settings is named with the reason.
void ReportUnreadableSettingsFile() {
  const std::string why = platform::ProfileUnreadableReason();
  if (why.empty()) return;
  // Told on standard error as well: the log's own setting is in the file that cannot be read.
  const std::string text = "The settings file " + platform::ProfilePath() + " cannot be read as settings: " + why +
                           "; every setting takes its default and nothing is written to the file";
  LogPrintf("%s", text.c_str());
  std::fprintf(stderr, "qmencoder: %s\n", text.c_str());
}

}  // namespace

float ReadBufferSizeSetting() {
  char text[512];
  ReadSettingString("BufferSuze", text, "3");
  return static_cast<float>(atof(text));
}

void SetNetworkCheckForTest(bool (*check)()) { gNetworkCheck = check != nullptr ? check : &UdpSocketOpens; }
void SetProcessExitForTest(void (*exitFn)(int)) { gProcessExit = exitFn != nullptr ? exitFn : &ExitProcess; }

int AppInit(int instance, int previousInstance, int showCommand) {
  // The locks exist for the whole process (gAVBufferLock, gRestartLock, gSendLock and gXmlSettingsLock are
  // constructed before main runs).
  LoadPreviewSetting();
  gProgramFolder = GetProgramFolder();
  CreateTimerEvent();
  if (!TimerEventRunning()) StartTimerEvent();
  StartClock();
  ApplyLogSetting();
  ReportUnreadableSettingsFile();
  LogPrintf("Timer resolution=%d", kTimerPeriodMs);
  CheckStoredSettings();  // stored values out of their range are logged and give way to defaults
  if (!ReadStartSettings()) return 0;
  gInstance = instance;
  RegisterShellResources();
  gAccelTable = LoadAccelerators(kAccelResource);
  if (previousInstance == 0 && !RegisterMainWindowClass()) return 0;
  HWND main = CreateWindowEx(0, kMainWindowClass, "Quillmark Encoder", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, 0, 320, 300, nullptr, nullptr, nullptr);
  if (main == nullptr) return 0;
  gMainWindow = main;
  UiRegisterMainWindow(main);
  AppControlSetMainWindow(main);
  gUiFontMetrics = MeasureFont(GetStockFont());
  if (RegisterStatusBarClasses(instance, previousInstance) == 0) return 0;
  HWND bar = CreateWindowEx(0, kStatusBarClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER, 0, 0, 0,
                            0, main, nullptr, nullptr);
  if (bar == nullptr) return 0;
  gStatusWindow = bar;
  SendMessage(main, WM_MOVE, 0, 0);
  ShowWindow(main, showCommand);
  // The bar takes its place along the bottom edge now that it exists.
  SendMessage(main, WM_SIZE, 0, 0);
  AppControlStart();
  return 1;
}

int WinMain(int instance, int previousInstance, const char*, int showCommand) {
  if (AppInit(instance, previousInstance, showCommand) == 0) return 0;
  for (;;) {
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
      if (TranslateAccelerator(gMainWindow.load(), gAccelTable, &msg) == 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    } else {
      WaitMessage();
    }
  }
}
