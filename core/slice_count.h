// The number of slice encoders. The pipeline owns what a change means (stopping the encoding threads,
// freeing the frame slots, closing the codec instances) and installs it as the change handler; the core
// changes the count only through SetEnable2Slice.
#pragma once

#include <atomic>

// 0: one codec instance for the whole picture; otherwise the number of horizontal slices (2, 4 or 8).
extern std::atomic<int> Enable2Slice;

using SliceCountChangeFn = void (*)(int oldCount, int newCount);
// Installs the pipeline's handler; null removes it.
void SetSliceCountChangeHandler(SliceCountChangeFn fn);
SliceCountChangeFn GetSliceCountChangeHandler();  // null until installed

// When count differs from Enable2Slice: logs the change, runs the change handler, stores the count and
// writes the setting "Enable2Slice". An equal count does nothing; a count other than 0, 2, 4 or 8 is
// refused with a log line.
void SetEnable2Slice(int count);
