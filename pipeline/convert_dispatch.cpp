/*
 * Turns captured pictures into the planar 4:2:0 or 4:2:2 planes the codec reads. An entry point
 * chooses the destination planes, a selection function maps capture format, colour space and width
 * to a ConversionEntry, and Convert checks that the sample is long enough before
 * RunConversionEntry calls the kernel. Whole pictures can take side paths through the plane
 * scaler, the field-swap copy or the deinterlacer; bands of a sliced picture cannot. Scratch
 * memory belongs to the session's ConversionBuffers, with locks around the RGB, half-field and
 * scaler planes because conversions can run at the same time. A result of 0 means the picture was
 * dropped.
 */
#include "pipeline/convert_dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "core/capture_state.h"
#include "core/log.h"
#include "core/rate_limiter.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "picture/deinterlacer.h"
#include "picture/picture_kernels.h"
#include "picture/picture_scaling.h"
#include "pipeline/codec_set.h"
#include "pipeline/frame_queue.h"
#include "pipeline/test_access.h"

namespace {

// RGB input at another width is converted at full size into these scratch planes (720 x 576 and its
// chroma), then resized into the codec's planes.
constexpr size_t kRgbScratchLuma = 414848;
// Both sizes carry 128 spare bytes: 720 x 576 is 414720 and 360 x 288 is 103680.
constexpr size_t kRgbScratchChroma = 103808;
// The deinterlacer's threshold for every plane.
constexpr int32_t kDeinterlaceThreshold = 10;

// Moves a pointer up to the next multiple of 16, by 15 bytes at most, so the block behind it needs
// that much to spare. The result must not be passed to free.
uint8_t* Align16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
}


// The text is also the limiter's key, so a fault that returns with each picture does not flood the
// log, while a different fault still gets its own line.
void LogDrop(ConversionBuffers& b, const char* what, int64_t have, int64_t need) {
  if (b.dropLogLimiter.Allow(what, 1))
    LogPrintf("Conversion: frame dropped, %s (%lld bytes, %lld needed)", what, static_cast<long long>(have),
              static_cast<long long>(need));
}

}  // namespace

namespace {

bool IsRgb(const MediaSubtype& s) { return s == kSubtypeRGB24 || s == kSubtypeRGB32; }

// Destination planes and geometry of one conversion.
struct Target {
  // The planes are borrowed, never freed through this type. The byte counts serve the plain plane
  // copies; the kernels work from width and height, which a band narrows to its own rows.
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t width;   // plane width
  int32_t height;  // plane height
  int32_t lumaBytes;
  int32_t chromaBytes;
};

// Source bytes an entry reads from the position on.
int64_t SourceBytesNeeded(ConversionEntry e, const Target& t, int32_t srcWidth, int32_t rows, int32_t pitch) {
  // Must agree with what RunConversionEntry reads for the same entry, since this is the only
  // length check before the kernels run. An entry without a case of its own counts as packed lines
  // of `pitch` bytes.
  switch (e) {
    case ConversionEntry::kNone:
      return 0;
    case ConversionEntry::kPlaneCopy:
      return static_cast<int64_t>(t.lumaBytes) + 2LL * t.chromaBytes;
    case ConversionEntry::kPlanePointerCopy:
      // The sample holds three plane addresses, not pixels: 24 bytes with 8-byte pointers. The
      // planes they point to are not covered by this check.
      return 3 * static_cast<int64_t>(sizeof(uint8_t*));
    case ConversionEntry::kPlanar420ToPlanar420Scaled:
      // Y plus two quarter-size chroma planes: 720 x 576 needs 414720 x 3 / 2 = 622080 bytes.
      return static_cast<int64_t>(srcWidth) * rows * 3 / 2;
    case ConversionEntry::kRGB24ToPlanar420:
    case ConversionEntry::kRGB24ToPlanar420ThenResize:
      return 3LL * srcWidth * rows;
    case ConversionEntry::kRGB32ToPlanar420:
    case ConversionEntry::kRGB32ToPlanar420ThenResize:
      return 4LL * srcWidth * rows;
    case ConversionEntry::kUYVYHalfFieldsToPlanar420:
      // The entry skips 33 bytes and reads 33 fewer than the full picture, so the two cancel out
      // and the need is width x height x 2.
      return 33 + static_cast<int64_t>(t.width) * t.height * 2 - 33;
    default:
      return static_cast<int64_t>(pitch) * rows;
  }
}

// Runs one conversion of the picture conversion table; false when its kernel is empty (logged).
bool RunConversionEntry(ConversionBuffers& b, ConversionEntry e, const uint8_t* src, const Target& t, int32_t srcWidth, int32_t rows,
                        int32_t pitch) {
  // Kernels are reached through the table and tested before each use, so an empty slot drops the
  // picture instead of calling null. Lengths are not tested here; Convert has done so.
  CODEC_KERNELS& k = gCodecKernels;
  const int32_t W = t.width, H = t.height;
  auto missing = [&](bool empty) {
    if (empty && b.dropLogLimiter.Allow(ConversionEntryName(e), 10))
      LogPrintf("Conversion: %s is not available, frame dropped", ConversionEntryName(e));
    return empty;
  };
  switch (e) {
    case ConversionEntry::kNone:
      // Writes nothing and still reports success: the planes keep what they held.
      return true;
    case ConversionEntry::kPlaneCopy:
      std::memcpy(t.y, src, static_cast<size_t>(t.lumaBytes));
      std::memcpy(t.u, src + t.lumaBytes, static_cast<size_t>(t.chromaBytes));
      std::memcpy(t.v, src + t.lumaBytes + t.chromaBytes, static_cast<size_t>(t.chromaBytes));
      return true;
    case ConversionEntry::kPlanePointerCopy: {
      const uint8_t* const* planes = reinterpret_cast<const uint8_t* const*>(src);
      std::memcpy(t.y, planes[0], static_cast<size_t>(t.lumaBytes));
      std::memcpy(t.u, planes[1], static_cast<size_t>(t.chromaBytes));
      std::memcpy(t.v, planes[2], static_cast<size_t>(t.chromaBytes));
      return true;
    }
    case ConversionEntry::kUYVYToPlanar420:
      if (missing(!k.UYVYToPlanar420)) return false;
      // Same-width kernels take the destination size first and then the source size; the scaled
      // ones take the source size first. All are plain integers, so the compiler will not notice a
      // swap when an entry is added or changed.
      k.UYVYToPlanar420(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kUYVYToPlanar420EvenChroma:
      if (missing(!k.UYVYToPlanar420EvenChroma)) return false;
      k.UYVYToPlanar420EvenChroma(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kUYVYToPlanar422:
      if (missing(!k.UYVYToPlanar422)) return false;
      k.UYVYToPlanar422(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kUYVYToPlanar420Scaled:
      if (missing(!k.UYVYToPlanar420Scaled)) return false;
      k.UYVYToPlanar420Scaled(src, t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    case ConversionEntry::kUYVYToPlanar422Scaled:
      if (missing(!k.UYVYToPlanar422Scaled)) return false;
      k.UYVYToPlanar422Scaled(src, t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    case ConversionEntry::kYUY2ToPlanar420:
      if (missing(!k.YUY2ToPlanar420)) return false;
      k.YUY2ToPlanar420(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kYUY2ToPlanar422:
      if (missing(!k.YUY2ToPlanar422)) return false;
      k.YUY2ToPlanar422(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kYUY2AsUYVYToPlanar420Scaled:
    case ConversionEntry::kYUY2AsUYVYToPlanar422Scaled: {
      // YUY2 read as UYVY one byte later. The byte after the band's last row lies outside the
      // capture, so the band is read from a copy whose last byte repeats the row's last luma sample.
      // The copy is the call's own: the convertor threads convert their bands at the same time.
      const size_t bytes = static_cast<size_t>(pitch) * rows;
      // The copy below reads up to index bytes - 2, so fewer than two bytes cannot be handled.
      if (bytes < 2) return false;
      const std::unique_ptr<uint8_t[]> shifted = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      // From Y0 U0 Y1 V0 Y2 U2 Y3 V2 the copy makes U0 Y1 V0 Y2 U2 Y3 V2 and then Y3 again. That
      // is UYVY order with the luma one sample late, and all bytes are written, so the buffer
      // needs no clearing first.
      std::memcpy(shifted.get(), src + 1, bytes - 1);
      shifted[bytes - 1] = src[bytes - 2];
      (e == ConversionEntry::kYUY2AsUYVYToPlanar420Scaled ? UYVYToPlanar420ScaledPlain : UYVYToPlanar422ScaledPlain)(
          shifted.get(), t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    }
    case ConversionEntry::kSwapThenUYVYToPlanar420Scaled:
    case ConversionEntry::kSwapThenUYVYToPlanar422Scaled: {
      const bool is420 = e == ConversionEntry::kSwapThenUYVYToPlanar420Scaled;
      // The 4:2:0 and 4:2:2 scalers have the same signature, so one pointer type serves both and
      // the choice is made once.
      UYVYToPlanar420ScaledProc scaled = is420 ? k.UYVYToPlanar420Scaled.Get() : k.UYVYToPlanar422Scaled.Get();
      if (missing(!k.SwapBytes16 || !scaled)) return false;
      // The capture buffer is swapped in place: it is read as UYVY afterwards.
      uint8_t* buffer = const_cast<uint8_t*>(src);
      // The swap changes the captured sample itself, so it needs a writable buffer and must run
      // once per picture: a second pass would turn the bytes back into YUY2 order.
      k.SwapBytes16(buffer, buffer, srcWidth * rows * 2);
      scaled(buffer, t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    }
    case ConversionEntry::kV210ToPlanar420:
      if (missing(!k.V210ToPlanar420)) return false;
      k.V210ToPlanar420(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kV210ToPlanar422:
      if (missing(!k.V210ToPlanar422)) return false;
      k.V210ToPlanar422(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kV210ToPlanar420Scaled:
      if (missing(!k.V210ToPlanar420Scaled)) return false;
      k.V210ToPlanar420Scaled(src, t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    case ConversionEntry::kV210ToPlanar422Scaled:
      if (missing(!k.V210ToPlanar422Scaled)) return false;
      k.V210ToPlanar422Scaled(src, t.y, t.u, t.v, srcWidth, rows, W, H, pitch);
      return true;
    case ConversionEntry::kRGB24ToPlanar420:
      if (missing(!k.RGB24ToPlanar420)) return false;
      k.RGB24ToPlanar420(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kRGB32ToPlanar420:
      if (missing(!k.RGB32ToPlanar420)) return false;
      k.RGB32ToPlanar420(src, t.y, t.u, t.v, W, H, srcWidth, rows, pitch);
      return true;
    case ConversionEntry::kRGB24ToPlanar420ThenResize:
    case ConversionEntry::kRGB32ToPlanar420ThenResize: {
      const bool rgb24 = e == ConversionEntry::kRGB24ToPlanar420ThenResize;
      RGB24ToPlanar420Proc convert = rgb24 ? k.RGB24ToPlanar420.Get() : k.RGB32ToPlanar420.Get();
      if (missing(!convert || !k.Planar420Resize)) return false;
      // The scratch planes are shared by the session, so the lock is held until the resize has
      // read them, not just while they are allocated.
      std::lock_guard<platform::CriticalSection> lock(b.scratchLock);
      if (b.rgbScratch[0] == nullptr) {
        // Allocated once, kept until the session ends.
        if (b.rgbBlock == nullptr)
          b.rgbBlock = static_cast<uint8_t*>(std::calloc(1, kRgbScratchLuma + 2 * kRgbScratchChroma + 64));
        // The plane pointers are still null at this point, so the next picture tries the
        // allocation again.
        if (b.rgbBlock == nullptr) return false;
        b.rgbScratch[0] = Align16(b.rgbBlock);
        // Aligning three planes costs at most 45 bytes, which the 64 spare bytes in the block
        // cover.
        b.rgbScratch[1] = Align16(b.rgbScratch[0] + kRgbScratchLuma);
        b.rgbScratch[2] = Align16(b.rgbScratch[1] + kRgbScratchChroma);
      }
      // Source size is passed as destination size too, so this step changes only the format; the
      // resize after it changes only the size.
      convert(src, b.rgbScratch[0], b.rgbScratch[1], b.rgbScratch[2], srcWidth, rows, srcWidth, rows, pitch);
      k.Planar420Resize(b.rgbScratch[0], b.rgbScratch[1], b.rgbScratch[2], t.y, t.u, t.v, srcWidth, rows, W, H);
      return true;
    }
    case ConversionEntry::kPlanar420ToPlanar420Scaled: {
      if (missing(!k.Planar420ToPlanar420Scaled)) return false;
      // U starts after the full luma plane and V a quarter of it later: for 720 x 576 at 414720
      // and 518400.
      const int32_t luma = srcWidth * rows;
      k.Planar420ToPlanar420Scaled(src, src + luma, src + luma + luma / 4, t.y, t.u, t.v, srcWidth, rows, W, H, srcWidth);
      return true;
    }
    case ConversionEntry::kUYVYHalfFieldsToPlanar420: {
      if (missing(!k.UYVYHalfFieldsToPlanar420)) return false;
      std::lock_guard<platform::CriticalSection> lock(b.scratchLock);
      const size_t bytes = static_cast<size_t>(W) * H * 2 + 128;
      // The buffer only grows. It is freed and allocated anew rather than reallocated, because its
      // old content is not needed, and the recorded size falls to 0 on failure so that the next
      // call tries again.
      if (b.scratch == nullptr || b.scratchBytes < bytes) {
        std::free(b.scratch);
        b.scratch = static_cast<uint8_t*>(std::malloc(bytes));
        b.scratchBytes = b.scratch ? bytes : 0;
        if (b.scratch == nullptr) return false;
      }
      const size_t copy = static_cast<size_t>(W) * H * 2 - 33;
      std::memcpy(b.scratch, src + 33, copy);
      // Overwrites the first 2880 bytes with the 2880 that follow. The test makes sure both
      // stretches were filled by the copy above; they touch but do not overlap, which memcpy
      // requires.
      if (copy >= 5760) std::memcpy(b.scratch, b.scratch + 2880, 2880);
      k.UYVYHalfFieldsToPlanar420(b.scratch, t.y, t.u, t.v, W, H, 704, rows, pitch);
      return true;
    }
  }
  return false;
}

// Checks the sample, then converts. Returns 1, or 0 when the frame is dropped.
int Convert(ConversionBuffers& b, ConversionEntry e, const uint8_t* base, int64_t available, int64_t pos, const Target& t, int32_t srcWidth,
            int32_t rows, int32_t pitch) {
  // The start position counts towards the need. With a pitch of 1440, 480 rows and a start 3 lines
  // down, the sample must hold 4320 + 691200 = 695520 bytes.
  const int64_t need = pos + SourceBytesNeeded(e, t, srcWidth, rows, pitch);
  if (available < need) {
    LogDrop(b, "the captured sample is too short", available, need);
    return 0;
  }
  // The sides are tested as well as the area: 360 x 1152 has exactly the pixels of 720 x 576, but
  // its rows go beyond what the scratch planes are laid out for.
  if ((e == ConversionEntry::kRGB24ToPlanar420ThenResize || e == ConversionEntry::kRGB32ToPlanar420ThenResize) &&
      (static_cast<size_t>(srcWidth) * rows > kRgbScratchLuma || srcWidth > 720 || rows > 576)) {
    LogDrop(b, "RGB input larger than 720x576 at another width", static_cast<int64_t>(srcWidth) * rows,
            static_cast<int64_t>(kRgbScratchLuma));
    return 0;
  }
  return RunConversionEntry(b, e, base + pos, t, srcWidth, rows, pitch) ? 1 : 0;
}

// Output rows [first, first + rows) of a picture taken from an I420 source of width w and frameRows
// rows (Y, then U and V of w/2 x frameRows/2), output row r from source row r x step (step 2 takes one
// field); chroma as 4:2:0 (a row per two output rows) or 4:2:2 (a row per output row, each 4:2:0 row
// serving two). The target's planes start at output row `first`. False when the source is too short.
bool CopyI420Rows(ConversionBuffers& b, const uint8_t* source, int64_t sourceBytes, int32_t w, int32_t frameRows, int32_t first, int32_t rows,
                  int32_t step, bool out422, const Target& t) {
  const int64_t need = static_cast<int64_t>(w) * frameRows * 3 / 2;
  // The last term is the last source row to be read. With 576 rows and step 2, 288 output rows end
  // at 287 x 2 = 574 and pass, while 289 would reach 576 and are refused.
  if (sourceBytes < need || w != t.width || (first + rows - 1) * step >= frameRows) {
    LogDrop(b, "a planar picture does not fit the codec's planes", sourceBytes, need);
    return false;
  }
  const int32_t cw = w / 2;
  const uint8_t* srcY = source;
  const uint8_t* srcU = srcY + static_cast<int64_t>(w) * frameRows;
  const uint8_t* srcV = srcU + static_cast<int64_t>(cw) * (frameRows / 2);
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(t.y + static_cast<int64_t>(r) * w, srcY + static_cast<int64_t>(first + r) * step * w, static_cast<size_t>(w));
  const int32_t chromaRows = out422 ? rows : rows / 2;
  for (int32_t k = 0; k < chromaRows; ++k) {
    // For 4:2:2 output, step 1 reads chroma rows 0, 0, 1, 1 and step 2 reads 0, 1, 2, 3. For
    // 4:2:0, step 1 reads 0, 1, 2 and step 2 reads 0, 2, 4. `first` has to be even, which band
    // starts are, being multiples of 16.
    const int32_t from = out422 ? (first + k) * step / 2 : (first / 2 + k) * step;
    std::memcpy(t.u + static_cast<int64_t>(k) * cw, srcU + static_cast<int64_t>(from) * cw, static_cast<size_t>(cw));
    std::memcpy(t.v + static_cast<int64_t>(k) * cw, srcV + static_cast<int64_t>(from) * cw, static_cast<size_t>(cw));
  }
  return true;
}

// Field step of the capture frame: 2 when only one field of each frame is coded (resolution 6).
int32_t FieldStep() { return CaptureFrameHeight() != VideoResH.load() ? 2 : 1; }

// The formats ConvertScaledSource can take apart. It treats whatever is not one of the first four
// as RGB32, so CaptureSourceFault must refuse other formats before it is called, and the two have
// to be extended together.
bool ScalableSubtype(const MediaSubtype& s) {
  return s == kSubtypeUYVY || s == kSubtypeYUY2 || s == kSubtypeYV12 || s == kSubtypeRGB24 || s == kSubtypeRGB32;
}

const char* SubtypeText(const MediaSubtype& s) {
  if (s == kSubtypeUYVY) return "UYVY";
  if (s == kSubtypeYUY2) return "YUY2";
  if (s == kSubtypeYV12) return "4:2:0 planar";
  if (s == kSubtypeY211) return "10-bit 4:2:2";
  if (s == kSubtypeRGB24) return "RGB24";
  if (s == kSubtypeRGB32) return "RGB32";
  return "this format";
}

// A picture of the device's own size (sw x sh): converted at that size into planes of its own (a
// planar source is read in place), then each plane scaled to the codec's planes.
int ConvertScaledSource(ConversionBuffers& b, const MediaSubtype& subtype, const uint8_t* source, int64_t sourceBytes, int32_t sw, int32_t sh,
                        const Target& t, int32_t rows, bool out422) {
  const int64_t pixels = static_cast<int64_t>(sw) * sh;
  const bool packed = subtype == kSubtypeUYVY || subtype == kSubtypeYUY2;
  // Lines are taken as packed without gaps. For 640 x 480 this asks for 614400 bytes of UYVY or
  // YUY2, 460800 of planar, 921600 of RGB24 and 1228800 of RGB32.
  const int64_t need = packed ? 2 * pixels : subtype == kSubtypeYV12 ? pixels * 3 / 2
                                         : (subtype == kSubtypeRGB24 ? 3 : 4) * pixels;
  if (sourceBytes < need) {
    LogDrop(b, "the captured sample is too short", sourceBytes, need);
    return 0;
  }
  const uint8_t *y = source, *u = nullptr, *v = nullptr;
  int32_t chromaRows = sh / 2;
  // The lock covers the scaling too, since the planes scaled below may be the shared ones and
  // another call could resize them.
  std::lock_guard<platform::CriticalSection> lock(b.scalerLock);
  if (subtype == kSubtypeYV12) {
    u = source + pixels;
    v = u + pixels / 4;
  } else {
    // Packed 4:2:2 is unpacked with all its chroma rows, so it needs pixels + 2 x pixels / 2; RGB
    // becomes 4:2:0 and needs one and a half. The pointers are taken after the resize, which may
    // move the storage.
    b.sourcePlanes.resize(static_cast<size_t>(packed ? 2 * pixels : pixels * 3 / 2));
    uint8_t* py = b.sourcePlanes.data();
    uint8_t* pu = py + pixels;
    uint8_t* pv = pu + (packed ? pixels / 2 : pixels / 4);
    if (subtype == kSubtypeUYVY) UYVYToPlanar422Plain(source, py, pu, pv, sw, sh, sw, sh, 2 * sw);
    else if (subtype == kSubtypeYUY2) YUY2ToPlanar422Plain(source, py, pu, pv, sw, sh, sw, sh, 2 * sw);
    else if (subtype == kSubtypeRGB24) RGB24ToPlanar420Plain(source, py, pu, pv, sw, sh, sw, sh, 3 * sw);
    else RGB32ToPlanar420Plain(source, py, pu, pv, sw, sh, sw, sh, 4 * sw);
    y = py, u = pu, v = pv;
    if (packed) chromaRows = sh;
  }
  const int32_t W = t.width, cw = t.width / 2, outChroma = out422 ? rows : rows / 2;
  // Chroma changes format and size in one step. A 640 x 480 UYVY source for a 1280 x 720 picture
  // in 4:2:0 has U planes of 320 x 480, which are scaled to 640 x 360.
  ScalePlane(t.y, y, W, rows, sw, sh, sw, W);
  ScalePlane(t.u, u, cw, outChroma, sw / 2, chromaRows, sw / 2, cw);
  ScalePlane(t.v, v, cw, outChroma, sw / 2, chromaRows, sw / 2, cw);
  return 1;
}

// The size capture delivers when it is not the geometry's (0 x 0 when it is, or when the capture is an
// AJA board, whose frames the pipeline takes as the geometry says).
bool SourceOfOtherSize(const CaptureDescription& capture, int32_t* sw, int32_t* sh) {
  *sw = CaptureSourceWidth();
  *sh = CaptureSourceHeight();
  if (*sw <= 0 || *sh <= 0 || gAjaCapture.load() != 0 || capture.boardConverts.load() != 0) return false;
  // Compared with the height of the capture frame, not of the coded picture, because the frame is
  // higher when only one field of it is coded.
  return *sw != VideoResW.load() || *sh != CaptureFrameHeight();
}

int32_t EffectivePitch(const CaptureDescription& capture) {
  int32_t pitch = GetCaptureLinePitch(capture);
  // A doubled pitch makes a kernel step over every other line and so read a single field: 720
  // pixels of UYVY go from 1440 to 2880 bytes.
  if (GetResolution() == 6 && VideoResW.load() != 1280) pitch *= 2;
  return pitch;
}

}  // namespace

// The text is used in the log and as the limiter's key for a missing kernel, so two entries with
// the same text would silence each other.
const char* ConversionEntryName(ConversionEntry e) {
  switch (e) {
    case ConversionEntry::kNone: return "none";
    case ConversionEntry::kPlaneCopy: return "plane copy";
    case ConversionEntry::kPlanePointerCopy: return "plane pointer copy";
    case ConversionEntry::kUYVYToPlanar420: return "UYVYToPlanar420";
    case ConversionEntry::kUYVYToPlanar420EvenChroma: return "UYVYToPlanar420EvenChroma";
    case ConversionEntry::kUYVYToPlanar422: return "UYVYToPlanar422";
    case ConversionEntry::kUYVYToPlanar420Scaled: return "UYVYToPlanar420Scaled";
    case ConversionEntry::kUYVYToPlanar422Scaled: return "UYVYToPlanar422Scaled";
    case ConversionEntry::kYUY2ToPlanar420: return "YUY2ToPlanar420";
    case ConversionEntry::kYUY2ToPlanar422: return "YUY2ToPlanar422";
    case ConversionEntry::kYUY2AsUYVYToPlanar420Scaled: return "plain UYVYToPlanar420Scaled one byte on";
    case ConversionEntry::kYUY2AsUYVYToPlanar422Scaled: return "plain UYVYToPlanar422Scaled one byte on";
    case ConversionEntry::kSwapThenUYVYToPlanar420Scaled: return "SwapBytes16, UYVYToPlanar420Scaled";
    case ConversionEntry::kSwapThenUYVYToPlanar422Scaled: return "SwapBytes16, UYVYToPlanar422Scaled";
    case ConversionEntry::kV210ToPlanar420: return "V210ToPlanar420";
    case ConversionEntry::kV210ToPlanar422: return "V210ToPlanar422";
    case ConversionEntry::kV210ToPlanar420Scaled: return "V210ToPlanar420Scaled";
    case ConversionEntry::kV210ToPlanar422Scaled: return "V210ToPlanar422Scaled";
    case ConversionEntry::kRGB24ToPlanar420: return "RGB24ToPlanar420";
    case ConversionEntry::kRGB32ToPlanar420: return "RGB32ToPlanar420";
    case ConversionEntry::kRGB24ToPlanar420ThenResize: return "RGB24ToPlanar420, Planar420Resize";
    case ConversionEntry::kRGB32ToPlanar420ThenResize: return "RGB32ToPlanar420, Planar420Resize";
    case ConversionEntry::kPlanar420ToPlanar420Scaled: return "Planar420ToPlanar420Scaled";
    case ConversionEntry::kUYVYHalfFieldsToPlanar420: return "UYVYHalfFieldsToPlanar420";
  }
  return "?";
}

// Choice for a whole picture; colour space 1 means 4:2:2 planes, and `same` that capture and codec
// have equal width. RGB at equal width has no 4:2:2 conversion and gets kNone. YUY2 at another
// width uses the in-place swap, which is possible here because one call converts the entire
// sample.
ConversionEntry SelectFrameConversion(const MediaSubtype& s, int32_t cs, bool same) {
  const bool is422 = cs == 1;
  if (s == kSubtypeUYVY)
    return same ? (is422 ? ConversionEntry::kUYVYToPlanar422 : ConversionEntry::kUYVYToPlanar420EvenChroma)
                : (is422 ? ConversionEntry::kUYVYToPlanar422Scaled : ConversionEntry::kUYVYToPlanar420Scaled);
  if (s == kSubtypeYV12) return same ? ConversionEntry::kPlaneCopy : ConversionEntry::kPlanar420ToPlanar420Scaled;
  if (s == kSubtypeYUY2)
    return same ? (is422 ? ConversionEntry::kYUY2ToPlanar422 : ConversionEntry::kYUY2ToPlanar420)
                : (is422 ? ConversionEntry::kSwapThenUYVYToPlanar422Scaled
                         : ConversionEntry::kSwapThenUYVYToPlanar420Scaled);
  if (s == kSubtypeY211)
    return same ? (is422 ? ConversionEntry::kV210ToPlanar422 : ConversionEntry::kV210ToPlanar420)
                : (is422 ? ConversionEntry::kV210ToPlanar422Scaled : ConversionEntry::kV210ToPlanar420Scaled);
  if (s == kSubtypeRGB24)
    return same ? (is422 ? ConversionEntry::kNone : ConversionEntry::kRGB24ToPlanar420)
                : ConversionEntry::kRGB24ToPlanar420ThenResize;
  if (s == kSubtypeRGB32)
    return same ? (is422 ? ConversionEntry::kNone : ConversionEntry::kRGB32ToPlanar420)
                : ConversionEntry::kRGB32ToPlanar420ThenResize;
  // The three-plane-pointer subtype, and any other subtype at another width.
  return same && s == kSubtypeRawSport ? ConversionEntry::kPlanePointerCopy : ConversionEntry::kUYVYHalfFieldsToPlanar420;
}

// Choice for one band. YUY2 at another width reads a shifted copy instead of swapping the sample
// in place, since several threads read their bands from that sample at once. Subtypes not named
// here are read as UYVY.
ConversionEntry SelectSliceConversion(const MediaSubtype& s, int32_t cs, bool same, int32_t videoResH) {
  const bool is422 = cs == 1;
  if (s == kSubtypeY211)
    return same ? (is422 ? ConversionEntry::kV210ToPlanar422 : ConversionEntry::kV210ToPlanar420)
                : (is422 ? ConversionEntry::kV210ToPlanar422Scaled : ConversionEntry::kV210ToPlanar420Scaled);
  if (s == kSubtypeYUY2)
    return same ? (is422 ? ConversionEntry::kYUY2ToPlanar422 : ConversionEntry::kYUY2ToPlanar420)
                : (is422 ? ConversionEntry::kYUY2AsUYVYToPlanar422Scaled : ConversionEntry::kYUY2AsUYVYToPlanar420Scaled);
  // Planar YV12 is never packed 4:2:2: its bands are copied (or scaled) as planes.
  if (s == kSubtypeYV12) return same ? ConversionEntry::kPlaneCopy : ConversionEntry::kPlanar420ToPlanar420Scaled;
  if (same)
    return is422 ? ConversionEntry::kUYVYToPlanar422
                 : (videoResH == 720 ? ConversionEntry::kUYVYToPlanar420EvenChroma : ConversionEntry::kUYVYToPlanar420);
  return is422 ? ConversionEntry::kUYVYToPlanar422Scaled : ConversionEntry::kUYVYToPlanar420Scaled;
}

int32_t CaptureLinePitch(const MediaSubtype& format, int32_t w, int32_t h) {
  // 10-bit 4:2:2 packs 6 pixels into 16 bytes: for 1920 pixels, 3842 / 3 = 1280, times 4 is 5120.
  // For 1280 pixels the formula would give 3416, but 720-line pictures have lines padded to 3456,
  // a multiple of 128, hence the fixed value.
  if (format == kSubtypeY211) {
    if (h == 720) return 3456;
    if (h == 480) return 1920;
    return (2 * w + 2) / 3 * 4;
  }
  // Two bytes per pixel for all other formats. That is not the line length of RGB, for which
  // ConvertWholeFrameInto works out its own pitch.
  return 2 * w;
}

// Returns an empty string when a source can be taken and otherwise the reason in words. The tests
// are ordered: a source of the encoder's own size passes whatever its format, then slices, format,
// smallest and even size, and largest size are checked.
std::string CaptureSourceFault(int32_t width, int32_t height, const MediaSubtype& subtype, int slices) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string geometry = std::to_string(VideoResW.load()) + "x" + std::to_string(CaptureFrameHeight());
  if (width == VideoResW.load() && height == CaptureFrameHeight()) return "";
  if (slices > 0)
    return "the encoder codes " + geometry + " in slices only from a source of that size, the source delivers " + size;
  if (!ScalableSubtype(subtype))
    return std::string("pictures in ") + SubtypeText(subtype) + " are taken only at the encoder's size " + geometry +
           ", the source delivers " + size;
  // Odd sizes are refused because the scaler's chroma planes are half as wide and, for 4:2:0, half
  // as high.
  if (width < 16 || height < 16 || (width & 1) || (height & 1))
    return "a picture of " + size + " is not scaled (even sizes from 16x16 are)";
  // The product is formed in 64 bits so that a huge reported size cannot wrap round and slip under
  // the limit.
  if (static_cast<int64_t>(width) * height > kScalerMaxPlaneBytes || width > kScalerMaxLength ||
      height > kScalerMaxLength)
    return "a picture of " + size + " is larger than the scaler takes (1920x1080 pixels at most, or exactly an HD size)";
  return "";
}

int32_t GetCaptureLinePitch(const CaptureDescription& capture) {
  return CaptureLinePitch(capture.ColourFormat(), VideoResW.load(), VideoResH.load());
}

namespace {

// Band i of the current frame (sliced path): rows, source offset and the planes of the band. The bands
// above the last are as high as the first slice's instance.
int ConvertBand(ConversionBuffers& b, const CaptureDescription& capture, const CodecInstances& instances, int i, int slices,
                CODEC_CONTEXT* c, const Target& t, const uint8_t* source, int32_t sourceBytes, bool withYuy2) {
  const int n = std::max(1, slices);
  const int32_t pitch = EffectivePitch(capture);
  const CODEC_CONTEXT* first = instances.sliceContexts[0].load();
  // Band starts are counted in the first slice's height, because the last instance may be lower.
  // With 1080 rows in 8 slices, slice 7 starts at 7 x 144 = 1008, whereas its own height is 80.
  const int32_t firstHeight = first != nullptr ? first->height : c->height;
  // The last band takes the picture rows that remain, 1080 - 1008 = 72 in that case, not the 80
  // rows of its instance.
  const int32_t rows = i < n - 1 ? c->height : VideoResH.load() - i * firstHeight;
  const bool same = VideoResW.load() == c->width;
  const MediaSubtype subtype = capture.ColourFormat();
  ConversionEntry e = SelectSliceConversion(subtype, c->ColorSpace, same, VideoResH.load());
  // On the path where the slice threads convert for the encoder, a sample marked YUY2 is read in
  // UYVY order; the slot conversions pass true and keep the two apart.
  if (!withYuy2 && subtype == kSubtypeYUY2) e = SelectSliceConversion(kSubtypeUYVY, c->ColorSpace, same, VideoResH.load());
  const int32_t srcWidth = same ? c->width : VideoResW.load();
  int32_t sw = 0, sh = 0;
  if (SourceOfOtherSize(capture, &sw, &sh)) {
    LogDrop(b, "a sliced picture is coded only from a source of its own size", static_cast<int64_t>(sw) * sh,
            static_cast<int64_t>(VideoResW.load()) * CaptureFrameHeight());
    return 0;
  }
  if (e == ConversionEntry::kPlaneCopy || e == ConversionEntry::kPlanar420ToPlanar420Scaled) {
    // A band of a planar picture: its rows of each plane (of one field at resolution 6).
    if (!same) {
      // Planar bands are copied row by row and never scaled, so a width that differs from the
      // slice's ends here.
      LogDrop(b, "a planar band does not fit the slice", sourceBytes, static_cast<int64_t>(c->width) * rows);
      return 0;
    }
    Target band = t;
    band.width = c->width;
    // The whole frame is passed together with the band's first row, because U and V lie behind the
    // full luma plane and cannot be found from the band's own start.
    return CopyI420Rows(b, source, sourceBytes, VideoResW.load(), CaptureFrameHeight(), i * firstHeight, rows, FieldStep(),
                        c->ColorSpace == 1, band)
               ? 1
               : 0;
  }
  // Packed bands start below the lines that precede the picture. Slice 2 with bands of 272 rows, a
  // pitch of 3840 and no such lines starts at 544 x 3840 = 2088960. A pitch doubled for one field
  // doubles the offset too, so the band stays in that field.
  const int64_t offset = static_cast<int64_t>(capture.vancLines.load() + i * firstHeight) * pitch;
  Target band = t;
  band.width = c->width;
  band.height = rows;
  return Convert(b, e, source, sourceBytes, offset, band, srcWidth, rows, pitch);
}

// With only `y` given, U and V are taken to follow it without a gap, as in the slot buffers; the
// context's input planes are passed one by one since they may lie apart. V is assumed to be as
// large as U.
Target ContextTarget(CODEC_CONTEXT* c, uint8_t* y, uint8_t* u = nullptr, uint8_t* v = nullptr) {
  Target t;
  t.y = y;
  t.u = u != nullptr ? u : y + CodecGetLumaSize(c);
  t.v = v != nullptr ? v : t.u + CodecGetChromaUSize(c);
  t.width = c->width;
  t.height = c->height;
  t.lumaBytes = CodecGetLumaSize(c);
  t.chromaBytes = CodecGetChromaUSize(c);
  return t;
}

// Order of the paths: a source of another size goes to the plane scaler, a planar one of equal
// width is copied by rows, and the rest goes through the conversion table after its start line and
// row count have been worked out.
int ConvertWholeFrameInto(ConversionBuffers& b, const CaptureDescription& capture, const EncoderConfig& config, CODEC_CONTEXT* c,
                          const Target& t, const uint8_t* source, int32_t sourceBytes) {
  const MediaSubtype captured = capture.ColourFormat();
  // The instance may be higher than the picture, 1088 rows against 1080; only the picture's rows
  // are written.
  const int32_t pictureRows = std::min(VideoResH.load(), t.height);
  int32_t sw = 0, sh = 0;
  if (SourceOfOtherSize(capture, &sw, &sh)) {
    if (!CaptureSourceFault(sw, sh, captured, config.slices).empty()) return 0;  // refused once by capture
    return ConvertScaledSource(b, captured, source, sourceBytes, sw, sh, t, pictureRows, c->ColorSpace == 1);
  }
  if (captured == kSubtypeYV12 && VideoResW.load() == c->width)
    return CopyI420Rows(b, source, sourceBytes, c->width, CaptureFrameHeight(), 0, pictureRows, FieldStep(),
                        c->ColorSpace == 1, t)
               ? 1
               : 0;
  const int32_t pitch = EffectivePitch(capture);
  const int res = GetResolution();
  // Starting a line later exchanges the roles of the two fields. Resolutions 4 to 6 ignore the
  // setting.
  const int32_t skip = res >= 4 && res <= 6 ? 0 : config.EncoderSwapFields;
  int32_t rows = VideoResH.load();
  int64_t pos = 0;
  const bool aja = gAjaCapture.load() != 0, bm = isBlackMagicCapture.load() != 0;
  if ((isDV.load() || aja || bm) && !capture.sampleTimes.load() && rows < 480) {
    // The sample holds both fields while the geometry counts one, so 240 rows become 480 and 288
    // become 576. This also decides whether the 576-line copy below applies.
    if (aja || bm || (isDV.load() && config.video_source == 3)) rows *= 2;
  }
  const MediaSubtype subtype = captured;
  // The picture starts 3 lines down except for video standard 2, plus the field-swap line. With 3,
  // a skip of 1 and a pitch of 1440 that is byte 5760. Only the 10-bit format also adds the lines
  // that precede the picture.
  if (bm || (aja && !isHDTV.load() && config.video_source != 3)) {
    const int32_t std = config.videoStandard == 2 ? 0 : 3;
    if (subtype == kSubtypeUYVY) pos = static_cast<int64_t>(std + skip) * pitch;
    if (subtype == kSubtypeY211) pos = static_cast<int64_t>(capture.vancLines.load() + skip + std) * pitch;
  }
  // Replaces the position found above instead of adding to it: an HD picture has no extra 3 lines.
  if (isHDTV.load() && subtype == kSubtypeY211) pos = static_cast<int64_t>(capture.vancLines.load() + skip) * pitch;
  if (skip && rows == 576) {
    // Reading one line later stays inside valid lines: the frame is copied with its last line repeated.
    const size_t bytes = static_cast<size_t>(rows) * pitch;
    // The copy needs room for one line more than the frame, and the sample must hold the whole
    // frame; both are settled before anything is written.
    if (bytes + pitch > k576Bytes || static_cast<int64_t>(bytes) > sourceBytes) {
      LogDrop(b, "a 576-line frame does not fit the field-swap buffer", sourceBytes, static_cast<int64_t>(bytes));
      return 0;
    }
    std::memcpy(b.buffer576.data(), source, bytes);
    std::memcpy(b.buffer576.data() + bytes, source + bytes - pitch, static_cast<size_t>(pitch));
    // From here on the copy stands in for the sample. Its length includes the repeated line, so
    // the check in Convert lets a start one line down pass.
    source = b.buffer576.data();
    sourceBytes = static_cast<int32_t>(bytes + pitch);
  }
  const bool same = VideoResW.load() == c->width;
  const ConversionEntry e = SelectFrameConversion(subtype, c->ColorSpace, same);
  int32_t srcPitch = pitch;
  // The common pitch counts two bytes per pixel; 720 pixels of RGB24 need 2160, not 1440.
  if (IsRgb(subtype)) srcPitch = (subtype == kSubtypeRGB24 ? 3 : 4) * VideoResW.load();
  return Convert(b, e, source, sourceBytes, pos, t, VideoResW.load(), rows, srcPitch);
}

// The whole picture into the codec's planes; with "codecEnableDeinterlace" on, the conversion writes
// the deinterlacer's work planes and the deinterlaced Y, U and V planes go to the codec's (threshold
// 10). When the work planes cannot be allocated the picture is converted straight, not deinterlaced.
int ConvertWholeFrame(ConversionBuffers& b, const CaptureDescription& capture, const EncoderConfig& config, CODEC_CONTEXT* c,
                      const Target& t, const uint8_t* source, int32_t sourceBytes) {
  if (config.codecEnableDeinterlace == 0) return ConvertWholeFrameInto(b, capture, config, c, t, source, sourceBytes);
  const int32_t W = t.width, H = t.height;
  // A mask that is not null marks the work planes as allocated. Planes of another size are freed
  // here, and the free has to leave the mask null for the allocation below to run.
  if (b.deinterlace.maskB != nullptr && (b.deinterlaceWidth != W || b.deinterlaceHeight != H))
    DeinterlaceFreeBuffers(&b.deinterlace);
  if (b.deinterlace.maskB == nullptr) {
    if (DeinterlaceAllocBuffers(&b.deinterlace, W, H) == 0)
      return ConvertWholeFrameInto(b, capture, config, c, t, source, sourceBytes);
    b.deinterlaceWidth = W;
    b.deinterlaceHeight = H;
  }
  // Only the plane pointers change; sizes and byte counts stay those of the codec's planes, so the
  // conversion itself is the same as without deinterlacing.
  Target work = t;
  work.y = b.deinterlace.planeY;
  work.u = b.deinterlace.planeU;
  work.v = b.deinterlace.planeV;
  // A dropped picture returns before the deinterlacer runs, so the codec's planes keep their
  // previous content.
  if (ConvertWholeFrameInto(b, capture, config, c, work, source, sourceBytes) == 0) return 0;
  const int32_t chromaRows = c->ColorSpace == 1 ? H : H / 2;
  // `current` tells DeinterlaceFrame which plane to read, so it must be set before each of the
  // three calls. The chroma calls use half the width, and half the rows only in 4:2:0.
  b.deinterlace.current = b.deinterlace.planeY;
  DeinterlaceFrame(t.y, W, H, kDeinterlaceThreshold, &b.deinterlace);
  b.deinterlace.current = b.deinterlace.planeU;
  DeinterlaceFrame(t.u, W / 2, chromaRows, kDeinterlaceThreshold, &b.deinterlace);
  b.deinterlace.current = b.deinterlace.planeV;
  DeinterlaceFrame(t.v, W / 2, chromaRows, kDeinterlaceThreshold, &b.deinterlace);
  return 1;
}

}  // namespace

// Converts picture `job` for slice i, or the whole picture when there are no slices, into the
// slot's memory. The job is copied first so that its fields stay together during the call. A
// missing destination, source or context gives 0.
int ConvertCaptureSlice(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                        int i) {
  ConversionBuffers& b = conversion.buffers;
  const ConversionJob job = conversion.job;
  if (job.destination == nullptr || job.source == nullptr) return 0;
  // One record for the picture: the slice count the slot tables were laid out for, the conversion's
  // settings.
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  const int n = config->slices;
  if (n > 0) {
    CODEC_CONTEXT* c = instances.sliceContexts[i].load();
    if (c == nullptr) return 0;
    // With slices the destination is a table of 2 x n pointers: entry i is the aligned start of
    // slice i's planes, entry n + i the address malloc returned, which is the one to free. For n =
    // 4, slice 1 uses entries 1 and 5.
    auto** table = reinterpret_cast<uint8_t**>(job.destination);
    if (table[i] == nullptr) {
      const size_t luma = static_cast<size_t>(CodecGetLumaSize(c));
      const size_t chroma = static_cast<size_t>(CodecGetChromaUSize(c)) + CodecGetChromaVSize(c);
      // Made at the slice's first picture and reused afterwards. Y, U and V lie one behind the
      // other, as ContextTarget and the slice threads expect; the spare bytes leave room for the
      // alignment.
      uint8_t* raw = static_cast<uint8_t*>(std::malloc(luma + chroma + 128));
      if (raw == nullptr) {
        LogPrintf("Main encoding, Error allocating memory buffers/Slice Convertor.\nPlease restart the application.");
        std::exit(EXIT_FAILURE);
      }
      table[n + i] = raw;
      table[i] = Align16(raw);
      // Black until a conversion succeeds, so a first picture that is dropped does not leave
      // random memory to be coded.
      std::memset(table[i], 0, luma);
      std::memset(table[i] + luma, 128, chroma);
    }
    return ConvertBand(b, capture, instances, i, n, c, ContextTarget(c, table[i]), job.source, job.sourceBytes, true);
  }
  CODEC_CONTEXT* c = instances.context.load();
  if (c == nullptr) return 0;
  return ConvertWholeFrame(b, capture, *config, c, ContextTarget(c, job.destination), job.source, job.sourceBytes);
}

// Writes wherever the context's input planes point at the time, so RestoreOwnInputPlanes has to
// come first if they were aimed at a slot. With slices there is no single context and the result
// is 0.
int ConvertCaptureFrame(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                        const EncoderConfig& config, const uint8_t* source, int32_t sourceBytes) {
  CODEC_CONTEXT* c = instances.context.load();
  if (c == nullptr || source == nullptr) return 0;
  return ConvertWholeFrame(conversion.buffers, capture, config, c, ContextTarget(c, c->inputY, c->inputU, c->inputV), source,
                           sourceBytes);
}

// Called by a slice thread for its own band, straight from the capture into the context's input
// planes, with no slot table in between.
int ConvertBandForEncoder(CaptureConversion& conversion, const CaptureDescription& capture, const CodecInstances& instances,
                          int slice, int slices, CODEC_CONTEXT* c, const uint8_t* source, int32_t sourceBytes) {
  if (c == nullptr || source == nullptr) return 0;
  return ConvertBand(conversion.buffers, capture, instances, slice, slices, c, ContextTarget(c, c->inputY, c->inputU, c->inputV), source,
                     sourceBytes, false);
}

// Gives back the memory that grows with the picture size. The RGB scratch block has a fixed size
// and stays until the buffers are destroyed.
void FreeConversionScratch(CaptureConversion& conversion) {
  ConversionBuffers& b = conversion.buffers;
  {
    std::lock_guard<platform::CriticalSection> lock(b.scratchLock);
    std::free(b.scratch);
    b.scratch = nullptr;
    b.scratchBytes = 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(b.scalerLock);
    // Swapping with an empty vector returns the storage; clear() would keep its capacity.
    std::vector<uint8_t>().swap(b.sourcePlanes);
  }
  if (b.deinterlace.maskB != nullptr) DeinterlaceFreeBuffers(&b.deinterlace);
  // Forgets the size along with the planes, so the next deinterlaced picture allocates for its own
  // dimensions.
  b.deinterlaceWidth = b.deinterlaceHeight = 0;
}

bool DeinterlacerAllocated(const CaptureConversion& conversion) { return conversion.buffers.deinterlace.maskB != nullptr; }

// Frees what is held through raw pointers. The aligned RGB plane pointers lie inside rgbBlock and
// go with it, and the scaler's vector frees itself.
ConversionBuffers::~ConversionBuffers() {
  std::lock_guard<platform::CriticalSection> lock(scratchLock);
  std::free(scratch);
  std::free(rgbBlock);
  if (deinterlace.maskB != nullptr) DeinterlaceFreeBuffers(&deinterlace);
}
