/*
 * Wraps a media sample in a CapturedSample on the stack and passes it to the matching pipeline
 * entry, whose result goes back to the caller.
 */
#include "capture/grab_handlers.h"

#include "pipeline/captions.h"
#include "pipeline/capture_entry.h"

namespace {

CapturedSample Record(IMediaSample* sample) {
  CapturedSample record;
  if (sample == nullptr) return record;
  uint8_t* data = nullptr;
  // The data is borrowed from the sample, not copied.
  if (SUCCEEDED(sample->GetPointer(&data))) record.data = data;
  record.actualLength = static_cast<int32_t>(sample->GetActualDataLength());
  return record;
}

}  // namespace

int VideoGrabHandler(double sampleTime, IMediaSample* sample) {
  const CapturedSample record = Record(sample);
  // A missing sample is passed on as null, not as an empty record.
  return VideoSampleCallback(sampleTime, sample != nullptr ? &record : nullptr);
}

int AudioGrabHandler(double sampleTime, IMediaSample* sample) {
  const CapturedSample record = Record(sample);
  return AudioSampleCallback(sampleTime, sample != nullptr ? &record : nullptr);
}

int CaptionGrabHandler(double sampleTime, IMediaSample* sample) {
  const CapturedSample record = Record(sample);
  return CCSampleCallback(sampleTime, sample != nullptr ? &record : nullptr);
}
