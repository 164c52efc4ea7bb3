// qmencoder: starts the program through the shell's start-up (main window, headless without a
// display), which builds the capture graph on the stored devices (by default the built-in synthetic
// devices: moving picture with its frame number, tone) and the encoding pipeline behind its grabbers,
// and streams it to the decoder address; prints a status line each second;
// SIGINT or SIGTERM close the main window, which shuts the encoder down, and the program exits 0.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/encoder_loop.h"
#include "capture/av_panel.h"
#include "codec/frame/frame_format.h"
#include "core/shell_state.h"
#include "core/simulated_devices.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "presets/negotiation_control.h"
#include "presets/preset_links.h"
#include "remote/app_control.h"
#include "shell/av_panel_wiring.h"
#include "shell/capture_wiring.h"
#include "shell/cpu_usage.h"
#include "shell/menu_builders.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_entries.h"
#include "shell/startup.h"
#include "transport/pipeline_state.h"

namespace {

// One status line each second on its own thread, until stopped.
class StatusPrinter {
 public:
  void Start() {
    thread_ = std::thread([this] {
      EncoderStatus status;
      std::unique_lock<std::mutex> lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
        char line[1024];
        status.Line(line, sizeof line);
        printf("%s\n", line);
      }
    });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  SetCodedDimensionSource(GetCodedDimension);
  InstallPipelineHandlers();
  InstallNegotiationControl();
  InstallPresetLinks();
  InstallRemoteShellEntries();
  InstallShellCaptureLayer();
  InstallCaptureMenuHandler();
  InstallCpuUsageReader();
  InstallMenuBuilders();
  InstallSettingsDialogs();
  InstallShellAVPanel();
  // An AJA board says what it carries; another device is HD when it delivers an HD size of its own.
  gShellEntries.standardDefinitionInput = [] {
    return gAjaCapture.load() != 0 || HdSourceLines(CaptureSourceWidth(), CaptureSourceHeight()) != 0 ? 0 : 1;
  };
  AttachSimulatedDevicesFromSettings();
  EnableNetworkSend = 1;
  if (!UiInstallCloseSignals()) {
    fprintf(stderr, "cannot watch SIGINT and SIGTERM\n");
    return 1;
  }
  UiStartView();

  printf("qmencoder: streaming the chosen sources (the built-in test pattern and tone unless the settings name others); Ctrl-C stops\n");
  StatusPrinter printer;
  printer.Start();
  const int code = WinMain(0, 0, "", SW_SHOW);
  printf("stopping\n");
  StopAVControls();
  printer.Stop();
  UiStopView();
  StopTimerEvent();
  return code;
}
