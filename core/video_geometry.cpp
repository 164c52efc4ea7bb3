/*
 * Turns the input settings and capture flags into picture sizes, frame rates and a slice setting,
 * held in shared atomics. UpdateVideoRes drives this: it loads the settings, takes an HD or a
 * standard-definition branch, stores the results and finally calls CheckBufferSize. The width
 * helpers read gSourceWidth and video_resolution back from those atomics, so both must be stored
 * before a coded width is requested. The size recorded by SetCaptureSourceSize reaches the
 * geometry through DeviceHdLines at the next UpdateVideoRes; recording it recomputes nothing.
 */
#include "core/video_geometry.h"

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"

namespace {

constexpr float kNtscRate = 29.97f;
constexpr float kNtscRate720 = 59.94f;
constexpr float kFilmRate = 23.976024f;  // 24000 / 1001
constexpr int32_t kLastResolution = 6;
constexpr int32_t kSdSourceWidth = 720;

std::atomic<CodedDimensionFn> gCodedDimension{nullptr};
std::atomic<int64_t> gCaptureSourceSize{0};  // width << 32 | height

int32_t Down16(int64_t v) { return static_cast<int32_t>(v / 16 * 16); }

}  // namespace

void SetCodedDimensionSource(CodedDimensionFn fn) { gCodedDimension.store(fn); }
CodedDimensionFn GetCodedDimensionSource() { return gCodedDimension.load(); }

int32_t ResolutionToWidth(int32_t index) {
  // The 64-bit products cannot overflow, and the fractions are rounded down to 16: a 720 source
  // gives 352, 480, 528 and 720 for indices 0 to 3. Index 4 repeats index 0, and index 5 ignores
  // the source.
  int64_t w = gSourceWidth.load();
  switch (index) {
    case 0: return Down16(w / 2);
    case 1: return Down16(w * 2 / 3);
    case 2: return Down16(w * 3 / 4);
    case 3: return Down16(w);
    case 4: return Down16(w / 2);
    case 5: return 320;
    default: return static_cast<int32_t>(w);  // 6 and any other index: the source width
  }
}

int32_t GetCodedResWidth(int32_t index) {
  int32_t w = ResolutionToWidth(index);
  CodedDimensionFn coded = gCodedDimension.load();
  if (!coded) return w;
  // Coded widths are multiples of 16: steps of 16 down from any other width would never meet one.
  if (w > 16) w = Down16(w);
  while (w > 16 && coded(w, 0) != w) w -= 16;
  return w;
}

int32_t GetVideoResWidth() { return GetCodedResWidth(video_resolution.load()); }

int32_t CaptureFrameHeight() {
  const int32_t h = VideoResH.load();
  // Undoes the halving UpdateVideoRes applies at index 6: 1080-line HD has VideoResH 540 and gives
  // 1080. Standard-definition indices 4 and 5 are halved too but not doubled here, so 240 stays
  // 240.
  return video_resolution.load() == 6 && VideoResW.load() != 1280 ? 2 * h : h;
}

void SetCaptureSourceSize(int32_t width, int32_t height) {
  // The casts through uint32_t keep a negative height from sign-extending over the width in the
  // upper half.
  gCaptureSourceSize.store(static_cast<int64_t>(static_cast<uint32_t>(width)) << 32 | static_cast<uint32_t>(height));
}
int32_t CaptureSourceWidth() { return static_cast<int32_t>(gCaptureSourceSize.load() >> 32); }
int32_t CaptureSourceHeight() { return static_cast<int32_t>(gCaptureSourceSize.load() & 0xFFFFFFFF); }

bool ScaledSourceIsWide() {
  if (gAjaCapture.load() != 0) return false;
  const int64_t w = CaptureSourceWidth(), h = CaptureSourceHeight();
  if (w <= 0 || h <= 0) return false;
  if (w == VideoResW.load() && h == CaptureFrameHeight()) return false;  // taken at the coded size
  // 14:9 lies midway between 12:9 and 16:9: 1280 x 720 compares 11520 with 10080 and is wide, 640
  // x 480 compares 5760 with 6720 and is not.
  return w * 9 > h * 14;
}

int32_t HdSourceLines(int32_t width, int32_t height) {
  if (width == 1920 && height == 1080) return 1080;
  if (width == 1280 && height == 720) return 720;
  return 0;
}

float StandardFrameRate(bool hd, int32_t hdtvLines, int32_t standard) {
  if (!hd) return (standard == 0 || standard == 1) ? kNtscRate : 25.0f;
  bool lines1080 = hdtvLines == 0;
  switch (standard) {
    case 0: return lines1080 ? kNtscRate : kNtscRate720;
    case 1: return kFilmRate;
    case 3: return 24.0f;
    case 4: return kFilmRate;
    default: return lines1080 ? 25.0f : 50.0f;
  }
}

float DividedFrameRate(float fps, int32_t code) {
  // Codes 1 to 4 and 9 divide by one more than the code; 34 keeps three quarters, so 29.97 becomes
  // about 22.48. Other codes, 0 included, leave the rate unchanged.
  switch (code) {
    case 1: return fps * 0.5f;
    case 2: return fps / 3.0f;
    case 3: return fps * 0.25f;
    case 4: return fps / 5.0f;
    case 9: return fps / 10.0f;
    case 34: return fps * 3.0f * 0.25f;
    default: return fps;
  }
}

int32_t DeviceHdLines() {
  return gAjaCapture.load() ? 0 : HdSourceLines(CaptureSourceWidth(), CaptureSourceHeight());
}

void UpdateVideoRes() {
  video_source.store(ReadSettingInt("video_source", 0));
  video_standard.store(ReadSettingInt("video_standard", 0));
  video_standard_hdtv.store(ReadSettingInt("video_standard_hdtv", 0));
  int32_t resolution = ReadSettingInt("resolution", 3);
  // Out-of-range settings are clamped, not rejected: -1 becomes 0 and 9 becomes 6.
  if (resolution < 0) resolution = 0;
  if (resolution > kLastResolution) resolution = kLastResolution;
  video_resolution.store(resolution);

  const int32_t standard = video_standard.load();
  const int32_t hdtvLines = video_standard_hdtv.load();
  int32_t width, height;
  float fps;
  if (isHDTV.load() && !gDownconvert.load()) {
    // A capture device that delivers an HD size of its own (a file, a camera) decides the lines; an
    // AJA board follows "video_standard_hdtv", which its input format sets.
    const int32_t sourceLines = DeviceHdLines();
    bool lines1080 = sourceLines != 0 ? sourceLines == 1080 : hdtvLines == 0;
    width = lines1080 ? 1920 : 1280;
    height = lines1080 ? 1080 : 720;
    // Passes the lines just chosen, not the setting: a 1280 x 720 device with hdtvLines 0 and
    // standard 0 gets 59.94, not 29.97.
    fps = StandardFrameRate(true, lines1080 ? 0 : 1, standard);
    gSourceWidth.store(width);
    // Stored before the halving below, so gSourceHeight keeps 1080 when VideoResH becomes 540.
    gSourceHeight.store(height);
    if (lines1080) {
      if (resolution == 6) {
        height /= 2;
        SetEnable2Slice(2);
      } else {
        SetEnable2Slice(4);
      }
    }
  } else {
    SetEnable2Slice(0);
    bool lines480 = standard == 0 || standard == 1;
    height = lines480 ? 480 : 576;
    fps = StandardFrameRate(false, hdtvLines, standard);
    // A standard-definition source is 720 wide; the coded width comes from that width, not from the
    // width an earlier HD set-up left behind.
    gSourceWidth.store(kSdSourceWidth);
    width = GetVideoResWidth();
    // This and the two later overrides replace only the width: at index 4 the picture is then 720
    // wide, yet its height is still halved.
    if (isDV.load() && video_source.load() == 3 && !gUsbCaptureDevice.load()) width = kSdSourceWidth;
    gSourceHeight.store(height);
    if (gAjaCapture.load()) width = kSdSourceWidth;
    if (isBlackMagicCapture.load()) width = kSdSourceWidth;
    if (resolution >= 4) height /= 2;
  }
  VideoResW.store(width);
  VideoResH.store(height);
  gInputFPS.store(fps);

  gHalfFrameRate.store(ReadSettingInt("codecHalfFrameRate", 0));
  gPreferQuality.store(ReadSettingInt("codecPreferQuality", 0));
  VideoFPS.store(DividedFrameRate(fps, gHalfFrameRate.load()));

  LogPrintf("UpdateVideoRes:VideoResW=%d VideoResH=%d VideoFPS=%2.2f\n", VideoResW.load(),
            VideoResH.load(), static_cast<double>(VideoFPS.load()));
  LogPrintf("UpdateVideoRes:video_source=%d video_standard=%d video_standard_hdtv=%d video_resolution=%d",
            video_source.load(), standard, hdtvLines, resolution);
  (void)CheckBufferSize();
}
