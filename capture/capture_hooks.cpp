/*
 * Keeps one copy of the hook table, whose entries are null until set.
 */
#include "capture/capture_hooks.h"

namespace {
CaptureHooks gHooks;
}

void SetCaptureHooks(const CaptureHooks& hooks) { gHooks = hooks; }
const CaptureHooks& GetCaptureHooks() { return gHooks; }
