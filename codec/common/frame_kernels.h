// Plain versions of the kernel table's frame-level slots that do nothing, or nothing but store a
// constant: the frame hook, the unused empty slot and the constant intra mode.
#pragma once

#include <cstdint>

void FrameHookPlain();
void UnusedEmptySlotPlain();
// Stores the fixed intra mode (0) at out and returns out.
int32_t* IntraModeConstantPlain(int32_t* out);
