// What the capture side hands the pipeline besides the pictures and sound: the description of what
// the opened device delivers (the media subtype of its pictures, the ancillary lines above each
// picture, whether the board converts the pictures itself, its sample-time handling) and the sample
// record the grabber callbacks receive.
// The description is part of the running encoder session (EncoderSession::capture,
// pipeline/encoder_session.h): the session's threads read it from their session; the capture layer
// writes it through WithCaptureDescription / SetCaptureColourFormat (encoder_session.h) into the running
// session, or, while none runs, into the one the next session starts from. A new session starts with
// the description the one before it ended with: the capture device stays open over a restart (an AJA
// board is opened once and every later session captures through its conversion; a graph's subtype and
// ancillary lines hold until the device is opened or set up again), so what it said of itself holds
// until it says otherwise.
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

// What the opened capture device delivers, one record of the encoder session. The fields are atomic:
// the capture layer writes them while the session's threads run (under the session owner's lock, see
// WithCaptureDescription), the threads read them without a lock. The subtype, 16 bytes, has a lock of
// its own.
struct CaptureDescription {
  CaptureDescription() = default;
  CaptureDescription(const CaptureDescription&) = delete;
  CaptureDescription& operator=(const CaptureDescription&) = delete;
  // Takes over every field of `other` (a new session starts from the description the last one ended
  // with).
  void CopyFrom(const CaptureDescription& other);

  // The media subtype of the captured pictures (UYVY until capture says otherwise). Written by capture
  // before it starts delivering; read by the conversion.
  MediaSubtype ColourFormat() const;
  void SetColourFormat(const MediaSubtype& subtype);

  std::atomic<int32_t> vancLines{0};       // ancillary lines above the picture in each frame
  std::atomic<int32_t> boardConverts{0};   // the capture board converts pictures itself
  std::atomic<int32_t> sampleTimes{0};     // capture times come from the device's sample times
  // The grabber callbacks' sample-time handling (capture sets both to 0 when it opens a video device
  // or makes its graph): with sampleTimeMode 2 or more a picture's time is the system's millisecond
  // clock / 1000 instead of the sample time.
  std::atomic<int32_t> sampleTimeMode{0};
  std::atomic<int32_t> sampleTimeState{0};

 private:
  mutable platform::CriticalSection formatLock_;
  MediaSubtype colourFormat_ GUARDED_BY(formatLock_) = kSubtypeUYVY;
};
// gUsbCaptureDevice (core/capture_state.h): a USB device gets no DV line-count correction.
// The "CaptureVANC" switch and the "AudioSamplingRate" the menus and capture keep are settings
// (core/shell_state.h); the session codes with the record's (EncoderConfig::vancCapture and
// AudioSamplingRate).

// One captured sample as the grabber callbacks receive it (not the media filters' MediaSample, the
// COM-style sample object of platform/media_filter.h: a program links both).
struct CapturedSample {
  const uint8_t* data = nullptr;
  int32_t actualLength = 0;
  const uint8_t* GetPointer() const { return data; }
  int32_t GetActualDataLength() const { return actualLength; }
};
