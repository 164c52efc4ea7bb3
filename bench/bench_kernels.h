// Shared pieces of the kernel-variant benchmarks: the plane stride, which variant levels this processor
// runs, and the loop for a kernel that writes its output.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// A variant exists only in x86-64 builds; elsewhere its benchmark is skipped.
#if defined(__x86_64__)
#define VARIANT(fn) fn
#else
#define VARIANT(fn) nullptr
#endif

// Reference planes are 720 bytes wide: rows start unaligned for most block positions.
inline constexpr int32_t kStride = 720;

// Whether this processor runs the level (0 plain, 1 MMX, 2 MMX-ext/SSE, 3 SSE, 4 SSE2, 5 SSE3, 6 AVX2).
inline bool HostRuns(int level) {
#if defined(__x86_64__)
  if (level == 6) return __builtin_cpu_supports("avx2") != 0;
  return level < 5 || __builtin_cpu_supports("sse3");
#else
  return level == 0;
#endif
}

// Whether the variant can run here; a missing one skips its benchmark.
template <typename Fn>
bool Usable(benchmark::State& state, Fn fn, int level) {
  if (fn != nullptr && HostRuns(level)) return true;
  state.SkipWithError("this processor lacks the level");
  return false;
}

// Runs call(fn) once per iteration for a kernel that writes memory (kept from being optimised away).
template <typename Proc, typename Call>
void RunWriting(benchmark::State& state, Proc fn, int level, Call call) {
  if (!Usable(state, fn, level)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    call(fn);
    benchmark::ClobberMemory();
  }
}
