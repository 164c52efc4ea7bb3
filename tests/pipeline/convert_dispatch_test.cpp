// The conversion dispatch: every subtype, width relation and chroma layout reaches its entry, the
// entries get their arguments in the order of their form, and samples that do not fit are dropped
// with their log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "picture/deinterlacer.h"
#include "picture/picture_scaling.h"
#include "pipeline/capture_entry.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/test_access.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "core/shared_settings.h"

using namespace qmtest;

namespace {

// Checks which conversion routine is chosen for a captured sample and what it leaves in the
// destination planes. The choice itself is compared by name from a table of cases like this one.
// The tests that run a conversion set the geometry, open the codec, describe the sample in the
// session's conversion job and call ConvertCaptureSlice, then clear the job. Two entries of the
// global kernel table can be swapped for a spy that records arguments. The later tests compare
// real output byte for byte with planes computed here by the scalar scaler and deinterlacer.
struct SelectCase {
  const char* subtype;
  const MediaSubtype* id;
  // 0 stands for 4:2:0 coding and 1 for 4:2:2, as the trace text of the loop below spells out.
  int32_t colourSpace;
  bool same;
  // A conversion in two steps is named by both, in the order they run; "none" means that no
  // whole-picture entry exists for the combination.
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
    // The line count matters for UYVY: at the 480 passed here the slice choice is UYVYToPlanar420,
    // while the check after the loop passes 720 and gets the even-chroma entry.
    EXPECT_STREQ(ConversionEntryName(SelectSliceConversion(*c.id, c.colourSpace, c.same, 480)), c.sliceEntry);
  }
  // Sliced UYVY at 720 capture lines takes the even-chroma entry.
  EXPECT_STREQ(ConversionEntryName(SelectSliceConversion(kSubtypeUYVY, 0, true, 720)), "UYVYToPlanar420EvenChroma");
}

// What the spy entry saw last.
struct SpyCall {
  const uint8_t* src = nullptr;
  // The four sizes stay unnamed because their meaning depends on the form: one form passes the
  // plane size first, the other the source size.
  int32_t a = 0, b = 0, c = 0, d = 0, pitch = 0;
  int calls = 0;
};
SpyCall gSpy;
// Stands in for both the same-width and the scaled entry, which share this signature. It writes
// nothing to the planes, so a test that uses it can judge only the arguments. The old call count
// is read before the assignment replaces the record, so the count goes on across calls.
void Spy(const uint8_t* src, uint8_t*, uint8_t*, uint8_t*, int32_t a, int32_t b, int32_t c, int32_t d, int32_t pitch) {
  gSpy = SpyCall{src, a, b, c, d, pitch, gSpy.calls + 1};
}

class ConversionDispatch : public PipelineTest {
 protected:
  // A dropped sample is logged at most once in two seconds of each kind by a session's conversion:
  // each test's fresh session has logged none, so that its own drop is logged however soon it comes.
  // After the codec set-up, which installs the kernels on its first run.
  void InitCodecWithSpy() {
    ASSERT_EQ(InitCodec(session), 1);
    // Saves the real entries only once per test. A test may call this twice, and a second save
    // would store the spy as the original, which TearDown would then put back for good.
    if (!spying_) {
      savedSame_ = gCodecKernels.UYVYToPlanar422.Get();
      savedScaled_ = gCodecKernels.UYVYToPlanar422Scaled.Get();
      spying_ = true;
    }
    gCodecKernels.UYVYToPlanar422 = Spy;
    gCodecKernels.UYVYToPlanar422Scaled = Spy;
    // Clears calls left by an earlier test or an earlier set-up, so that a count of 0 or 1 belongs
    // to what follows.
    gSpy = SpyCall{};
  }
  // The kernel table is global and outlives the fixture, so the real entries must go back, or
  // later tests in the same process would convert with the spy. A test that never installed the
  // spy leaves the table alone.
  void TearDown() override {
    if (spying_) {
      gCodecKernels.UYVYToPlanar422 = savedSame_;
      gCodecKernels.UYVYToPlanar422Scaled = savedScaled_;
    }
    PipelineTest::TearDown();
  }
  // Runs slice 0 of an unsliced session, which is the whole picture, and returns the conversion's
  // result: 1 when the sample was converted, 0 when it was dropped.
  int ConvertWhole(const std::vector<uint8_t>& sample) {
    // 4 MiB leaves ample room: the largest picture converted through here with the spy is coded at
    // 352x288 in 4:2:2, which takes 202752 bytes.
    std::vector<uint8_t> slot(4 << 20);
    session.conversion.job.destination = slot.data();
    session.conversion.job.source = sample.data();
    session.conversion.job.sourceBytes = static_cast<int32_t>(sample.size());
    const int rc = ConvertCaptureSlice(session.conversion, session.capture, session.instances, 0);
    // The job holds raw pointers to the local slot and to the caller's sample; clearing it keeps
    // them from dangling in the session after the return.
    session.conversion.job = ConversionJob{};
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
  // UYVY takes two bytes a pixel, so 352 pixels make a line of 704 bytes.
  EXPECT_EQ(gSpy.pitch, 704);
  CloseCodec(session);

  // Coded at half the width (resolution index 0): the scaled form takes the source size first.
  SetPipelineGeometry(704, 288, 25.0f, 1, 0, 0);
  InitCodecWithSpy();
  // Confirms that the coded width really is half of 704; with equal widths the scaled form would
  // not be chosen and the order of its arguments would go untested.
  ASSERT_EQ(session.instances.context.load()->width, 352);
  std::vector<uint8_t> wide(704 * 288 * 2);
  ASSERT_EQ(ConvertWhole(wide), 1);
  // Source and coded width differ here, 704 against 352, so exchanged pairs would show.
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
  // The length is checked before any kernel runs: no entry was called for the short sample.
  EXPECT_EQ(gSpy.calls, 0);
  EXPECT_NE(LogText().find("Conversion: frame dropped, the captured sample is too short (101376 bytes, 202752 needed)"),
            std::string::npos);
}

TEST_F(ConversionDispatch, LargeRgbAtAnotherWidthIsDroppedAndLogged) {
  SetCaptureColourFormat(kSubtypeRGB24);
  SetPipelineGeometry(1280, 720, 25.0f, 0, 0, 0);  // coded 640 wide
  ASSERT_EQ(InitCodec(session), 1);
  // A full frame of 2764800 bytes, so the drop cannot come from a short sample and must come from
  // the size and width rule.
  std::vector<uint8_t> sample(1280 * 720 * 3);
  EXPECT_EQ(ConvertWhole(sample), 0);
  EXPECT_NE(LogText().find("Conversion: frame dropped, RGB input larger than 720x576 at another width"),
            std::string::npos);
}

TEST_F(ConversionDispatch, QueueCountsAFrameThatDoesNotFit) {
  SetPipelineGeometry(352, 288, 25.0f, 1, 0);
  ASSERT_EQ(InitCodec(session), 1);
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
  gEncodingEnabled = 1;
  // Far below the 202752 bytes that a 352x288 UYVY frame needs, so the conversion refuses it
  // inside the callback.
  std::vector<uint8_t> sample(1000);
  EXPECT_EQ(VideoCallback(sample.data(), 1000, 0.0), 0);
  // The dropped frame takes no place in the queue: the index stays where it was and only the drop
  // counter moves.
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 0);
  // The queue's statistics are read under the buffer lock, which is held until the test ends.
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  EXPECT_EQ(session.queue.stats.conversionDrops, 1);
}

}  // namespace

namespace {

TEST_F(ConversionDispatch, SlicedYuy2AtAnotherWidthStaysInsideTheSample) {
  SetCaptureColourFormat(kSubtypeYUY2);
  SetPipelineGeometry(704, 288, 25.0f, 0, 2, 0);  // coded 352 wide, two bands
  ASSERT_EQ(InitCodec(session), 1);
  // 704 x 288 x 2 = 405504 bytes with nothing to spare. Sliced YUY2 is read as UYVY from one byte
  // on, so the last band is where a read could run over the end of the sample.
  std::vector<uint8_t> sample(704 * 288 * 2, 0x80);  // exactly one frame
  // For a sliced session the job's destination is a table of pointers, one entry per band first,
  // and not one continuous slot.
  std::vector<uint8_t*> table(4, nullptr);
  session.conversion.job.destination = reinterpret_cast<uint8_t*>(table.data());
  session.conversion.job.source = sample.data();
  session.conversion.job.sourceBytes = static_cast<int32_t>(sample.size());
  EXPECT_EQ(ConvertCaptureSlice(session.conversion, session.capture, session.instances, 0), 1);
  EXPECT_EQ(ConvertCaptureSlice(session.conversion, session.capture, session.instances, 1), 1);  // the last band ends at the sample's last byte
  session.conversion.job = ConversionJob{};
  ASSERT_NE(table[1], nullptr);
  // Each byte of the sample is 0x80, so scaling a flat picture must give 0x80 again whatever the
  // filter weights.
  EXPECT_EQ(table[1][0], 0x80);
  // Entries 2 and 3 go to std::free, so the conversion must leave there either null or memory from
  // the malloc family.
  std::free(table[2]);
  std::free(table[3]);
}

}  // namespace

namespace {

// Planes of a picture of w x h with 4:2:0 (chromaRows h/2) or 4:2:2 (h) chroma, filled with a pattern.
struct Planes {
  int32_t w, h, chromaRows;
  std::vector<uint8_t> y, u, v;
  // The width must be even, as each chroma row holds w / 2 samples. Rows, columns and planes
  // advance by different steps, so a shifted row or a wrong plane shows up. With seed 9, column 2
  // of row 1 gives y = 6 + 5 + 9 = 20 and u = 14 + 1 + 9 = 24.
  Planes(int32_t width, int32_t height, int32_t rows, int seed) : w(width), h(height), chromaRows(rows) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * rows);
    v.resize(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i % w) * 3 + (i / w) * 5 + seed);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>((i % (w / 2)) * 7 + (i / (w / 2)) + seed);
    // The complement differs from u at every sample, since u = 255 - u has no whole solution;
    // exchanged chroma planes are therefore noticed anywhere. For u = 24, v is 231.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(255 - u[i]);
  }
  std::vector<uint8_t> I420() const {
    std::vector<uint8_t> s(y);
    s.insert(s.end(), u.begin(), u.end());
    s.insert(s.end(), v.begin(), v.end());
    return s;
  }
  // Needs chromaRows equal to h, because row r of the picture reads row r of the chroma; with
  // 4:2:0 planes the index would run past the end of u and v.
  std::vector<uint8_t> Uyvy() const {  // of 4:2:2 planes
    std::vector<uint8_t> s(static_cast<size_t>(w) * h * 2);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; x += 2) {
        uint8_t* p = &s[(static_cast<size_t>(r) * w + x) * 2];
        // One chroma pair serves two pixels. At width 640, row 1, x = 2, the pair is number 320 +
        // 1 = 321 and the four bytes start at (640 + 2) * 2 = 1284.
        const size_t c = static_cast<size_t>(r) * (w / 2) + x / 2;
        p[0] = u[c], p[1] = y[static_cast<size_t>(r) * w + x], p[2] = v[c], p[3] = y[static_cast<size_t>(r) * w + x + 1];
      }
    return s;
  }
};

std::vector<uint8_t> Scaled(const std::vector<uint8_t>& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  std::vector<uint8_t> d(static_cast<size_t>(dw) * dh);
  // The planes are packed without padding, so the two widths serve again as the line pitches.
  ScalePlaneScalar(d.data(), src.data(), dw, dh, sw, sh, sw, dw);
  return d;
}

// The planes a whole-picture conversion wrote into the slot.
struct SlotPlanes {
  std::vector<uint8_t> y, u, v;
};

class SourceOfAnotherSize : public ConversionDispatch {
 protected:
  // Converts a sample through a single instance, checks the result against rc and cuts the slot
  // into planes. The codec must be open, because the instance supplies the plane sizes. After a
  // refused sample the returned planes hold no picture and are to be ignored.
  SlotPlanes Convert(const std::vector<uint8_t>& sample, int rc = 1) {
    CODEC_CONTEXT* c = session.instances.context.load();
    std::vector<uint8_t> slot(4 << 20);
    session.conversion.job.destination = slot.data();
    session.conversion.job.source = sample.data();
    session.conversion.job.sourceBytes = static_cast<int32_t>(sample.size());
    EXPECT_EQ(ConvertCaptureSlice(session.conversion, session.capture, session.instances, 0), rc);
    session.conversion.job = ConversionJob{};
    // Y, U and V lie one after the other. For 720x480 in 4:2:0 the luma takes 345600 bytes and
    // each chroma plane 86400, so U starts at 345600 and V at 432000. V is cut with U's size.
    const size_t luma = static_cast<size_t>(CodecGetLumaSize(c)), chroma = static_cast<size_t>(CodecGetChromaUSize(c));
    return {std::vector<uint8_t>(slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(luma)),
            std::vector<uint8_t>(slot.begin() + static_cast<std::ptrdiff_t>(luma),
                                 slot.begin() + static_cast<std::ptrdiff_t>(luma + chroma)),
            std::vector<uint8_t>(slot.begin() + static_cast<std::ptrdiff_t>(luma + chroma),
                                 slot.begin() + static_cast<std::ptrdiff_t>(luma + 2 * chroma))};
  }
};

// Which sources the conversion takes when capture delivers a size other than the geometry's.
TEST_F(SourceOfAnotherSize, AreTakenWithinTheScalersReachAndRefusedBeyondIt) {
  struct Case {
    int32_t w, h;
    const MediaSubtype* subtype;
    int slices;
    const char* fault;  // "" when taken
  };
  // The cases sit on both sides of the limits. 4096x16 passes and 4098x16 does not, yet 2560x1440
  // is refused as well, so width alone does not decide. An odd width such as 641 and a tiny 8x8
  // picture are refused, while 16x16 is taken.
  const Case cases[] = {
      {720, 480, &kSubtypeUYVY, 0, ""},
      {640, 360, &kSubtypeYV12, 0, ""},
      {1920, 1080, &kSubtypeUYVY, 0, ""},
      {352, 288, &kSubtypeRGB24, 0, ""},
      {16, 16, &kSubtypeYUY2, 0, ""},
      {2560, 1440, &kSubtypeYV12, 0, "a picture of 2560x1440 is larger than the scaler takes"},
      {4096, 16, &kSubtypeYV12, 0, ""},
      {4098, 16, &kSubtypeYV12, 0, "a picture of 4098x16 is larger than the scaler takes"},
      {641, 360, &kSubtypeYV12, 0, "a picture of 641x360 is not scaled"},
      {8, 8, &kSubtypeYV12, 0, "a picture of 8x8 is not scaled"},
      {640, 360, &kSubtypeY211, 0, "pictures in 10-bit 4:2:2 are taken only at the encoder's size 720x480"},
      {1280, 720, &kSubtypeYV12, 4, "the encoder codes 720x480 in slices only from a source of that size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    SetPipelineGeometry(720, 480, 29.97f, 0, c.slices);
    // No codec is opened: the answer follows from the geometry just set and the arguments.
    const std::string fault = CaptureSourceFault(c.w, c.h, *c.subtype, c.slices);
    // An accepted source is compared exactly, because a search for an empty text succeeds in any
    // string and would let a fault pass unseen.
    if (c.fault[0] == 0) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
}

// A source of another size is converted at its own size and each plane scaled to the codec's planes
// with the picture scaler; 4:2:0 chroma becomes 4:2:2 by the vertical scaling.
TEST_F(SourceOfAnotherSize, IsScaledPlaneByPlaneToTheCodedSize) {
  struct Case {
    const MediaSubtype* subtype;
    int32_t sw, sh, colourSpace;
  };
  // Covers enlarging and shrinking. For 1920x1080 YV12 coded in 4:2:2, each chroma plane goes from
  // 960x540 to 360x480.
  const Case cases[] = {{&kSubtypeYV12, 640, 360, 0}, {&kSubtypeYV12, 1920, 1080, 1}, {&kSubtypeUYVY, 640, 360, 0},
                        {&kSubtypeUYVY, 352, 240, 1}, {&kSubtypeYV12, 320, 180, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + (c.colourSpace ? " to 4:2:2" : " to 4:2:0"));
    SetPipelineGeometry(720, 480, 29.97f, c.colourSpace, 0);
    ASSERT_EQ(InitCodec(session), 1);
    SetCaptureColourFormat(*c.subtype);
    // Set after the instance is open, so the coded size stays 720x480 and only the size of the
    // incoming picture changes.
    SetCaptureSourceSize(c.sw, c.sh);
    // Compares addresses, not values, which works because the cases above point at the very same
    // constant.
    const bool packed = c.subtype == &kSubtypeUYVY;
    const Planes source(c.sw, c.sh, packed ? c.sh : c.sh / 2, 9);
    const SlotPlanes out = Convert(packed ? source.Uyvy() : source.I420());
    const int32_t chromaRows = c.colourSpace == 1 ? 480 : 240;
    EXPECT_EQ(out.y, Scaled(source.y, c.sw, c.sh, 720, 480));
    EXPECT_EQ(out.u, Scaled(source.u, c.sw / 2, source.chromaRows, 360, chromaRows));
    EXPECT_EQ(out.v, Scaled(source.v, c.sw / 2, source.chromaRows, 360, chromaRows));
    // A sample shorter than the source's picture is dropped.
    Convert(std::vector<uint8_t>(100), 0);
    CloseCodec(session);
  }
  // Checked once after the loop and not in each round, because the session logs a drop of one kind
  // at most once in two seconds and later rounds may add no line.
  EXPECT_NE(LogText().find("Conversion: frame dropped, the captured sample is too short (100 bytes"), std::string::npos);
}

// A planar source of the encoder's size: at resolution 6 only its first field is coded (every second
// row of each plane), and 4:2:0 chroma serves two rows of 4:2:2 chroma.
TEST_F(SourceOfAnotherSize, APlanarSourceGivesOneFieldAtResolutionSixAndFeeds422) {
  struct Case {
    int32_t resolution, codedRows, colourSpace;
  };
  for (const Case c : {Case{3, 480, 0}, Case{6, 240, 0}, Case{6, 240, 1}, Case{3, 480, 1}}) {
    SCOPED_TRACE("resolution " + std::to_string(c.resolution) + (c.colourSpace ? " 4:2:2" : " 4:2:0"));
    SetPipelineGeometry(720, c.codedRows, 29.97f, c.colourSpace, 0, c.resolution);
    // The captured frame keeps its 480 lines even when the geometry asks for 240 coded rows at
    // resolution 6; the row steps below rest on this.
    ASSERT_EQ(CaptureFrameHeight(), 480);
    ASSERT_EQ(InitCodec(session), 1);
    SetCaptureColourFormat(kSubtypeYV12);
    const Planes frame(720, 480, 240, 3);
    const SlotPlanes out = Convert(frame.I420());
    // 1 when the whole frame is coded, 2 when one field is.
    const int32_t step = 480 / c.codedRows;
    for (int32_t r = 0; r < c.codedRows; ++r)
      ASSERT_EQ(0, std::memcmp(&out.y[static_cast<size_t>(r) * 720], &frame.y[static_cast<size_t>(r) * step * 720], 720)) << r;
    const int32_t chromaRows = c.colourSpace == 1 ? c.codedRows : c.codedRows / 2;
    for (int32_t k = 0; k < chromaRows; ++k) {
      // The source row that feeds chroma row k. One field in 4:2:0 takes every second row, so row
      // 5 comes from row 10. One field in 4:2:2 takes each row once, as 5 * 2 / 2 = 5. A whole
      // frame in 4:2:2 uses each row twice, so rows 4 and 5 both come from row 2.
      const int32_t from = c.colourSpace == 1 ? k * step / 2 : k * step;
      ASSERT_EQ(0, std::memcmp(&out.u[static_cast<size_t>(k) * 360], &frame.u[static_cast<size_t>(from) * 360], 360)) << k;
      ASSERT_EQ(0, std::memcmp(&out.v[static_cast<size_t>(k) * 360], &frame.v[static_cast<size_t>(from) * 360], 360)) << k;
    }
    CloseCodec(session);
  }
}

// A combed plane: a bright bar whose odd lines sit 24 columns right of its even lines, on a texture.
void Comb(std::vector<uint8_t>* plane, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // At width 720 the bar covers columns 180 to 359 on even lines and 204 to 383 on odd ones.
      // In the strips 180 to 203 and 360 to 383 neighbouring lines differ by at least 220 - 89 =
      // 131, far above the threshold of 10 used below.
      const int32_t shift = y % 2 ? 24 : 0;
      const bool bar = x >= w / 4 + shift && x < w / 2 + shift;
      (*plane)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(bar ? 220 : 40 + (x * 7 + y * 3) % 50);
    }
}

// Gives the expected result for one plane from the scalar deinterlacer. Each call has its own
// state, so nothing carries over from one plane to the next, and chroma planes go through planeY
// at their own size.
std::vector<uint8_t> Deinterlaced(const std::vector<uint8_t>& plane, int32_t w, int32_t h) {
  DEINTERLACE_STATE state;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a vector.
  EXPECT_EQ(DeinterlaceAllocBuffers(&state, w, h), 1);
  std::copy(plane.begin(), plane.end(), state.planeY);
  // The frame call receives no source argument; it finds the picture through the state, so this
  // must point at the filled plane first.
  state.current = state.planeY;
  std::vector<uint8_t> out(plane.size());
  DeinterlaceFrameScalar(out.data(), w, h, 10, &state);
  DeinterlaceFreeBuffers(&state);
  return out;
}

// With "codecEnableDeinterlace" on, the whole-picture conversion writes the deinterlacer's work planes
// and the slot gets each plane deinterlaced (threshold 10); off, the slot gets the picture as it is.
// The work planes go with the frame slots.
TEST_F(SourceOfAnotherSize, DeinterlacingPutsTheDeinterlacedPlanesInTheSlot) {
  struct Case {
    int on;
    int32_t colourSpace;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(std::string(c.on ? "on" : "off") + (c.colourSpace ? " 4:2:2" : " 4:2:0"));
    SetPipelineGeometry(720, 480, 29.97f, c.colourSpace, 0);
    ASSERT_EQ(InitCodec(session), 1);
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
    SetCaptureColourFormat(kSubtypeYV12);
    Planes frame(720, 480, 240, 0);
    Comb(&frame.y, 720, 480);
    // Only y and u are combed; v keeps its smooth pattern, so the deinterlacer is also compared on
    // a plane without the bar.
    Comb(&frame.u, 360, 240);
    WriteSettingInt("codecEnableDeinterlace", c.on);
    const SlotPlanes out = Convert(frame.I420());
    // Switched off straight after the conversion and before the comparisons, so the stored setting
    // does not reach later rounds or tests.
    WriteSettingInt("codecEnableDeinterlace", 0);
    // The 4:2:0 chroma rows feed 4:2:2 coding twice each.
    std::vector<uint8_t> u = frame.u, v = frame.v;
    const int32_t chromaRows = c.colourSpace == 1 ? 480 : 240;
    // The rows are doubled before the expected planes are deinterlaced, since the conversion
    // filters the 360x480 plane that it codes. Doing it the other way round would give other
    // bytes. Row 5, for example, is a copy of source row 2.
    if (c.colourSpace == 1) {
      u.clear(), v.clear();
      for (int32_t r = 0; r < 480; ++r) {
        u.insert(u.end(), frame.u.begin() + (r / 2) * 360, frame.u.begin() + (r / 2 + 1) * 360);
        v.insert(v.end(), frame.v.begin() + (r / 2) * 360, frame.v.begin() + (r / 2 + 1) * 360);
      }
    }
    EXPECT_EQ(out.y, c.on ? Deinterlaced(frame.y, 720, 480) : frame.y);
    EXPECT_EQ(out.u, c.on ? Deinterlaced(u, 360, chromaRows) : u);
    EXPECT_EQ(out.v, c.on ? Deinterlaced(v, 360, chromaRows) : v);
    // Makes sure that the deinterlacer changed the picture; otherwise the comparison above would
    // also pass for a filter that merely copies.
    if (c.on) {
      EXPECT_NE(out.y, frame.y);
    }
    // The work planes exist only after a conversion with the setting on. The last case, with it
    // off, must find none, which also relies on the earlier rounds having released theirs.
    EXPECT_EQ(DeinterlacerAllocated(session.conversion), c.on == 1);
    CloseVideoEncodingBuffers();
    EXPECT_FALSE(DeinterlacerAllocated(session.conversion));
    CloseCodec(session);
  }
}

}  // namespace
