#include "pipeline/pipeline_links.h"

#include "pipeline/restart_links.h"

#include <atomic>

#include "pipeline/synthetic_capture.h"
#include "platform/ui_dialog.h"

namespace {

// Null: the default answers.
std::atomic<CaptureControlFn> gStart{nullptr};
std::atomic<CaptureControlFn> gStop{nullptr};
std::atomic<ModalDialogFn> gModalDialog{nullptr};
std::atomic<StatusBarHeightFn> gStatusBarHeight{nullptr};

}  // namespace

void SetCaptureControl(CaptureControlFn start, CaptureControlFn stop) {
  gStart = start;
  gStop = stop;
}
void StartCapture() {
  const CaptureControlFn fn = gStart.load();
  (fn != nullptr ? fn : SyntheticCaptureStart)();
}
void StopCapture() {
  const CaptureControlFn fn = gStop.load();
  (fn != nullptr ? fn : SyntheticCaptureStop)();
}

// The menus are refreshed through the restart's links (pipeline/restart_links.h), the one place
// their owner installs them.
void SetRefreshMainMenus(RefreshMenusFn fn) {
  RestartLinks links = GetRestartLinks();
  links.refreshMainMenus = fn;
  SetRestartLinks(links);
}

std::atomic<HWND> gCommandWindow{nullptr};

void SetModalDialogRunner(ModalDialogFn fn) { gModalDialog = fn; }
intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param) {
  const ModalDialogFn fn = gModalDialog.load();
  return fn != nullptr ? fn(owner, templateId, proc, param) : DialogBoxParam(templateId, owner, proc, param);
}

void SetStatusBarHeightSource(StatusBarHeightFn fn) { gStatusBarHeight = fn; }
int StatusBarGetHeight() {
  const StatusBarHeightFn fn = gStatusBarHeight.load();
  return fn != nullptr ? fn() : 0;
}

PipelineLinks GetPipelineLinks() {
  PipelineLinks links;
  links.cpuUsage = InstalledCpuUsageSource();
  links.formatChange = InstalledFormatChangeSource();
  links.captureStart = gStart.load();
  links.captureStop = gStop.load();
  links.modalDialog = gModalDialog.load();
  links.statusBarHeight = gStatusBarHeight.load();
  return links;
}
