#include "presets/negotiation_control.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/helpers.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "pipeline/capture_inputs.h"
#include "shell/shell_entries.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "presets/visual_preset_search.h"
#include "remote/php_hooks.h"
#include "transport/pipeline_state.h"

namespace {

std::atomic<uint64_t> gNextRun{0};
std::atomic<uint64_t> gThreadsFinished{0};

// The start guard: true when a new negotiation thread may start. A recorded thread that no longer
// runs a negotiation is forgotten (never waited for).
bool StartAllowed() {
  if (gABNThread.load() == 0) return true;
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  if (IsRestarting() != 0) {
    LogPrintf("------ Encoder restarting Please wait-------------------------");
    return false;
  }
  if (gNegotiation.Busy()) {
    LogPrintf("------ ABN IS RUNNING ALREADY !-------------------------");
    return false;
  }
  gABNThread = 0;
  return true;
}

void StartNegotiation(ABNMode mode, int (*body)(ABNMode)) {
  if (!StartAllowed()) return;
  const uint64_t run = ++gNextRun;
  gABNThread = run;
  try {
    std::thread([run, mode, body] {
      ABNSetCurrentRun(run);
      body(mode);
      ++gThreadsFinished;
    }).detach();
  } catch (const std::system_error&) {
    // No thread: nothing runs, so nothing is recorded.
    uint64_t own = run;
    gABNThread.compare_exchange_strong(own, 0);
    LogPrintf("ABN thread could not be started");
  }
}

}  // namespace

uint64_t ABNThreadsFinished() { return gThreadsFinished.load(); }

bool ABNVisualPresetClasses(ABNMode mode, int* delayClass, int* motionClass) {
  switch (mode) {
    case 0: *delayClass = 1, *motionClass = 1; return true;
    case 1:
    case 2:
    case 7: *delayClass = 0, *motionClass = 0; return true;
    case 3: *delayClass = 0, *motionClass = 1; return true;
    default: return false;
  }
}

void StartABNThread(ABNMode mode) { StartNegotiation(mode, ABNWorkerThread); }

void StartABNVbrThread(ABNMode mode) { StartNegotiation(mode, ABNVbrThread); }

int ABNVbrThread(ABNMode mode) {
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    if (gNegotiation.Busy()) {
      LogPrintf("------ ABN IS RUNNING ALREADY !-------------------------");
      return 0;
    }
  }
  const int32_t sending = EnableNetworkSend.load();
  const int result = ABNWorkerThread(mode);
  if (result != 0 && mode != -1) {
    char text[512];
    const double buffer = std::atof(ReadSettingString("ABN_VBR", text, "0"));
    int delayClass = 0;
    int motionClass = 0;
    if (ABNVisualPresetClasses(mode, &delayClass, &motionClass)) {
      ApplyVisualPreset(delayClass, motionClass, gNegotiation.Bitrate(), buffer);
    }
    ExecuteStartStreamAndRestart();
  } else {
    // Cancelled, refused or nothing measured: the settings stay, and so does the stream, which the
    // negotiation stopped (its transport closed) and which starts again as it was.
    EnableNetworkSend = sending;
    if (sending != 0) ScheduleStartStream();
  }
  return 0;
}

void ToggleABNTest() {
  if (ReadSettingInt("UseMPUDP", 0) == 0) StartABNThread(-1);
}
