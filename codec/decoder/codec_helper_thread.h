// Room for one helper thread of the codec: it runs a single function with one argument and keeps its
// result. The decoder's entry waits for it once before its first frame; nothing starts it today, so
// that wait returns 0 at once.
#pragma once

#include <cstdint>

using CodecHelperFunction = int32_t (*)(int32_t argument);

// Stores the function and argument, sets the result to 0 and starts the helper thread. A helper that is
// still running from an earlier start is waited for first. Returns 1, or 0 when no thread could start.
int StartCodecHelperThread(CodecHelperFunction function, int32_t argument);

// Waits without time limit for the helper thread to end and returns its result; 0 at once when no
// helper thread was ever started.
int32_t WaitCodecHelperThread();
