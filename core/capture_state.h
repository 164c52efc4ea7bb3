// Flags about the capture hardware that the capture code sets while it builds its graph or follows the
// input format, and that the core's geometry and settings read.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> isHDTV;               // the input is high definition
extern std::atomic<int> isBlackMagicCapture;  // the capture device is a Blackmagic card
extern std::atomic<int> gUsbCaptureDevice;    // the video capture device's path contains "\usb"
// The capture card converts an HD input down to SD (the AJA board's detection and the latency search's
// choice from "SDOnly" set it, through AJA_NoteDownconversion, capture/aja_board.h, which publishes it
// in the record when it changes). The restart takes it into its record too
// (EncoderConfig::downconvertedHD); the stream description reads it there.
extern std::atomic<int32_t> gDownconvertedHD;
