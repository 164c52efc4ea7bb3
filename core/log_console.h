// The log console: a thread that prints the queued log texts to standard output while the front panel
// runs. The front panel starts it at its start-up and stops it at its stop; the queue lock and the
// wake-up event are created once per process and never destroyed, so logging threads may take them at
// any moment, before, during and after a start or stop.
#pragma once

#include <atomic>
#include <cstdio>

#include "platform/sync.h"

// Non-zero while the console thread runs.
extern std::atomic<int> gLogConsoleRunning;
// Wakes the console thread (auto reset); created by the first StartLogConsole and never closed.
extern std::atomic<platform::Event*> gLogEvent;

// The log part of the front panel's start-up: creates gLogEvent when it does not exist yet, sets
// gLogConsoleRunning and starts LogConsoleThread. Returns 1 (also when the console already runs), or 0
// when the thread cannot start.
int StartLogConsole();
// The log part of the front panel's stop: when the console runs, clears gLogConsoleRunning, wakes the
// thread and waits for it to end; the thread prints what was queued before it ends. The queue lock
// stays.
void StopLogConsole();
// The console thread's routine (argument not read; returns 0).
unsigned LogConsoleThread(void* arg);

// Queues a text for the console under the queue lock and wakes the console thread; with writeFile the
// text is also written as a log file line while the lock is held.
void QueueLogConsoleText(const char* text, bool writeFile);

// A second reader of the console texts that must see every one of them, also those the console loses
// when its queue overflows (a test reading a burst, a remote log view): called under the queue lock,
// in queue order, with every text queued for the console and the context given. It must return
// quickly and must not log. Null removes it; once SetLogConsoleTap returns, the receiver it replaced
// is not called any more.
using LogConsoleTap = void (*)(const char* text, void* context);
void SetLogConsoleTap(LogConsoleTap tap, void* context);

// Waits up to timeoutMs for the console to print every text queued so far; false when it did not (or
// the console does not run). For callers that must not outrun the console's 1024-byte queue.
bool WaitForLogConsoleIdle(uint32_t timeoutMs);

// Where the console prints: standard output unless a test gives another file (null restores it).
void SetLogConsoleOutput(FILE* out);
FILE* LogConsoleOutput();
