/*
 * Defines the media subtype identifiers, the two pipeline locks and the locked or field-by-field
 * access to a CaptureDescription.
 */
#include "pipeline/capture_inputs.h"

#include <mutex>

namespace {

// The four characters come first in memory order, then the fixed tail: UYVY starts 55 59 56 59.
constexpr MediaSubtype FourCc(char a, char b, char c, char d) {
  return MediaSubtype{{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                       static_cast<uint8_t>(d), 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                       0x9B, 0x71}};
}

}  // namespace

const MediaSubtype kSubtypeUYVY = FourCc('U', 'Y', 'V', 'Y');
const MediaSubtype kSubtypeYUY2 = FourCc('Y', 'U', 'Y', '2');
const MediaSubtype kSubtypeY211 = FourCc('Y', '2', '1', '1');
const MediaSubtype kSubtypeYV12 = FourCc('Y', 'V', '1', '2');
// {e436eb7d-524f-11ce-9f53-0020af0ba770} and {e436eb7e-...}, stored as their canonical bytes.
const MediaSubtype kSubtypeRGB24 = {{0x7D, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11, 0x9F, 0x53, 0x00, 0x20, 0xAF,
                                     0x0B, 0xA7, 0x70}};
// Differs from kSubtypeRGB24 only in its first byte, 7E instead of 7D.
const MediaSubtype kSubtypeRGB32 = {{0x7E, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11, 0x9F, 0x53, 0x00, 0x20, 0xAF,
                                     0x0B, 0xA7, 0x70}};
const MediaSubtype kSubtypeRawSport = {{0x40, 0x02, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                                        0x38, 0x9B, 0x71}};

platform::CriticalSection gAVBufferLock;
platform::CriticalSection gSendLock;

// ColourFormat releases the other record's lock before SetColourFormat takes this one's, so the
// two are never held together. The fields are copied one at a time, not as a single snapshot.
void CaptureDescription::CopyFrom(const CaptureDescription& other) {
  SetColourFormat(other.ColourFormat());
  vancLines = other.vancLines.load();
  boardConverts = other.boardConverts.load();
  sampleTimes = other.sampleTimes.load();
  sampleTimeMode = other.sampleTimeMode.load();
  sampleTimeState = other.sampleTimeState.load();
}

// Returns a copy made under the lock, so a reader never sees half of a 16-byte change.
MediaSubtype CaptureDescription::ColourFormat() const {
  std::lock_guard<platform::CriticalSection> lock(formatLock_);
  return colourFormat_;
}

void CaptureDescription::SetColourFormat(const MediaSubtype& subtype) {
  std::lock_guard<platform::CriticalSection> lock(formatLock_);
  colourFormat_ = subtype;
}
