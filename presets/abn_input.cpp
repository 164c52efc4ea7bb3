/*
 * Both functions poll the capture board through AJA_CheckFormatChange while a scoped guard holds
 * gRestartLock, which is released before the caller uses the result.
 */
#include "presets/abn_input.h"

#include <mutex>

#include "core/video_geometry.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/sync.h"

void ABNUpdateVideoResLocked() {
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  AJA_CheckFormatChange();
  UpdateVideoRes();
}

const char* GetInputSignalLocked() {
  std::lock_guard<platform::CriticalSection> lock(gRestartLock);
  return AJA_CheckFormatChange();
}
