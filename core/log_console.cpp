#include "core/log_console.h"

#include <mutex>

#include "core/log_file.h"
#include "core/log_queue.h"

std::atomic<int> gLogConsoleRunning{0};
std::atomic<platform::Event*> gLogEvent{nullptr};

namespace {

constexpr uint32_t kConsoleWaitMs = 500;

std::atomic<FILE*> gLogConsoleOut{nullptr};
// Texts queued so far, and of those the ones the console has printed (or lost to an overflow): equal
// when the console has nothing left to print.
std::atomic<uint64_t> gTextsQueued{0}, gTextsPrinted{0};
platform::Thread* gLogConsoleThread = nullptr;  // under ControlLock
LogConsoleTap gTap = nullptr;  // under QueueLock, with its context
void* gTapContext = nullptr;

// gLogQueueLock and the queue it guards: created on first use, never destroyed.
platform::CriticalSection& QueueLock() {
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

LogQueue& Queue() {
  static auto* queue = new LogQueue;
  return *queue;
}

// Serialises the console's start and stop.
std::mutex& ControlLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

void SetLogConsoleOutput(FILE* out) { gLogConsoleOut.store(out); }

FILE* LogConsoleOutput() {
  FILE* out = gLogConsoleOut.load();
  return out ? out : stdout;
}

void SetLogConsoleTap(LogConsoleTap tap, void* context) {
  std::lock_guard<platform::CriticalSection> guard(QueueLock());
  gTap = tap;
  gTapContext = context;
}

void QueueLogConsoleText(const char* text, bool writeFile) {
  std::lock_guard<platform::CriticalSection> guard(QueueLock());
  Queue().Append(text);
  gTextsQueued.fetch_add(1);
  if (gTap) gTap(text, gTapContext);
  platform::SetEvent(gLogEvent.load());
  if (writeFile) LogToFile(text);
}

namespace {

// Prints what waits in the queue (the console thread's own buffer, out).
void PrintQueued(char* out, size_t room) {
  size_t n;
  uint64_t taken;
  {
    std::lock_guard<platform::CriticalSection> guard(QueueLock());
    n = Queue().TakeAll(out, room);
    taken = gTextsQueued.load();
  }
  if (n > 0) {
    FILE* f = LogConsoleOutput();
    fwrite(out, 1, n, f);  // plain text: a "%" in a log text is printed as it is
    fflush(f);
  }
  gTextsPrinted.store(taken);
}

}  // namespace

unsigned LogConsoleThread(void*) {
  platform::Event* wake = gLogEvent.load();
  char out[LogQueue::kSize];
  while (gLogConsoleRunning.load()) {
    if (platform::WaitForEvent(wake, kConsoleWaitMs) != platform::kWaitObject0) continue;
    PrintQueued(out, sizeof out);
  }
  // What was queued before the stop is printed before the thread ends: the program's last log lines
  // come just before its close stops the console.
  PrintQueued(out, sizeof out);
  return 0;
}

bool WaitForLogConsoleIdle(uint32_t timeoutMs) {
  for (uint32_t waited = 0;; waited++) {
    if (gTextsPrinted.load() == gTextsQueued.load()) return true;
    if (waited >= timeoutMs || !gLogConsoleRunning.load()) return false;
    platform::SleepMs(1);
  }
}

int StartLogConsole() {
  std::lock_guard<std::mutex> control(ControlLock());
  if (!gLogEvent.load()) gLogEvent.store(platform::CreateEvent(false, false));
  QueueLock();  // make sure the lock exists before any thread sees the console running
  if (gLogConsoleRunning.load()) return 1;
  gLogConsoleRunning.store(1);
  gLogConsoleThread = platform::StartThread(LogConsoleThread, nullptr, 0, "qm-logconsole");
  if (!gLogConsoleThread) {
    gLogConsoleRunning.store(0);
    return 0;
  }
  return 1;
}

void StopLogConsole() {
  std::lock_guard<std::mutex> control(ControlLock());
  if (!gLogConsoleRunning.load()) return;
  gLogConsoleRunning.store(0);
  platform::SetEvent(gLogEvent.load());
  platform::WaitForThread(gLogConsoleThread, platform::kInfinite);
  platform::CloseThread(gLogConsoleThread);
  gLogConsoleThread = nullptr;
}
