#include "pipeline/figure_links.h"

#include <atomic>

namespace {

// Null: the default answers.
std::atomic<CpuUsageFn> gCpuUsage{nullptr};
std::atomic<FormatNameFn> gFormatName{nullptr};

}  // namespace

void SetCpuUsageSource(CpuUsageFn fn) { gCpuUsage = fn; }
int GetCpuUsage() {
  const CpuUsageFn fn = gCpuUsage.load();
  return fn != nullptr ? fn() : 0;
}
CpuUsageFn InstalledCpuUsageSource() { return gCpuUsage.load(); }

void SetFormatChangeSource(FormatNameFn fn) { gFormatName = fn; }
const char* AJA_CheckFormatChange() {
  const FormatNameFn fn = gFormatName.load();
  return fn != nullptr ? fn() : "Unavailable";
}
FormatNameFn InstalledFormatChangeSource() { return gFormatName.load(); }
