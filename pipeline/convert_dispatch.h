// Conversion of a captured picture into the codec's planar input: the entry of the kernel table is
// chosen by the capture's media subtype, the chroma layout and whether the capture width equals the
// coded width. Every call of a conversion entry of the pipeline is in convert_dispatch.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <vector>

#include "codec/common/codec_context.h"
#include "core/rate_limiter.h"
#include "picture/deinterlacer.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/pipeline_locks.h"

// The conversion job shared with the convertor threads.
struct ConversionJob {
  uint8_t* destination = nullptr;   // the slot's picture (or slice table)
  const uint8_t* source = nullptr;  // the captured frame
  int32_t sourceBytes = 0;
  double time = 0;
};

// A swapped-field 576-line frame is copied into the conversion's own buffer first, with its last line
// repeated below it.
inline constexpr size_t k576Bytes = 577 * 1440;

// The conversion's work buffers, each made on first use and kept until the frame slots' close
// (FreeConversionScratch) or the end of the session that owns them.
struct ConversionBuffers {
  ConversionBuffers() = default;
  ConversionBuffers(const ConversionBuffers&) = delete;
  ConversionBuffers& operator=(const ConversionBuffers&) = delete;
  ~ConversionBuffers();

  platform::CriticalSection scratchLock;
  uint8_t* scratch GUARDED_BY(scratchLock) = nullptr;  // capture width x rows x 2 + 128
  size_t scratchBytes GUARDED_BY(scratchLock) = 0;
  // RGB input at another width: the full-size planes, in one block kept until the session ends.
  uint8_t* rgbBlock GUARDED_BY(scratchLock) = nullptr;
  uint8_t* rgbScratch[3] GUARDED_BY(scratchLock) = {};
  // Planes of a source of another size, converted at its own size before it is scaled. The scaler's
  // work buffers serve one scaling at a time.
  platform::CriticalSection scalerLock;
  std::vector<uint8_t> sourcePlanes GUARDED_BY(scalerLock);
  // The deinterlacer's work planes and masks, for the coded size they were made for (the whole-picture
  // conversion runs on one thread at a time).
  DEINTERLACE_STATE deinterlace{};
  int32_t deinterlaceWidth = 0, deinterlaceHeight = 0;
  std::vector<uint8_t> buffer576 = std::vector<uint8_t>(k576Bytes);
  // Dropped samples are logged at most once in a while of each kind.
  CRateLimiter dropLogLimiter;
};

// The conversion of one encoder session (a member of EncoderSession): the job the capture entry hands
// the session's convertor threads, whether one of them failed, and the work buffers.
//
// Who writes and reads: the capture callback that holds the queue's slot writes the job, starts the
// convertors and waits for all of them before it reads `failed` and clears the job; each convertor
// reads the job between its start and done events. The buffers belong to whichever conversion runs
// (the locks above where two may run at once).
struct CaptureConversion {
  ConversionJob job;
  // Set by a convertor whose sample did not fit; VideoCallback then drops the frame.
  std::atomic<int32_t> failed{0};
  ConversionBuffers buffers;
};

// The entries the dispatch can choose, by the names of the kernel table.
enum class ConversionEntry {
  kNone,                      // nothing converts (RGB into 4:2:2)
  kPlaneCopy,                 // YV12 at the coded width: the planes copied
  kPlanePointerCopy,          // three plane pointers, each plane copied
  kUYVYToPlanar420,
  kUYVYToPlanar420EvenChroma,
  kUYVYToPlanar422,
  kUYVYToPlanar420Scaled,
  kUYVYToPlanar422Scaled,
  kYUY2ToPlanar420,
  kYUY2ToPlanar422,
  kYUY2AsUYVYToPlanar420Scaled,   // plain scaled conversion one byte on (sliced path)
  kYUY2AsUYVYToPlanar422Scaled,
  kSwapThenUYVYToPlanar420Scaled, // SwapBytes16 in place, then the scaled conversion (whole frame)
  kSwapThenUYVYToPlanar422Scaled,
  kV210ToPlanar420,
  kV210ToPlanar422,
  kV210ToPlanar420Scaled,
  kV210ToPlanar422Scaled,
  kRGB24ToPlanar420,
  kRGB32ToPlanar420,
  kRGB24ToPlanar420ThenResize,
  kRGB32ToPlanar420ThenResize,
  kPlanar420ToPlanar420Scaled,
  kUYVYHalfFieldsToPlanar420,
};
const char* ConversionEntryName(ConversionEntry entry);

// The choice of the whole-picture and of the sliced path.
ConversionEntry SelectFrameConversion(const MediaSubtype& subtype, int32_t colourSpace, bool sameWidth);
ConversionEntry SelectSliceConversion(const MediaSubtype& subtype, int32_t colourSpace, bool sameWidth,
                                      int32_t videoResH);

// Why the conversion cannot take pictures of width x height in the subtype that capture delivers
// instead of the geometry's VideoResW x CaptureFrameHeight(); empty when it can: pictures of the
// geometry's size are converted as they are, pictures of another size (unsliced, UYVY, YUY2, 4:2:0
// planar or RGB, even sizes from 16x16 up to 1920x1080 pixels) are scaled to the coded size. slices: the
// slice count of the record the pictures are coded with (a sliced encoder takes its own size only).
std::string CaptureSourceFault(int32_t width, int32_t height, const MediaSubtype& subtype, int slices);

// Bytes per captured line: of the session's capture format at VideoResW x VideoResH, and of a format at
// a size.
int32_t GetCaptureLinePitch(const CaptureDescription& capture);
int32_t CaptureLinePitch(const MediaSubtype& format, int32_t width, int32_t height);

// Converts slice i of the current job (the whole picture with slices off; with "codecEnableDeinterlace"
// on, a whole picture goes through the deinterlacer's work planes and is deinterlaced into the slot). 1 when converted; 0 when
// the frame was dropped (logged and counted by the caller).
// The capture description and the instances are the session's (capture_inputs.h, codec_set.h) the
// conversion belongs to.
struct CodecInstances;
int ConvertCaptureSlice(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                        int slice);
// The whole raw frame of a slot into the single context's own planes (board conversion), with the field
// swap and the deinterlacer as the record the video thread holds for the picture sets them.
struct EncoderConfig;
int ConvertCaptureFrame(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                        const EncoderConfig& config, const uint8_t* source, int32_t sourceBytes);
// A slice encoder's own band of a raw frame into its context's planes (board conversion).
// slices: the count of slice instances the band is one of.
int ConvertBandForEncoder(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                          int slice, int slices, CODEC_CONTEXT* ctx, const uint8_t* source, int32_t sourceBytes);
// Frees the conversion scratch buffers and the deinterlacer's work planes (the frame slots' close).
void FreeConversionScratch(CaptureConversion& conversion);
// The deinterlacer's work planes exist (made by the first deinterlaced picture since the last close).
bool DeinterlacerAllocated(const CaptureConversion& conversion);
