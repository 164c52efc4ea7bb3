#include "pipeline/pipeline_links.h"

#include <mutex>

#include "core/log.h"
#include "core/video_geometry.h"
#include "platform/sync.h"
#include "platform/ui_dialog.h"

namespace {

// The installed record under its lock. Nothing is called while the lock is held: a call copies its
// member out first.
struct InstalledPipelineLinks {
  platform::CriticalSection lock;
  PipelineLinks links GUARDED_BY(lock);
};
InstalledPipelineLinks gInstalledPipelineLinks;

template <typename Fn>
Fn InstalledLink(Fn PipelineLinks::*member) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledPipelineLinks.lock);
  return gInstalledPipelineLinks.links.*member;
}

}  // namespace

void SetPipelineLinks(const PipelineLinks& links) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledPipelineLinks.lock);
  gInstalledPipelineLinks.links = links;
}

PipelineLinks GetPipelineLinks() {
  std::lock_guard<platform::CriticalSection> lock(gInstalledPipelineLinks.lock);
  return gInstalledPipelineLinks.links;
}

void ChangePipelineLinks(void (*change)(PipelineLinks& links, const void* context), const void* context) {
  std::lock_guard<platform::CriticalSection> lock(gInstalledPipelineLinks.lock);
  change(gInstalledPipelineLinks.links, context);
}

#define QM_LINK0(Name, member)                            \
  void Name() {                                           \
    const auto fn = InstalledLink(&PipelineLinks::member); \
    if (fn != nullptr) fn();                              \
  }
QM_LINK0(StopPreview, stopPreview)
QM_LINK0(TearDownGraph, tearDownGraph)
QM_LINK0(SaveCaptureProfile, saveCaptureProfile)
QM_LINK0(UpdateCardAudioGain, updateAudioGainControl)
QM_LINK0(SetUpEncoderModel, setUpEncoderModel)
QM_LINK0(SetUpNetworkMenu, setUpNetworkMenu)
QM_LINK0(UpdateWindowTitle, updateWindowTitle)
QM_LINK0(ReleaseDirectDrawPreview, releaseDirectDrawPreview)
QM_LINK0(SetUpPresetsMenu, setUpPresetsMenu)
QM_LINK0(UpdatePresetCurrentName, updatePresetCurrentName)
QM_LINK0(RefreshMainMenus, refreshMainMenus)
#undef QM_LINK0

void ChooseDevices(int crossbarInput) {
  const auto fn = InstalledLink(&PipelineLinks::chooseDevices);
  if (fn != nullptr) fn(crossbarInput);
}
void SetCardVideoStandard(int standard) {
  const auto fn = InstalledLink(&PipelineLinks::ospreySetVideoStandard);
  if (fn != nullptr) fn(standard);
}
void EnableStopButton(int enable) {
  const auto fn = InstalledLink(&PipelineLinks::enableStopButton);
  if (fn != nullptr) fn(enable);
}
void StatusBarSetText(const char* text) {
  const auto fn = InstalledLink(&PipelineLinks::statusBarSetText);
  if (fn != nullptr) fn(text);
}
void ShowSystemError(const char* text) {
  const auto fn = InstalledLink(&PipelineLinks::showSystemError);
  if (fn != nullptr)
    fn(text);
  else
    LogPrintf("System error: %s", text);
}
void UpdateVideoResLocked() {
  const auto fn = InstalledLink(&PipelineLinks::updateVideoResLocked);
  if (fn != nullptr)
    fn();
  else
    UpdateVideoRes();
}

intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param) {
  const ModalDialogFn fn = InstalledLink(&PipelineLinks::modalDialog);
  return fn != nullptr ? fn(owner, templateId, proc, param) : DialogBoxParam(templateId, owner, proc, param);
}

int StatusBarGetHeight() {
  const StatusBarHeightFn fn = InstalledLink(&PipelineLinks::statusBarHeight);
  return fn != nullptr ? fn() : 0;
}

int GetCpuUsage() {
  const CpuUsageFn fn = InstalledLink(&PipelineLinks::cpuUsage);
  return fn != nullptr ? fn() : 0;
}

const char* AJA_CheckFormatChange() {
  const FormatNameFn fn = InstalledLink(&PipelineLinks::formatChange);
  return fn != nullptr ? fn() : "Unavailable";
}

std::atomic<HWND> gCommandWindow{nullptr};
