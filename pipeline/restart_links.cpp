/*
 * Forwards the restart's calls to functions installed at run time, so the pipeline reaches the
 * window, menus and capture graph without depending on them. One locked record holds the pointers;
 * a forwarder copies it, then calls its member or, when that is null, falls back to its default.
 * Installing replaces the whole record, so changing one link means taking GetRestartLinks, editing
 * that copy and passing it back.
 */
#include "pipeline/restart_links.h"

#include <mutex>

#include "core/encoder_config.h"
#include "core/log.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "platform/sync.h"

namespace {

// The installed links under their lock, one record.
struct InstalledRestartLinks {
  platform::CriticalSection lock;
  RestartLinks links GUARDED_BY(lock);
};
InstalledRestartLinks gInstalled;

// Returns a copy so that the lock is released before the link runs: a slow link holds up no other
// caller.
RestartLinks Links() {
  std::lock_guard<platform::CriticalSection> lock(gInstalled.lock);
  return gInstalled.links;
}

}  // namespace

void SetRestartLinks(const RestartLinks& links) {
  std::lock_guard<platform::CriticalSection> lock(gInstalled.lock);
  gInstalled.links = links;
}
RestartLinks GetRestartLinks() { return Links(); }

// The pointer is fetched once into fn, so the test and the call use the same value even if the
// links are replaced in between. A call under way may therefore still enter the old function after
// SetRestartLinks has returned.
#define QM_LINK0(Name, member) \
  void Name() {                \
    auto fn = Links().member;  \
    if (fn != nullptr) fn();   \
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

// The pipeline's own audio coders, set up from the settings snapshot the restart has just published,
// unless an owner installs another set-up (tests do).
void SetUpAudioCoder() {
  auto fn = Links().setUpAudioCoder;
  if (fn != nullptr) {
    fn();
  } else {
    SetUpAudioCoders(*CurrentEncoderConfig());
  }
}

void ChooseDevices(int crossbarInput) {
  auto fn = Links().chooseDevices;
  if (fn != nullptr) fn(crossbarInput);
}
void SetCardVideoStandard(int standard) {
  auto fn = Links().ospreySetVideoStandard;
  if (fn != nullptr) fn(standard);
}
void EnableStopButton(int enable) {
  auto fn = Links().enableStopButton;
  if (fn != nullptr) fn(enable);
}
void StatusBarSetText(const char* text) {
  auto fn = Links().statusBarSetText;
  if (fn != nullptr) fn(text);
}
void ShowSystemError(const char* text) {
  auto fn = Links().showSystemError;
  if (fn != nullptr)
    fn(text);
  else
    LogPrintf("System error: %s", text);
}
void UpdateVideoResLocked() {
  auto fn = Links().updateVideoResLocked;
  if (fn != nullptr)
    fn();
  else
    UpdateVideoRes();
}
