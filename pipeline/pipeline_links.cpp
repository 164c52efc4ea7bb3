#include "pipeline/pipeline_links.h"

#include "pipeline/restart_links.h"

#include <atomic>

#include "pipeline/synthetic_capture.h"
#include "platform/ui_dialog.h"

namespace {

int DefaultCpuUsage() { return 0; }
const char* DefaultFormatName() { return "Unavailable"; }

std::atomic<CpuUsageFn> gCpuUsage{DefaultCpuUsage};
std::atomic<FormatNameFn> gFormatName{DefaultFormatName};
std::atomic<CaptureControlFn> gStart{SyntheticCaptureStart};
std::atomic<CaptureControlFn> gStop{SyntheticCaptureStop};

}  // namespace

void SetCpuUsageSource(CpuUsageFn fn) { gCpuUsage = fn != nullptr ? fn : DefaultCpuUsage; }
int GetCpuUsage() { return gCpuUsage.load()(); }

void SetFormatChangeSource(FormatNameFn fn) { gFormatName = fn != nullptr ? fn : DefaultFormatName; }
const char* AJA_CheckFormatChange() { return gFormatName.load()(); }

void SetCaptureControl(CaptureControlFn start, CaptureControlFn stop) {
  gStart = start != nullptr ? start : SyntheticCaptureStart;
  gStop = stop != nullptr ? stop : SyntheticCaptureStop;
}
void StartCapture() { gStart.load()(); }
void StopCapture() { gStop.load()(); }

// The menus are refreshed through the restart's links (pipeline/restart_links.h), the one place
// their owner installs them.
void SetRefreshMainMenus(RefreshMenusFn fn) {
  RestartLinks links = GetRestartLinks();
  links.refreshMainMenus = fn;
  SetRestartLinks(links);
}

namespace {
intptr_t DefaultModalDialog(int templateId, HWND owner, DLGPROC proc) {
  return DialogBoxParam(templateId, owner, proc, 0);
}
int DefaultStatusBarHeight() { return 0; }
std::atomic<ModalDialogFn> gModalDialog{DefaultModalDialog};
std::atomic<StatusBarHeightFn> gStatusBarHeight{DefaultStatusBarHeight};
}  // namespace

std::atomic<HWND> gCommandWindow{nullptr};

void SetModalDialogRunner(ModalDialogFn fn) { gModalDialog = fn != nullptr ? fn : DefaultModalDialog; }
intptr_t ShowModalDialog(int templateId, HWND owner, DLGPROC proc) { return gModalDialog.load()(templateId, owner, proc); }

void SetStatusBarHeightSource(StatusBarHeightFn fn) { gStatusBarHeight = fn != nullptr ? fn : DefaultStatusBarHeight; }
int StatusBarGetHeight() { return gStatusBarHeight.load()(); }
