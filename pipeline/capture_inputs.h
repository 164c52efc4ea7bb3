// What the capture side hands the pipeline besides the pictures and sound: the media subtype of the
// captured pictures, the ancillary-line settings, the board-conversion and sample-time switches, and
// the sample record the grabber callbacks receive. Capture sets these; the pipeline reads them.
// They are the capture device's state, not an encoder session's (pipeline/encoder_session.h), so they
// live outside it: the capture layer writes them when it opens a board or device or builds its graph,
// which is not when a session begins, and they hold over restarts (HWCanTransferVideo is set once, when
// the AJA board is first opened, and every later session captures through the board's conversion; the
// sample-time pair is cleared when the graph is made and when a video device opens).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "pipeline/pipeline_locks.h"
#include "platform/sync.h"

// A 16-byte media subtype identifier, stored as its canonical byte order (Data1..Data4 as written).
struct MediaSubtype {
  uint8_t bytes[16];
  bool operator==(const MediaSubtype& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
};

// The subtypes the conversion tells apart: a FOURCC in the first four bytes (little-endian) followed
// by the common tail 0000-0010-8000-00AA00389B71; the RGB subtypes have their own identifiers.
extern const MediaSubtype kSubtypeUYVY;
extern const MediaSubtype kSubtypeYUY2;
extern const MediaSubtype kSubtypeY211;   // 10-bit 4:2:2 lines in the v210 layout
extern const MediaSubtype kSubtypeYV12;
extern const MediaSubtype kSubtypeRGB24;
extern const MediaSubtype kSubtypeRGB32;
extern const MediaSubtype kSubtypeRawSport;  // {00000240-0000-0010-8000-00AA00389B71}

// gAVBufferLock and gSendLock: pipeline/pipeline_locks.h.

// The media subtype of the captured pictures (UYVY until capture says otherwise). Written by capture
// before it starts delivering; read by the conversion.
MediaSubtype GetCaptureColourFormat();
void SetCaptureColourFormat(const MediaSubtype& subtype);

extern std::atomic<int32_t> gCaptureVancLines;  // ancillary lines above the picture in each frame
extern std::atomic<int32_t> gCaptureVANC;       // the effective "CaptureVANC" switch
extern std::atomic<int32_t> HWCanTransferVideo; // the capture board converts pictures itself
extern std::atomic<int32_t> gUseSampleTimes;    // capture times come from the device's sample times
extern std::atomic<int32_t> gAudioSamplingRate; // "AudioSamplingRate" as the menus and capture keep it (the pipeline reads the record's)
// The grabber callbacks' sample-time handling (capture sets both to 0 when it opens a video device):
// with gSampleTimeMode 2 or more a picture's time is the system's millisecond clock / 1000 instead of
// the sample time.
extern std::atomic<int32_t> gSampleTimeMode;
extern std::atomic<int32_t> gSampleTimeState;
// gUsbCaptureDevice (core/capture_state.h): a USB device gets no DV line-count correction.

// One captured sample as the grabber callbacks receive it (not the media filters' MediaSample, the
// COM-style sample object of platform/media_filter.h: a program links both).
struct CapturedSample {
  const uint8_t* data = nullptr;
  int32_t actualLength = 0;
  const uint8_t* GetPointer() const { return data; }
  int32_t GetActualDataLength() const { return actualLength; }
};
