// Flags about the capture hardware that the capture code sets while it builds its graph or follows the
// input format, and that the core's geometry and settings read.
#pragma once

#include <atomic>

extern std::atomic<int> isHDTV;               // the input is high definition
extern std::atomic<int> isBlackMagicCapture;  // the capture device is a Blackmagic card
extern std::atomic<int> gUsbCaptureDevice;    // the video capture device's path contains "\usb"
