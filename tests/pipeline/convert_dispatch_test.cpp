// The conversion dispatch: every subtype, width relation and chroma layout reaches its entry, the
// entries get their arguments in the order of their form, and samples that do not fit are dropped
// with their log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/frame/codec_kernels.h"
#include "pipeline/capture_entry.h"
#include "pipeline/convert_dispatch.h"
#include "tests/pipeline/pipeline_test_util.h"

using namespace qmtest;

namespace {

struct SelectCase {
  const char* subtype;
  const MediaSubtype* id;
  int32_t colourSpace;
  bool same;
  const char* frameEntry;
  const char* sliceEntry;
};

TEST(ConversionChoice, EverySubtypeWidthAndLayout) {
  const SelectCase cases[] = {
      {"UYVY", &kSubtypeUYVY, 0, true, "UYVYToPlanar420EvenChroma", "UYVYToPlanar420"},
      {"UYVY", &kSubtypeUYVY, 1, true, "UYVYToPlanar422", "UYVYToPlanar422"},
      {"UYVY", &kSubtypeUYVY, 0, false, "UYVYToPlanar420Scaled", "UYVYToPlanar420Scaled"},
      {"UYVY", &kSubtypeUYVY, 1, false, "UYVYToPlanar422Scaled", "UYVYToPlanar422Scaled"},
      {"YUY2", &kSubtypeYUY2, 0, true, "YUY2ToPlanar420", "YUY2ToPlanar420"},
      {"YUY2", &kSubtypeYUY2, 1, true, "YUY2ToPlanar422", "YUY2ToPlanar422"},
      {"YUY2", &kSubtypeYUY2, 0, false, "SwapBytes16, UYVYToPlanar420Scaled", "plain UYVYToPlanar420Scaled one byte on"},
      {"YUY2", &kSubtypeYUY2, 1, false, "SwapBytes16, UYVYToPlanar422Scaled", "plain UYVYToPlanar422Scaled one byte on"},
      {"Y211", &kSubtypeY211, 0, true, "V210ToPlanar420", "V210ToPlanar420"},
      {"Y211", &kSubtypeY211, 1, true, "V210ToPlanar422", "V210ToPlanar422"},
      {"Y211", &kSubtypeY211, 0, false, "V210ToPlanar420Scaled", "V210ToPlanar420Scaled"},
      {"Y211", &kSubtypeY211, 1, false, "V210ToPlanar422Scaled", "V210ToPlanar422Scaled"},
      {"YV12", &kSubtypeYV12, 0, true, "plane copy", "plane copy"},
      {"YV12", &kSubtypeYV12, 1, false, "Planar420ToPlanar420Scaled", "Planar420ToPlanar420Scaled"},
      {"RGB24", &kSubtypeRGB24, 0, true, "RGB24ToPlanar420", "UYVYToPlanar420"},
      {"RGB24", &kSubtypeRGB24, 1, true, "none", "UYVYToPlanar422"},
      {"RGB24", &kSubtypeRGB24, 0, false, "RGB24ToPlanar420, Planar420Resize", "UYVYToPlanar420Scaled"},
      {"RGB32", &kSubtypeRGB32, 0, true, "RGB32ToPlanar420", "UYVYToPlanar420"},
      {"RGB32", &kSubtypeRGB32, 1, false, "RGB32ToPlanar420, Planar420Resize", "UYVYToPlanar422Scaled"},
      {"RAW_SPORT", &kSubtypeRawSport, 0, true, "plane pointer copy", "UYVYToPlanar420"},
      {"RAW_SPORT", &kSubtypeRawSport, 1, false, "UYVYHalfFieldsToPlanar420", "UYVYToPlanar422Scaled"},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(std::string(c.subtype) + (c.colourSpace ? " 4:2:2" : " 4:2:0") + (c.same ? " same" : " other"));
    EXPECT_STREQ(ConversionEntryName(SelectFrameConversion(*c.id, c.colourSpace, c.same)), c.frameEntry);
    EXPECT_STREQ(ConversionEntryName(SelectSliceConversion(*c.id, c.colourSpace, c.same, 480)), c.sliceEntry);
  }
  // Sliced UYVY at 720 capture lines takes the even-chroma entry.
  EXPECT_STREQ(ConversionEntryName(SelectSliceConversion(kSubtypeUYVY, 0, true, 720)), "UYVYToPlanar420EvenChroma");
}

// What the spy entry saw last.
struct SpyCall {
  const uint8_t* src = nullptr;
  int32_t a = 0, b = 0, c = 0, d = 0, pitch = 0;
  int calls = 0;
};
SpyCall gSpy;
void Spy(const uint8_t* src, uint8_t*, uint8_t*, uint8_t*, int32_t a, int32_t b, int32_t c, int32_t d, int32_t pitch) {
  gSpy = SpyCall{src, a, b, c, d, pitch, gSpy.calls + 1};
}

class ConversionDispatch : public PipelineTest {
 protected:
  // After the codec set-up, which installs the kernels on its first run.
  void InitCodecWithSpy() {
    ASSERT_EQ(InitCodec(), 1);
    if (!spying_) {
      savedSame_ = gCodecKernels.UYVYToPlanar422.Get();
      savedScaled_ = gCodecKernels.UYVYToPlanar422Scaled.Get();
      spying_ = true;
    }
    gCodecKernels.UYVYToPlanar422 = Spy;
    gCodecKernels.UYVYToPlanar422Scaled = Spy;
    gSpy = SpyCall{};
  }
  void TearDown() override {
    if (spying_) {
      gCodecKernels.UYVYToPlanar422 = savedSame_;
      gCodecKernels.UYVYToPlanar422Scaled = savedScaled_;
    }
    PipelineTest::TearDown();
  }
  int ConvertWhole(const std::vector<uint8_t>& sample) {
    std::vector<uint8_t> slot(4 << 20);
    gConversionJob.destination = slot.data();
    gConversionJob.source = sample.data();
    gConversionJob.sourceBytes = static_cast<int32_t>(sample.size());
    const int rc = ConvertCaptureSlice(0);
    gConversionJob = ConversionJob{};
    return rc;
  }
  UYVYToPlanar422Proc savedSame_ = nullptr;
  UYVYToPlanar422ScaledProc savedScaled_ = nullptr;
  bool spying_ = false;
};

TEST_F(ConversionDispatch, CaptureAndScaledFormsGetTheirArguments) {
  SetPipelineGeometry(352, 288, 25.0f, 1, 0);
  InitCodecWithSpy();
  std::vector<uint8_t> sample(352 * 288 * 2);
  ASSERT_EQ(ConvertWhole(sample), 1);
  EXPECT_EQ(gSpy.calls, 1);
  // Capture form: plane width and height, then the source's.
  EXPECT_EQ(gSpy.a, 352);
  EXPECT_EQ(gSpy.b, 288);
  EXPECT_EQ(gSpy.c, 352);
  EXPECT_EQ(gSpy.d, 288);
  EXPECT_EQ(gSpy.pitch, 704);
  CloseCodec();

  // Coded at half the width (resolution index 0): the scaled form takes the source size first.
  SetPipelineGeometry(704, 288, 25.0f, 1, 0, 0);
  InitCodecWithSpy();
  ASSERT_EQ(gCodecContext.load()->width, 352);
  std::vector<uint8_t> wide(704 * 288 * 2);
  ASSERT_EQ(ConvertWhole(wide), 1);
  EXPECT_EQ(gSpy.a, 704);
  EXPECT_EQ(gSpy.b, 288);
  EXPECT_EQ(gSpy.c, 352);
  EXPECT_EQ(gSpy.d, 288);
  EXPECT_EQ(gSpy.pitch, 1408);
}

TEST_F(ConversionDispatch, ShortSampleIsDroppedAndLogged) {
  SetPipelineGeometry(352, 288, 25.0f, 1, 0);
  InitCodecWithSpy();
  std::vector<uint8_t> sample(352 * 288);  // half a UYVY frame
  EXPECT_EQ(ConvertWhole(sample), 0);
  EXPECT_EQ(gSpy.calls, 0);
  EXPECT_NE(LogText().find("Conversion: frame dropped, the captured sample is too short (101376 bytes, 202752 needed)"),
            std::string::npos);
}

TEST_F(ConversionDispatch, LargeRgbAtAnotherWidthIsDroppedAndLogged) {
  SetCaptureColourFormat(kSubtypeRGB24);
  SetPipelineGeometry(1280, 720, 25.0f, 0, 0, 0);  // coded 640 wide
  ASSERT_EQ(InitCodec(), 1);
  std::vector<uint8_t> sample(1280 * 720 * 3);
  EXPECT_EQ(ConvertWhole(sample), 0);
  EXPECT_NE(LogText().find("Conversion: frame dropped, RGB input larger than 720x576 at another width"),
            std::string::npos);
}

TEST_F(ConversionDispatch, QueueCountsAFrameThatDoesNotFit) {
  SetPipelineGeometry(352, 288, 25.0f, 1, 0);
  ASSERT_EQ(InitCodec(), 1);
  ASSERT_EQ(InitVideoEncodingBuffers(), 1);
  gEncodingEnabled = 1;
  std::vector<uint8_t> sample(1000);
  EXPECT_EQ(VideoCallback(sample.data(), 1000, 0.0), 0);
  EXPECT_EQ(VBUFFER_INDEX.load(), 0);
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  EXPECT_EQ(gCaptureStats.conversionDrops, 1);
}

}  // namespace

namespace {

TEST_F(ConversionDispatch, SlicedYuy2AtAnotherWidthStaysInsideTheSample) {
  SetCaptureColourFormat(kSubtypeYUY2);
  SetPipelineGeometry(704, 288, 25.0f, 0, 2, 0);  // coded 352 wide, two bands
  ASSERT_EQ(InitCodec(), 1);
  std::vector<uint8_t> sample(704 * 288 * 2, 0x80);  // exactly one frame
  std::vector<uint8_t*> table(4, nullptr);
  gConversionJob.destination = reinterpret_cast<uint8_t*>(table.data());
  gConversionJob.source = sample.data();
  gConversionJob.sourceBytes = static_cast<int32_t>(sample.size());
  EXPECT_EQ(ConvertCaptureSlice(0), 1);
  EXPECT_EQ(ConvertCaptureSlice(1), 1);  // the last band ends at the sample's last byte
  gConversionJob = ConversionJob{};
  ASSERT_NE(table[1], nullptr);
  EXPECT_EQ(table[1][0], 0x80);
  std::free(table[2]);
  std::free(table[3]);
}

}  // namespace
