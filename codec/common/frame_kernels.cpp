/*
 * Two empty functions, plus one storing 0 unless its pointer is null.
 */
#include "codec/common/frame_kernels.h"

void FrameHookPlain() {}

void UnusedEmptySlotPlain() {}

int32_t* IntraModeConstantPlain(int32_t* out) {
  if (out != nullptr) *out = 0;
  return out;
}
