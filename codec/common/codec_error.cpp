/*
 * Sends each codec failure text to the program log, to standard error and then to a replaceable
 * hook held atomically.
 */
#include "codec/common/codec_error.h"

#include <atomic>
#include <cstdio>

#include "core/log.h"

namespace {
std::atomic<CodecErrorHook> gErrorHook{nullptr};
}  // namespace

void SetCodecErrorHook(CodecErrorHook hook) { gErrorHook.store(hook, std::memory_order_release); }
CodecErrorHook GetCodecErrorHook() { return gErrorHook.load(std::memory_order_acquire); }

void CodecReportError(const char* text) {
  LogPrintf("%s: %s", kCodecErrorTitle, text);
  std::fprintf(stderr, "%s: %s\n", kCodecErrorTitle, text);
  // The hook is loaded once, so a concurrent removal cannot null it between test and call.
  if (CodecErrorHook hook = gErrorHook.load(std::memory_order_acquire)) hook(kCodecErrorTitle, text);
}
