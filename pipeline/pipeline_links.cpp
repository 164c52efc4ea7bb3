#include "pipeline/pipeline_links.h"

#include <atomic>

#include "pipeline/synthetic_capture.h"

namespace {

int DefaultCpuUsage() { return 0; }
void DefaultRefreshMenus() {}
const char* DefaultFormatName() { return "Unavailable"; }

std::atomic<CpuUsageFn> gCpuUsage{DefaultCpuUsage};
std::atomic<FormatNameFn> gFormatName{DefaultFormatName};
std::atomic<CaptureControlFn> gStart{SyntheticCaptureStart};
std::atomic<CaptureControlFn> gStop{SyntheticCaptureStop};
std::atomic<RefreshMenusFn> gRefreshMenus{DefaultRefreshMenus};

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

void SetRefreshMainMenus(RefreshMenusFn fn) { gRefreshMenus = fn != nullptr ? fn : DefaultRefreshMenus; }
void RefreshMainMenus() { gRefreshMenus.load()(); }

std::atomic<int32_t> gLivePreviewRepaint{0};
std::atomic<int32_t> gRestartSuspended{0};
