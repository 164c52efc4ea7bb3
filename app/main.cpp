// qmencoder: starts the program through the shell's start-up (main window, headless without a
// display), which builds the capture graph on the stored devices (by default the built-in synthetic
// devices: moving picture with its frame number, tone) and the encoding pipeline behind its grabbers,
// and streams it to the decoder address; prints a status line each second;
// SIGINT or SIGTERM close the main window, which shuts the encoder down, and the program exits 0.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/encoder_loop.h"
#include "app/wiring.h"
#include "capture/av_panel.h"
#include "core/clock.h"
#include "core/simulated_devices.h"
#include "core/timer_event.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "shell/startup.h"
#include "transport/pipeline_state.h"

namespace {

// One status line each second on its own thread, until stopped.
class StatusPrinter {
 public:
  void Start() {
    thread_ = std::thread([this] {
      EncoderStatus status(GetTimeMs());
      std::unique_lock<std::mutex> lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
        char line[1024];
        status.Line(line, sizeof line, GetTimeMs());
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

// SIGINT and SIGTERM are caught before anything else of the program runs: before the libraries it
// links initialise themselves (the window toolkit reads its preferences then) and before its own
// static objects, through the executable's pre-initialisation array, which the loader runs first. A
// signal sent while the program starts (a script that starts it in the background, where SIGINT comes
// in ignored, and stops it at once) is kept until the main window exists, which then closes.
void CatchCloseSignalsFirst(int, char**, char**) { UiCatchCloseSignals(); }
__attribute__((section(".preinit_array"), used)) void (*const kCatchCloseSignalsFirst)(int, char**, char**) =
    &CatchCloseSignalsFirst;

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The thread that hands the close signals to the main window (they are caught already).
  if (!UiInstallCloseSignals()) {
    fprintf(stderr, "cannot watch SIGINT and SIGTERM\n");
    return 1;
  }
  WireProgram();
  // A link that nothing installed is a fault of the program's build: it does not start with one.
  const std::vector<std::string> empty = EmptyLinkSlots();
  for (const std::string& slot : empty) fprintf(stderr, "qmencoder: link %s is not installed\n", slot.c_str());
  if (!empty.empty()) return 1;
  AttachSimulatedDevicesFromSettings();
  EnableNetworkSend = 1;
  if (!UiStartView()) {
    // Without a display the encoder runs as before, without a window: the reason is told once.
    fprintf(stderr, "qmencoder: no window: %s; running without one\n", UiViewStartFailure().c_str());
  }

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
