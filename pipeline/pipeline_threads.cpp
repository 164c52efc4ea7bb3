/*
 * Thin layer over the platform's threads that fixes the stack size and makes failed pinning
 * harmless.
 */
#include "pipeline/pipeline_threads.h"

#include "core/log.h"

platform::Thread* StartPipelineThread(platform::ThreadRoutine routine, void* arg, const char* name) {
  return platform::StartThread(routine, arg, kEncodingThreadStack, name);
}

void SetPipelineThreadPriority(int priority) { platform::SetCurrentThreadPriority(priority); }

void PinPipelineThread(int index, const char* name) {
  const int cpu = platform::NthAllowedProcessor(index);
  // A negative cpu skips the pinning call and goes straight to the log line.
  if (cpu < 0 || !platform::SetCurrentThreadProcessor(cpu))
    LogPrintf("%s %d: cannot pin to processor %d", name, index, cpu);
}
