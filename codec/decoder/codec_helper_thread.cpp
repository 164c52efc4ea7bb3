/*
 * Runs one function at a time on a helper thread and passes its result back through a single
 * process-wide record. Starting and waiting take the same lock, so the record is rewritten only
 * after the previous thread has ended. The thread never takes that lock, so a caller can wait
 * while holding it.
 */
#include "codec/decoder/codec_helper_thread.h"

#include <atomic>
#include <mutex>

#include "platform/sync.h"

namespace {

// The process-wide helper record.
struct HelperRecord {
  CodecHelperFunction function = nullptr;
  int32_t argument = 0;
  std::atomic<int32_t> result{0};
  platform::Thread* thread = nullptr;
};

HelperRecord gHelper;
std::mutex gHelperLock;  // serialises starts and waits; never destroyed while the process runs

unsigned CodecHelperThread(void* record) {
  auto* r = static_cast<HelperRecord*>(record);
  // This release store pairs with the acquire load in WaitCodecHelperThread.
  r->result.store(r->function(r->argument), std::memory_order_release);
  return 0;
}

}  // namespace

int StartCodecHelperThread(CodecHelperFunction function, int32_t argument) {
  if (function == nullptr) return 0;
  std::lock_guard<std::mutex> lock(gHelperLock);
  if (gHelper.thread != nullptr) {
    platform::WaitForThread(gHelper.thread, platform::kInfinite);
    platform::CloseThread(gHelper.thread);
    gHelper.thread = nullptr;
  }
  gHelper.function = function;
  gHelper.argument = argument;
  gHelper.result.store(0, std::memory_order_relaxed);
  gHelper.thread = platform::StartThread(&CodecHelperThread, &gHelper, 0, "codec helper");
  return gHelper.thread != nullptr ? 1 : 0;
}

int32_t WaitCodecHelperThread() {
  std::lock_guard<std::mutex> lock(gHelperLock);
  if (gHelper.thread == nullptr) return 0;  // no helper was ever started: nothing to wait for
  // The handle stays in the record; the next start closes it.
  platform::WaitForThread(gHelper.thread, platform::kInfinite);
  return gHelper.result.load(std::memory_order_acquire);
}
