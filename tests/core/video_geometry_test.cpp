/*
 * Checks how capture flags and stored settings turn into picture size, frame rate and slice count.
 * Typically a test sets globals such as isHDTV, writes the settings, calls UpdateVideoRes and
 * reads the results back from other globals. Because that state is process-wide, the fixture
 * resets it around a test, and loops that change the flags reset it again for each case. Local
 * functions stand in for the codec's size lookup and the slice-change handler, so coded widths
 * come from the table below and slice changes can be recorded. Two tests skip UpdateVideoRes and
 * set gSourceWidth directly to check the width functions alone.
 */
#include "core/video_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "tests/support/temp_settings.h"

namespace {

// The codec's table of coded dimensions and its first-fit rule, as the coded-frame header defines them.
constexpr int kDimensions[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 2048, 2464, 2848, 3808, 3112, 3680, 4096, 4928};

// The scan follows table order, which is not sorted near the end: 3000 gives 3808, because that
// entry comes before 3680. Entries that are not multiples of 16 are passed over, so 17 gives 32
// and not 24. Both axes share the one table.
int CodedDimension(int value, int axis) {
  if (axis != 0 && axis != 1) return -1;
  for (int d : kDimensions)
    if (d % 16 == 0 && d >= value) return d;
  // Reached when the value is above 4928, the largest entry.
  return -1;
}

// Old and new counts in the order the handler was called. It is a global because the handler is a
// plain function with no context argument; Reset empties it.
std::vector<std::pair<int, int>> gSliceChanges;
void RecordSliceChange(int oldCount, int newCount) { gSliceChanges.push_back({oldCount, newCount}); }

class VideoGeometry : public TempSettingsTest {
 protected:
  void SetUp() override {
    Reset();
    SetCodedDimensionSource(CodedDimension);
    SetSliceCountChangeHandler(RecordSliceChange);
  }
  // Clears the two hooks as well as the globals, so that code running after this fixture does not
  // call into its functions.
  void TearDown() override {
    Reset();
    SetCodedDimensionSource(nullptr);
    SetSliceCountChangeHandler(nullptr);
  }
  // Restores the flags and results to a standard-definition starting point. The stored settings
  // are not touched here; a test writes those through Settings.
  static void Reset() {
    isHDTV = 0;
    gDownconvert = 0;
    isDV = 0;
    gAjaCapture = 0;
    isBlackMagicCapture = 0;
    gUsbCaptureDevice = 0;
    gSourceWidth = 720;
    gSourceHeight = 480;
    Enable2Slice = 0;
    codecBufferSizeSeconds = 5.0f;
    gRestartPending = 0;
    gSliceChanges.clear();
    // Zero by zero stands for a source without an HD size of its own, which leaves the choice of
    // HD lines to "video_standard_hdtv".
    SetCaptureSourceSize(0, 0);
  }
  // Only stores the values; they reach the globals at the next UpdateVideoRes. For hdtvLines the
  // cases below expect 1080 lines from 0 and 720 lines from 1 or 2.
  static void Settings(int source, int standard, int hdtvLines, int resolution, int divider) {
    WriteSettingInt("video_source", source);
    WriteSettingInt("video_standard", standard);
    WriteSettingInt("video_standard_hdtv", hdtvLines);
    WriteSettingInt("resolution", resolution);
    WriteSettingInt("codecHalfFrameRate", divider);
  }
};

}  // namespace

// The same standard number can mean different rates: 3 gives 25 frames per second in standard
// definition, also when HD is down-converted, but 24 in HD. A source that keeps 720 still has its
// height halved by index 5, so the AJA case expects 720x240 where the plain one expects 320x240.
TEST_F(VideoGeometry, Matrix) {
  constexpr float kFilm = 23.976024f;
  struct Case {
    const char* name;
    int hd, down, dv, usb, aja, bm;
    int source, standard, lines, resolution;
    int width, height, srcWidth, srcHeight;
    float fps;
    int slices;  // -1: not touched
  } cases[] = {
      {"SD std 2 full", 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 720, 576, 720, 576, 25.0f, 0},
      {"SD std 0 qvga", 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 320, 240, 720, 480, 29.97f, 0},
      {"SD std 2 qvga", 0, 0, 0, 0, 0, 0, 0, 2, 0, 5, 320, 288, 720, 576, 25.0f, 0},
      {"SD std 1 half", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 352, 480, 720, 480, 29.97f, 0},
      {"SD two thirds", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 480, 480, 720, 480, 29.97f, 0},
      {"SD three quarters", 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 528, 576, 720, 576, 25.0f, 0},
      {"SD cif", 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 352, 288, 720, 576, 25.0f, 0},
      {"SD field", 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 720, 240, 720, 480, 29.97f, 0},
      {"SD index 9 read as 6", 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 720, 240, 720, 480, 29.97f, 0},
      {"SD index -2 read as 0", 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, 352, 480, 720, 480, 29.97f, 0},
      {"SD AJA keeps 720", 0, 0, 0, 0, 1, 0, 0, 0, 0, 5, 720, 240, 720, 480, 29.97f, 0},
      {"SD Blackmagic keeps 720", 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 720, 576, 720, 576, 25.0f, 0},
      {"SD DV on source 3", 0, 0, 1, 0, 0, 0, 3, 0, 0, 5, 720, 240, 720, 480, 29.97f, 0},
      {"SD DV over USB", 0, 0, 1, 1, 0, 0, 3, 0, 0, 5, 320, 240, 720, 480, 29.97f, 0},
      {"SD DV on source 2", 0, 0, 1, 0, 0, 0, 2, 0, 0, 5, 320, 240, 720, 480, 29.97f, 0},
      {"HD 1080 std 0", 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1920, 1080, 1920, 1080, 29.97f, 4},
      {"HD 1080 std 1 field", 1, 0, 0, 0, 0, 0, 0, 1, 0, 6, 1920, 540, 1920, 1080, kFilm, 2},
      {"HD 1080 std 3", 1, 0, 0, 0, 0, 0, 0, 3, 0, 5, 1920, 1080, 1920, 1080, 24.0f, 4},
      {"HD 1080 std 4", 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 1920, 1080, 1920, 1080, kFilm, 4},
      {"HD 1080 std 2", 1, 0, 0, 0, 0, 0, 0, 2, 0, 4, 1920, 1080, 1920, 1080, 25.0f, 4},
      {"HD 720 std 0", 1, 0, 0, 0, 0, 0, 0, 0, 1, 3, 1280, 720, 1280, 720, 59.94f, -1},
      {"HD 720 std 1", 1, 0, 0, 0, 0, 0, 0, 1, 1, 6, 1280, 720, 1280, 720, kFilm, -1},
      {"HD 720 std 2", 1, 0, 0, 0, 0, 0, 0, 2, 1, 3, 1280, 720, 1280, 720, 50.0f, -1},
      {"HD 720 std 3", 1, 0, 0, 0, 0, 0, 0, 3, 2, 3, 1280, 720, 1280, 720, 24.0f, -1},
      {"HD 720 std 4", 1, 0, 0, 0, 0, 0, 0, 4, 1, 3, 1280, 720, 1280, 720, kFilm, -1},
      {"HD down-converted std 0", 1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 720, 480, 720, 480, 29.97f, 0},
      {"HD down-converted std 3", 1, 1, 0, 0, 0, 0, 0, 3, 0, 4, 352, 288, 720, 576, 25.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags and source size left by the previous case would otherwise leak into this one.
    Reset();
    Enable2Slice = 3;  // a count no path sets, to see whether a path touches it
    isHDTV = c.hd;
    gDownconvert = c.down;
    isDV = c.dv;
    gUsbCaptureDevice = c.usb;
    gAjaCapture = c.aja;
    isBlackMagicCapture = c.bm;
    Settings(c.source, c.standard, c.lines, c.resolution, 0);
    UpdateVideoRes();
    EXPECT_EQ(VideoResW.load(), c.width);
    EXPECT_EQ(VideoResH.load(), c.height);
    EXPECT_EQ(gSourceWidth.load(), c.srcWidth);
    EXPECT_EQ(gSourceHeight.load(), c.srcHeight);
    EXPECT_EQ(gInputFPS.load(), c.fps);  // exactly the 32-bit constants
    EXPECT_EQ(VideoFPS.load(), c.fps);
    // The 720-line cases expect the 3 planted above to survive, which a reset to 0 would not show.
    EXPECT_EQ(Enable2Slice.load(), c.slices < 0 ? 3 : c.slices);
    EXPECT_EQ(video_source.load(), c.source);
    EXPECT_EQ(video_standard.load(), c.standard);
    EXPECT_EQ(video_standard_hdtv.load(), c.lines);
    // The global holds the clamped index, not the stored one: 9 becomes 6 and -2 becomes 0.
    EXPECT_EQ(video_resolution.load(), c.resolution < 0 ? 0 : (c.resolution > 6 ? 6 : c.resolution));
  }
}

// A capture device that delivers an HD size of its own decides the HD lines (and the frame-rate
// column); an AJA board follows "video_standard_hdtv". Resolution 6 captures whole frames.
TEST_F(VideoGeometry, AnHdSourceOfItsOwnDecidesTheLinesAndTheFieldTakesWholeFrames) {
  struct Case {
    const char* name;
    int32_t sourceW, sourceH;
    int aja, hdtvLines, resolution;
    int32_t width, height, frameHeight;
    float fps;
  } cases[] = {
      {"720p file, setting 1080", 1280, 720, 0, 0, 3, 1280, 720, 720, 59.94f},
      {"1080 file, setting 720", 1920, 1080, 0, 1, 3, 1920, 1080, 1080, 29.97f},
      {"1080 file, field", 1920, 1080, 0, 1, 6, 1920, 540, 1080, 29.97f},
      {"720p file, field", 1280, 720, 0, 0, 6, 1280, 720, 720, 59.94f},
      {"other size, setting 720", 640, 360, 0, 1, 3, 1280, 720, 720, 59.94f},
      {"AJA follows the setting", 1920, 1080, 1, 1, 3, 1280, 720, 720, 59.94f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    isHDTV = 1;
    gAjaCapture = c.aja;
    SetCaptureSourceSize(c.sourceW, c.sourceH);
    Settings(0, 0, c.hdtvLines, c.resolution, 0);
    UpdateVideoRes();
    EXPECT_EQ(VideoResW.load(), c.width);
    EXPECT_EQ(VideoResH.load(), c.height);
    // Differs from VideoResH when a single field is coded: the 1080 field case codes 540 lines but
    // captures 1080. The 720-line cases have no such halving.
    EXPECT_EQ(CaptureFrameHeight(), c.frameHeight);
    EXPECT_EQ(VideoFPS.load(), c.fps);
  }
  // The same split in standard definition: 240 lines coded out of 480 captured.
  Reset();
  Settings(0, 0, 0, 6, 0);
  UpdateVideoRes();
  EXPECT_EQ(VideoResH.load(), 240);
  EXPECT_EQ(CaptureFrameHeight(), 480);
  // Both dimensions must match exactly; even 1920x1088 yields 0, meaning the size decides nothing.
  EXPECT_EQ(HdSourceLines(1920, 1080), 1080);
  EXPECT_EQ(HdSourceLines(1280, 720), 720);
  EXPECT_EQ(HdSourceLines(1920, 1088), 0);
  EXPECT_EQ(HdSourceLines(720, 480), 0);
}

// Codes 1, 2, 3, 4 and 9 divide by the code plus one, so code 3 turns 25 into 6.25. Code 34 keeps
// three quarters: 29.97 * 3 / 4 = 22.4775. Codes 7 and -1 leave the rate undivided.
TEST_F(VideoGeometry, FrameRateDivider) {
  struct Case {
    int standard, code;
    float expected;
  } cases[] = {
      {0, 0, 29.97f},  {0, 1, 14.985f}, {0, 2, 9.99f},  {2, 3, 6.25f},     {2, 4, 5.0f},
      {2, 9, 2.5f},    {0, 34, 22.4775f}, {2, 7, 25.0f}, {0, -1, 29.97f},
  };
  for (const Case& c : cases) {
    Settings(0, c.standard, 0, 3, c.code);
    UpdateVideoRes();
    // The code is kept as stored, even when it does not divide the rate.
    EXPECT_EQ(gHalfFrameRate.load(), c.code);
    EXPECT_FLOAT_EQ(VideoFPS.load(), c.expected) << "code " << c.code;
  }
  EXPECT_FLOAT_EQ(DividedFrameRate(29.97f, 34), 22.4775f);
}

TEST_F(VideoGeometry, PreferQualityAndColorSpaceAreRead) {
  Settings(0, 0, 0, 3, 0);
  WriteSettingInt("codecPreferQuality", 1);
  WriteSettingInt("ColorSpace", 5);
  UpdateVideoRes();
  EXPECT_EQ(gPreferQuality.load(), 1);
  // The stored 5 is out of step with the value in use, which comes back as 1.
  EXPECT_EQ(GetColorSpace(), 1);
}

TEST_F(VideoGeometry, ChecksTheBufferAgainstTheDivider) {
  // Standard 2 with code 9 gives 25 / 10 = 2.5 frames per second, so one frame lasts 0.4 s and the
  // 0.2 s buffer set next is too short.
  Settings(0, 2, 0, 3, 9);
  codecBufferSizeSeconds = 0.2f;
  UpdateVideoRes();
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 0.4f);  // 0.36 s needed, in the tenths the setting holds
  EXPECT_EQ(gRestartPending.load(), 1);
}

// After HD 1080 the source is 1920 wide; switching to standard definition must code from 720.
TEST_F(VideoGeometry, FirstCallAfterHdToSdUsesTheSdSourceWidth) {
  isHDTV = 1;
  Settings(0, 0, 0, 3, 0);
  UpdateVideoRes();
  // Without the HD width in place first, the switch below would prove nothing.
  ASSERT_EQ(gSourceWidth.load(), 1920);
  isHDTV = 0;
  UpdateVideoRes();
  EXPECT_EQ(VideoResW.load(), 720);
  EXPECT_EQ(gSourceWidth.load(), 720);
  // Repeats the switch at half width, where a stale 1920 would show up as 960 instead of 352.
  WriteSettingInt("resolution", 0);
  isHDTV = 1;
  UpdateVideoRes();
  isHDTV = 0;
  UpdateVideoRes();
  EXPECT_EQ(VideoResW.load(), 352);
}

// Four updates give three changes: the second repeats the first and must stay silent. Whole 1080
// frames use 4 slices, fields of 540 lines use 2, and standard definition uses 0.
TEST_F(VideoGeometry, SliceCountChangesRunTheHandlerOnce) {
  isHDTV = 1;
  Settings(0, 0, 0, 3, 0);
  UpdateVideoRes();
  UpdateVideoRes();
  WriteSettingInt("resolution", 6);
  UpdateVideoRes();
  isHDTV = 0;
  UpdateVideoRes();
  std::vector<std::pair<int, int>> expected = {{0, 4}, {4, 2}, {2, 0}};
  EXPECT_EQ(gSliceChanges, expected);
  // The new count is also written back to the settings; the default of -1 tells a stored 0 from a
  // missing entry.
  EXPECT_EQ(ReadSettingInt("Enable2Slice", -1), 0);
}

// Indices 0 to 4 take a half, two thirds, three quarters, the whole and a half of the source,
// rounded down to a multiple of 16: two thirds of 1000 is 666, giving 656. Index 5 is a fixed 320.
// Indices 6, 7 and -1 return the source width unrounded, hence 1000 beside 992.
TEST_F(VideoGeometry, ResolutionWidthsFromEachSource) {
  struct Case {
    int source;
    int widths[8];  // indices 0..6 and 7
  } cases[] = {
      {720, {352, 480, 528, 720, 352, 320, 720, 720}},
      {1920, {960, 1280, 1440, 1920, 960, 320, 1920, 1920}},
      {1280, {640, 848, 960, 1280, 640, 320, 1280, 1280}},
      {1000, {496, 656, 736, 992, 496, 320, 1000, 1000}},
  };
  for (const Case& c : cases) {
    gSourceWidth = c.source;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ResolutionToWidth(i), c.widths[i]) << c.source << " " << i;
    EXPECT_EQ(ResolutionToWidth(-1), c.source);
  }
}

TEST_F(VideoGeometry, CodedWidthIsATableEntryNoWiderThanTheResolutionWidth) {
  // The odd sizes probe the edges: 5000 lies beyond the largest table entry, while 20 and 8 lie
  // around the smallest.
  for (int source : {720, 1280, 1920, 1000, 1366, 4000, 5000, 20, 8}) {
    gSourceWidth = source;
    for (int i = -1; i <= 7; ++i) {
      int plain = ResolutionToWidth(i);
      int coded = GetCodedResWidth(i);
      EXPECT_LE(coded, plain) << source << " " << i;
      if (plain > 16) {
        // A width that the lookup maps to itself is a usable table entry. Widths of 16 or less are
        // returned unchanged, as the other branch checks.
        EXPECT_TRUE(CodedDimension(coded, 0) == coded || coded <= 16) << source << " " << i << " " << coded;
        EXPECT_GE(coded, 16);
      } else {
        EXPECT_EQ(coded, plain);
      }
    }
  }
  gSourceWidth = 1280;
  // Two thirds of 1280 is 853, rounded down to 848; the search then steps down by 16 until the
  // lookup returns the width it was given.
  EXPECT_EQ(GetCodedResWidth(1), 800);  // 848, 832 and 816 have no entry
  gSourceWidth = 1000;
  EXPECT_EQ(GetCodedResWidth(6), 960);  // 1000 is not a multiple of 16: from 992 down
  SetCodedDimensionSource(nullptr);  // without the codec's table the width stays as it is
  EXPECT_EQ(GetCodedResWidth(6), 1000);
}

TEST_F(VideoGeometry, LogsItsTwoLines) {
  WriteSettingInt("LOG", 1);
  // Storing "LOG" is followed by this call to put it into effect, both when switching on and when
  // switching off.
  ApplyLogSetting();
  Settings(0, 2, 0, 5, 0);
  UpdateVideoRes();
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
  std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  // The match starts at the colon, so whatever the logger puts before it on the line is not
  // compared.
  EXPECT_NE(log.find(": UpdateVideoRes:VideoResW=320 VideoResH=288 VideoFPS=25.00\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(": UpdateVideoRes:video_source=0 video_standard=2 video_standard_hdtv=0 "
                     "video_resolution=5\r\n"),
            std::string::npos)
      << log;
}
