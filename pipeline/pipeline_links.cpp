/*
 * Keeps the one installed record of upward calls and gives the pipeline plain functions over it.
 * Each wrapper fetches its own member from the record, tests it for null and then either calls it
 * or falls back to its default. The setters and the wrappers share the same holder, so a change of
 * links takes effect at the next call without any restart of the callers.
 */
#include "pipeline/pipeline_links.h"

#include "core/log.h"
#include "core/video_geometry.h"
#include "platform/ui_dialog.h"

namespace {

InstalledLinks<PipelineLinks> gInstalledPipelineLinks;

}  // namespace

void SetPipelineLinks(const PipelineLinks& links) { gInstalledPipelineLinks.Set(links); }
// Returns a copy: changing it has no effect until it is passed back through SetPipelineLinks.
PipelineLinks GetPipelineLinks() { return gInstalledPipelineLinks.Get(); }
InstalledLinks<PipelineLinks>& InstalledPipelineLinks() { return gInstalledPipelineLinks; }

// The pointer is fetched once into fn, so the null test and the call see the same value even if
// another thread replaces the member in between. A null member makes the wrapper a no-op.
#define QM_LINK0(Name, member)                                          \
  void Name() {                                                         \
    const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::member); \
    if (fn != nullptr) fn();                                            \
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
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::chooseDevices);
  if (fn != nullptr) fn(crossbarInput);
}
void SetCardVideoStandard(int standard) {
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::ospreySetVideoStandard);
  if (fn != nullptr) fn(standard);
}
void EnableStopButton(int enable) {
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::enableStopButton);
  if (fn != nullptr) fn(enable);
}
void StatusBarSetText(const char* text) {
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::statusBarSetText);
  if (fn != nullptr) fn(text);
}
void ShowSystemError(const char* text) {
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::showSystemError);
  // Without a link the text still reaches the log, so an error is not lost before a shell is wired
  // in.
  if (fn != nullptr)
    fn(text);
  else
    LogPrintf("System error: %s", text);
}
void UpdateVideoResLocked() {
  const auto fn = gInstalledPipelineLinks.Get(&PipelineLinks::updateVideoResLocked);
  if (fn != nullptr)
    fn();
  else
    UpdateVideoRes();
}

intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param) {
  const ModalDialogFn fn = gInstalledPipelineLinks.Get(&PipelineLinks::modalDialog);
  // The two runners take their first arguments in opposite order: the link has the owner first,
  // DialogBoxParam the template.
  return fn != nullptr ? fn(owner, templateId, proc, param) : DialogBoxParam(templateId, owner, proc, param);
}

int StatusBarGetHeight() {
  const StatusBarHeightFn fn = gInstalledPipelineLinks.Get(&PipelineLinks::statusBarHeight);
  return fn != nullptr ? fn() : 0;
}

int GetCpuUsage() {
  const CpuUsageFn fn = gInstalledPipelineLinks.Get(&PipelineLinks::cpuUsage);
  return fn != nullptr ? fn() : 0;
}

const char* AJA_CheckFormatChange() {
  const FormatNameFn fn = gInstalledPipelineLinks.Get(&PipelineLinks::formatChange);
  // The default is a string literal, so the returned pointer stays valid for the whole run.
  return fn != nullptr ? fn() : "Unavailable";
}

void MarkCapturedPreviewPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                                int32_t colourSpace) {
  const PreviewCaptureMarkFn fn = gInstalledPipelineLinks.Get(&PipelineLinks::previewCaptureMarker);
  if (fn != nullptr) fn(y, u, v, width, height, colourSpace);
}

std::atomic<HWND> gCommandWindow{nullptr};
