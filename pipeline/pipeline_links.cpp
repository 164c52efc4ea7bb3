#include "pipeline/pipeline_links.h"

#include "pipeline/restart_links.h"

#include <atomic>

#include "pipeline/synthetic_capture.h"
#include "platform/ui_dialog.h"

namespace {

// The installed links, one record; a null member: the default answers.
struct InstalledLinks {
  std::atomic<CaptureControlFn> start{nullptr};
  std::atomic<CaptureControlFn> stop{nullptr};
  std::atomic<ModalDialogFn> modalDialog{nullptr};
  std::atomic<StatusBarHeightFn> statusBarHeight{nullptr};
};
InstalledLinks gInstalled;

}  // namespace

void SetCaptureControl(CaptureControlFn start, CaptureControlFn stop) {
  gInstalled.start = start;
  gInstalled.stop = stop;
}
void StartCapture() {
  const CaptureControlFn fn = gInstalled.start.load();
  (fn != nullptr ? fn : SyntheticCaptureStart)();
}
void StopCapture() {
  const CaptureControlFn fn = gInstalled.stop.load();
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

void SetModalDialogRunner(ModalDialogFn fn) { gInstalled.modalDialog = fn; }
intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param) {
  const ModalDialogFn fn = gInstalled.modalDialog.load();
  return fn != nullptr ? fn(owner, templateId, proc, param) : DialogBoxParam(templateId, owner, proc, param);
}

void SetStatusBarHeightSource(StatusBarHeightFn fn) { gInstalled.statusBarHeight = fn; }
int StatusBarGetHeight() {
  const StatusBarHeightFn fn = gInstalled.statusBarHeight.load();
  return fn != nullptr ? fn() : 0;
}

PipelineLinks GetPipelineLinks() {
  PipelineLinks links;
  links.cpuUsage = InstalledCpuUsageSource();
  links.formatChange = InstalledFormatChangeSource();
  links.captureStart = gInstalled.start.load();
  links.captureStop = gInstalled.stop.load();
  links.modalDialog = gInstalled.modalDialog.load();
  links.statusBarHeight = gInstalled.statusBarHeight.load();
  return links;
}
