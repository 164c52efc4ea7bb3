// The video geometry: the encoder and input picture sizes, the input and encoder frame rates and the
// slice count that the input settings and the capture hardware give.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/video_state.h"

// The codec's dimension lookup (value, axis 0 width / 1 height) -> the coded dimension, or -1. The
// program's wiring installs the codec's; until then widths are taken as they are.
using CodedDimensionFn = int (*)(int value, int axis);
void SetCodedDimensionSource(CodedDimensionFn fn);
CodedDimensionFn GetCodedDimensionSource();  // null until installed

// Recomputes every global above from the settings and the capture flags, then checks the buffer length.
void UpdateVideoRes();
// The width of a picture-size index, from gSourceWidth.
int32_t ResolutionToWidth(int32_t index);
// ResolutionToWidth rounded down to a multiple of 16, then lowered in steps of 16 until the codec can
// code it (or it is 16 or less).
int32_t GetCodedResWidth(int32_t index);
// GetCodedResWidth of video_resolution.
int32_t GetVideoResWidth();

// The rows of each frame capture delivers: VideoResH, or at resolution 6 ("single field") the whole
// frame of twice VideoResH rows (except 1280-wide HD, whose height is not halved), of which the
// conversion takes one field.
int32_t CaptureFrameHeight();

// The picture size the capture device delivers, as capture found it when it negotiated the format
// (0 x 0 until then). It equals VideoResW x CaptureFrameHeight() when the device took the encoder's
// size; otherwise the conversion scales the device's pictures to the coded size.
void SetCaptureSourceSize(int32_t width, int32_t height);
int32_t CaptureSourceWidth();
int32_t CaptureSourceHeight();
// True while the capture device (not an AJA board) delivers a size of its own that the conversion
// scales to the coded size, and that size is wide-screen: nearer 16:9 than 4:3 (width x 9 > height x
// 14), its pixels taken as square. Such a picture (a 1280 x 720 file coded as SD, say) is announced as
// 16:9 whatever "sd_16_9" says of standard-definition sources.
bool ScaledSourceIsWide();
// The lines of a source the encoder codes as high definition: 1080 for 1920 x 1080, 720 for
// 1280 x 720, 0 for any other size.
int32_t HdSourceLines(int32_t width, int32_t height);

// The lines a capture device's own HD size fixes for HD coding (1080 or 720), whatever
// "video_standard_hdtv" says; 0 when it fixes none (an AJA board, which follows that setting, or a
// device at another size).
int32_t DeviceHdLines();

// Frame rate of a standard: standard definition, or HD with 1080 (hdtvLines 0) or 720 lines.
float StandardFrameRate(bool hd, int32_t hdtvLines, int32_t standard);
// The encoder frame rate after the divider code.
float DividedFrameRate(float inputFps, int32_t code);
