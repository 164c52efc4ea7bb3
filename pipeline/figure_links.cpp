/*
 * Keeps two replaceable callbacks in atomics; each query calls the installed one or, while it is
 * null, answers with a fixed default.
 */
#include "pipeline/figure_links.h"

#include <atomic>

namespace {

// The installed sources, one record; a null member: the default answers.
struct InstalledFigureLinks {
  std::atomic<CpuUsageFn> cpuUsage{nullptr};
  std::atomic<FormatNameFn> formatName{nullptr};
};
InstalledFigureLinks gInstalled;

}  // namespace

void SetCpuUsageSource(CpuUsageFn fn) { gInstalled.cpuUsage = fn; }
int GetCpuUsage() {
  // Loaded once, so the pointer tested is the one called even if another thread installs null in
  // between.
  const CpuUsageFn fn = gInstalled.cpuUsage.load();
  return fn != nullptr ? fn() : 0;
}
CpuUsageFn InstalledCpuUsageSource() { return gInstalled.cpuUsage.load(); }

void SetFormatChangeSource(FormatNameFn fn) { gInstalled.formatName = fn; }
const char* AJA_CheckFormatChange() {
  const FormatNameFn fn = gInstalled.formatName.load();
  // The source's pointer is passed on uncopied, so its text must outlive the call.
  return fn != nullptr ? fn() : "Unavailable";
}
FormatNameFn InstalledFormatChangeSource() { return gInstalled.formatName.load(); }
