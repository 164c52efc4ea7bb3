/*
 * Defines the shared capture flags, each zero until something stores to it.
 */
#include "core/capture_state.h"

std::atomic<int> isHDTV{0};
std::atomic<int> isBlackMagicCapture{0};
std::atomic<int> gUsbCaptureDevice{0};
std::atomic<int32_t> gDownconvertedHD{0};
