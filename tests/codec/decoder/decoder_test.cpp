// Decoder: closed loop against the encoder's texture coding and reconstruction, frame dispatch and
// reference rotation, unpacking, the refresh header and the refusals of frames it cannot decode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/common/block_record.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/reconstruct.h"
#include "codec/common/sections.h"
#include "codec/decoder/decoder.h"
#include "tests/support/closed_loop.h"

namespace {

struct PlaneSet {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  bool operator==(const PlaneSet&) const = default;
};

PlaneSet Ref(const CODEC_CONTEXT* c) { return {c->refY, c->refU, c->refV}; }
PlaneSet Recon(const CODEC_CONTEXT* c) { return {c->reconY, c->reconU, c->reconV}; }
PlaneSet Older(const CODEC_CONTEXT* c) { return {c->olderRefY, c->olderRefU, c->olderRefV}; }

std::vector<uint8_t> Plane(const uint8_t* p, int64_t n) { return std::vector<uint8_t>(p, p + n); }

bool FieldPattern(int32_t mx, int32_t my) { return (mx + 2 * my) % 3 == 0; }

struct LoopCounts {
  int64_t merged = 0;  // half-resolution luma records decoded
  int64_t field = 0;   // field luma records decoded
};

// Codes `count` I frames of the content at the given Q values in turn and checks each one; an S frame
// follows every third.
void RunIntraLoop(ClosedLoop& loop, SyntheticContent content, int32_t count, std::initializer_list<int32_t> qs,
                  LoopCounts* counts = nullptr) {
  const int32_t first = 0;
  const int32_t w = loop.Encoder()->width, h = loop.Encoder()->height;
  std::vector<int32_t> q(qs);
  for (int32_t i = 0; i < count; ++i) {
    FillSyntheticPicture(content, first + i, w, h, loop.Encoder()->ColorSpace, loop.InputY(), loop.InputU(),
                         loop.InputV());
    loop.Encoder()->Q = q[static_cast<size_t>(i) % q.size()];
    const std::string report = loop.Step([](CODEC_CONTEXT* e, uint8_t* out) { return CodeIntraTexture(e, out, FieldPattern); });
    ASSERT_EQ(report, "") << "content " << static_cast<int>(content) << " frame " << i;
    if (counts != nullptr) {
      for (int32_t k = 0; k < (w / 8) * (h / 8); ++k) {
        counts->merged += loop.Decoder()->blockRecordsY[k].Merged16;
        counts->field += loop.Decoder()->blockRecordsY[k].FrameTransform == 0;
      }
    }
    if (i % 3 == 2) {
      ASSERT_EQ(loop.Step(CodeSkipFrame), "");
    }
  }
}

}  // namespace

TEST(DecoderClosedLoop, IntraFramesOfEveryContentAt420And422) {
  for (int32_t cs : {0, 1}) {
    ClosedLoop loop(176, 144, cs);
    ASSERT_TRUE(loop.Ready());
    for (auto content : {SyntheticContent::Pan, SyntheticContent::Noise, SyntheticContent::ZonePlate,
                         SyntheticContent::SceneCut}) {
      RunIntraLoop(loop, content, 6, {4, 30, 60, 150, 250});
    }
  }
}

TEST(DecoderClosedLoop, HalfResolutionAndFieldMacroblocksAtLargeSize) {
  ClosedLoop loop(720, 480, 0);
  ASSERT_TRUE(loop.Ready());
  // Past the first frame a high Q lets the texture coder merge macroblocks to half resolution.
  LoopCounts counts;
  RunIntraLoop(loop, SyntheticContent::Pan, 3, {40, 90, 200}, &counts);
  EXPECT_GT(counts.merged, 0);
  EXPECT_GT(counts.field, 0);
}

namespace {

// A decoder instance with a few coded frames of its size at hand.
struct DecoderFixture {
  ClosedLoop loop{176, 144, 0};
  std::vector<std::vector<uint8_t>> frames;  // I, I, S

  DecoderFixture() {
    for (int32_t i = 0; i < 2; ++i) {
      FillSyntheticPicture(SyntheticContent::ZonePlate, i, 176, 144, 0, loop.InputY(), loop.InputU(), loop.InputV());
      loop.Encoder()->Q = 30 + 50 * i;
      EXPECT_EQ(loop.Step([](CODEC_CONTEXT* e, uint8_t* out) { return CodeIntraTexture(e, out, FieldPattern); }), "");
      frames.push_back(loop.LastFrame());
      frames.back().resize(ReadCodedFrameLength(frames.back().data()) + 4);
    }
    EXPECT_EQ(loop.Step(CodeSkipFrame), "");
    frames.emplace_back(loop.LastFrame().begin(), loop.LastFrame().begin() + 7);
  }
};

int32_t Decode(CODEC_CONTEXT* ctx, const std::vector<uint8_t>& frame) {
  return CodecDecodeFrame(ctx, frame.data(), static_cast<int32_t>(frame.size()), nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace

TEST(DecoderFrames, RotationForISAndI) {
  DecoderFixture f;
  std::vector<uint8_t> arena;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);
  ASSERT_NE(d, nullptr);
  PlaneSet target = Recon(d);
  ASSERT_EQ(Decode(d, f.frames[0]), static_cast<int32_t>(f.frames[0].size()));
  // After an I frame both references are the picture just decoded; the next target is neither.
  EXPECT_EQ(Ref(d), target);
  EXPECT_EQ(Older(d), target);
  EXPECT_NE(Recon(d).y, Ref(d).y);
  const PlaneSet afterI = Ref(d);
  const PlaneSet nextTarget = Recon(d);
  // An S frame is 7 bytes and moves nothing.
  EXPECT_EQ(Decode(d, f.frames[2]), 7);
  EXPECT_EQ(Ref(d), afterI);
  EXPECT_EQ(Recon(d), nextTarget);
  ASSERT_EQ(Decode(d, f.frames[1]), static_cast<int32_t>(f.frames[1].size()));
  EXPECT_EQ(Ref(d), nextTarget);
  EXPECT_EQ(Older(d), nextTarget);
  EXPECT_NE(Recon(d).y, nextTarget.y);
  EXPECT_EQ(d->frameCount, 3.0);
}

TEST(DecoderFrames, UnpackedFrameDecodesToTheSamePicture) {
  DecoderFixture f;
  int32_t rewritten = 0;
  for (int32_t keep : {0, 1}) {
    std::vector<uint8_t> arenaA, arenaB;
    CODEC_CONTEXT* a = MakeDecoderInstance(arenaA, 176, 144, 0);
    CODEC_CONTEXT* b = MakeDecoderInstance(arenaB, 176, 144, 0);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    a->keepCoderState = b->keepCoderState = keep;
    for (const auto& frame : f.frames) {
      ASSERT_GT(Decode(a, frame), 0);
      const uint8_t* unpacked = UnpackCodedFrame(b, frame.data(), static_cast<int32_t>(frame.size()));
      ASSERT_NE(unpacked, nullptr);
      std::vector<uint8_t> copy(unpacked, unpacked + ReadCodedFrameLength(unpacked) + 4);
      rewritten += copy != frame;
      EXPECT_EQ(b->modelsReset, 1);
      // Every section of the unpacked frame is stored; unpacking it again changes no byte.
      const uint8_t* again = UnpackCodedFrame(b, copy.data(), static_cast<int32_t>(copy.size()));
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(again, again + copy.size()), copy);
      ASSERT_EQ(Decode(b, copy), static_cast<int32_t>(copy.size()));
      EXPECT_EQ(Plane(a->refY, 176 * 144), Plane(b->refY, 176 * 144));
      EXPECT_EQ(Plane(a->refU, 88 * 72), Plane(b->refU, 88 * 72));
      EXPECT_EQ(Plane(a->refV, 88 * 72), Plane(b->refV, 88 * 72));
    }
  }
  EXPECT_GT(rewritten, 0);  // some sections were byte-block coded
}

TEST(DecoderFrames, RefusedFramesLeaveTheReferences) {
  DecoderFixture f;
  std::vector<uint8_t> arena;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_GT(Decode(d, f.frames[0]), 0);
  const PlaneSet ref = Ref(d), recon = Recon(d);
  const std::vector<uint8_t> refY = Plane(d->refY, 176 * 144);

  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, const std::vector<uint8_t>& base, auto edit) {
    Case c{name, base};
    edit(c.frame);
    cases.push_back(std::move(c));
  };
  with("bad mark", f.frames[1], [](auto& b) { b[4] = 0xD6; });
  with("shorter than a header", f.frames[1], [](auto& b) { b.resize(6); });
  with("other picture size", f.frames[1], [](auto& b) { WriteFrameHeader(&b[4], kFrameTypeI, 352, 144, 1); });
  // A position count above 64 in a stored side-information section.
  with("position count 65", f.frames[1], [](auto& b) {
    std::vector<uint8_t> frame(7);
    std::memcpy(frame.data(), b.data(), 7);
    const uint8_t side[] = {0x03, 0x80, 65, 8, 8, 8, 0, 0};
    frame.insert(frame.end(), side, side + sizeof(side));
    WriteU32LE(frame.data(), static_cast<uint32_t>(frame.size() - 4));
    b = frame;
  });
  // R frames whose refresh header is bad.
  for (const auto& header : std::vector<std::vector<uint8_t>>{{0x04, 0x80, 0, 0, 0, 0},
                                                              {0x02, 0x00, 0, 0, 0, 0},
                                                              {0x02, 0x80, 99, 0, 0, 0},
                                                              {0x02, 0x80, 0, 0, 100, 0},
                                                              {0x03, 0x80, 0, 0, 1, 0, 1, 0},
                                                              {0x03, 0x80, 0, 0, 1, 0}}) {
    with("R frame", f.frames[1], [&](auto& b) {
      std::vector<uint8_t> frame(7);
      std::memcpy(frame.data(), b.data(), 7);
      WriteFrameHeader(&frame[4], kFrameTypeR, 176, 144, 1);
      frame.insert(frame.end(), header.begin(), header.end());
      WriteU32LE(frame.data(), static_cast<uint32_t>(frame.size() - 4));
      b = frame;
    });
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(d, c.frame), 0);
    EXPECT_EQ(Ref(d), ref);
    EXPECT_EQ(Recon(d), recon);
    EXPECT_EQ(Plane(d->refY, 176 * 144), refY);
  }
  EXPECT_EQ(d->frameCount, 1.0);
  // The decoder goes on with the next good frame.
  EXPECT_EQ(Decode(d, f.frames[1]), static_cast<int32_t>(f.frames[1].size()));
}

TEST(DecoderFrames, TruncatedFrameReadsZerosAndStaysInside) {
  DecoderFixture f;
  std::vector<uint8_t> arena;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);
  ASSERT_NE(d, nullptr);
  const auto& full = f.frames[0];
  for (size_t cut : {size_t{7}, size_t{9}, full.size() / 3, full.size() - 1}) {
    // The frame is copied into a buffer of exactly `cut` bytes so that a read past it is caught.
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const int32_t used = Decode(d, part);
    EXPECT_LE(used, static_cast<int32_t>(cut));
  }
}

TEST(DecoderRefreshHeader, ChecksAndMarks) {
  std::vector<uint8_t> arena;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);  // 11 x 9 = 99 macroblocks
  ASSERT_NE(d, nullptr);
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  const Case cases[] = {
      {{0x02, 0x80, 10, 0, 3, 0}, 6},    {{0x03, 0x80, 10, 0, 3, 0, 0, 0}, 8}, {{0x01, 0x80, 10, 0, 3, 0}, 0},
      {{0x02, 0x81, 10, 0, 3, 0}, 0},    {{0x02, 0x80, 99, 0, 3, 0}, 0},       {{0x02, 0x80, 98, 0, 99, 0}, 6},
      {{0x02, 0x80, 0, 0, 100, 0}, 0},   {{0x03, 0x80, 1, 0, 3, 0, 0, 1}, 0},  {{0x03, 0x80, 1, 0, 3, 0}, 0},
      {{0x02, 0x80, 1, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRefreshHeader(d, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.result);
  }

  std::memset(d->mbRefreshMap, 0, 99);
  const uint8_t atZero[] = {0x02, 0x80, 0, 0, 3, 0};
  ASSERT_EQ(ParseRefreshHeader(d, atZero, 6), 6);
  for (int32_t i = 0; i < 99; ++i) EXPECT_EQ(d->mbRefreshMap[i], i >= 96 ? 1 : 0) << i;
  EndRefreshBand(d);
  for (int32_t i = 0; i < 99; ++i) EXPECT_EQ(d->mbRefreshMap[i], 3) << i;

  // A band longer than its position wraps to the end of the map.
  std::memset(d->mbRefreshMap, 0, 99);
  const uint8_t wrapping[] = {0x03, 0x80, 2, 0, 5, 0, 0, 0};
  ASSERT_EQ(ParseRefreshHeader(d, wrapping, 8), 8);
  EXPECT_EQ(d->refreshExtended, 1);
  for (int32_t i = 0; i < 99; ++i) EXPECT_EQ(d->mbRefreshMap[i], (i < 2 || i >= 96) ? 1 : 0) << i;
  EndRefreshBand(d);
  for (int32_t i = 0; i < 99; ++i) EXPECT_EQ(d->mbRefreshMap[i], 0) << i;
}

namespace {

struct ConversionCall {
  int calls = 0;
  const uint8_t* y = nullptr;
  uint8_t* dst = nullptr;
  int32_t args[5] = {};
};
ConversionCall gPacked;
ConversionCall gPlanes;

void RecordPacked(const uint8_t* y, const uint8_t*, const uint8_t*, uint8_t* dst, int32_t srcPitch,
                  int32_t planeHeight, int32_t width, int32_t rows, int32_t dstPitch) {
  ++gPacked.calls;
  gPacked.y = y;
  gPacked.dst = dst;
  gPacked.args[0] = srcPitch;
  gPacked.args[1] = planeHeight;
  gPacked.args[2] = width;
  gPacked.args[3] = rows;
  gPacked.args[4] = dstPitch;
}

void RecordPlanes(const uint8_t* y, const uint8_t*, const uint8_t*, uint8_t* dstY, uint8_t*, uint8_t*, int32_t,
                  int32_t, int32_t, int32_t rows, int32_t) {
  ++gPlanes.calls;
  gPlanes.y = y;
  gPlanes.dst = dstY;
  gPlanes.args[3] = rows;
}

// Installs recording conversions for the test's life and puts the slots back afterwards.
struct ConversionSlots {
  YUV420ToXRGB32Proc rgb32 = gCodecKernels.YUV420ToXRGB32.Get();
  YUV422ToYUY2Proc yuy2 = gCodecKernels.YUV422ToYUY2.Get();
  Planar420CopyPaddedProc planes = gCodecKernels.Planar420CopyPadded.Get();
  ConversionSlots() {
    gPacked = {};
    gPlanes = {};
    gCodecKernels.YUV420ToXRGB32.Set(RecordPacked);
    gCodecKernels.YUV422ToYUY2.Set(RecordPacked);
    gCodecKernels.Planar420CopyPadded.Set(RecordPlanes);
  }
  ~ConversionSlots() {
    gCodecKernels.YUV420ToXRGB32.Set(rgb32);
    gCodecKernels.YUV422ToYUY2.Set(yuy2);
    gCodecKernels.Planar420CopyPadded.Set(planes);
  }
};

}  // namespace

TEST(DecoderOutput, ConversionByCodeAndLayout) {
  DecoderFixture f;
  std::vector<uint8_t> arena, arena422;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);
  CODEC_CONTEXT* d422 = MakeDecoderInstance(arena422, 176, 144, 1);
  ASSERT_TRUE(d != nullptr && d422 != nullptr);
  // Installed after the instances: setting up an instance installs the kernel table afresh.
  ConversionSlots slots;
  uint8_t out[4];

  d->decodeOutputFormat = kDecodeOutputRgb32;
  const uint8_t* target = d->reconY;
  ASSERT_GT(CodecDecodeFrame(d, f.frames[0].data(), static_cast<int32_t>(f.frames[0].size()), out, nullptr, nullptr,
                             704, 144),
            0);
  EXPECT_EQ(gPacked.calls, 1);
  EXPECT_EQ(gPacked.y, target);
  EXPECT_EQ(gPacked.dst, out);
  const int32_t expected[5] = {176, 144, 176, 144, 704};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gPacked.args[i], expected[i]) << i;

  // An S frame shows the last decoded picture again.
  d->decodeOutputFormat = kDecodeOutputPlanes;
  ASSERT_EQ(CodecDecodeFrame(d, f.frames[2].data(), 7, out, out, out, 176, 144), 7);
  EXPECT_EQ(gPlanes.calls, 1);
  EXPECT_EQ(gPlanes.y, target);

  // Code 1 never converts; code 4 has no 4:2:2 form; code 2 has.
  d->decodeOutputFormat = kDecodeOutputNone;
  ASSERT_EQ(Decode(d, f.frames[2]), 7);
  d422->decodeOutputFormat = kDecodeOutputRgb32;
  ASSERT_EQ(Decode(d422, f.frames[2]), 7);
  EXPECT_EQ(gPacked.calls, 1);
  d422->decodeOutputFormat = kDecodeOutputYuy2;
  ASSERT_EQ(Decode(d422, f.frames[2]), 7);
  EXPECT_EQ(gPacked.calls, 2);
  EXPECT_EQ(gPlanes.calls, 1);
}

namespace {

// Vectors of the panning content with half-pel and older-picture variations, fields and intra
// macroblocks sprinkled in.
void PanVector(int32_t bx, int32_t by, int32_t* vx, int32_t* vy, int32_t* older) {
  *vx = 4096 - 4 + static_cast<int32_t>((bx * 7 + by * 3) % 5) - 2;
  *vy = 4096 - 2 + static_cast<int32_t>((bx + by * 5) % 3) - 1;
  *older = (bx / 2 + by / 2) % 5 == 0;
}

// A P frame, or an R frame whose refresh band ends before `position`.
std::string InterStep(ClosedLoop& loop, int32_t i, int32_t position = -1, int32_t count = 0) {
  const ClosedLoopRefresh refresh{position, count};
  return loop.Step([i, refresh](CODEC_CONTEXT* e, uint8_t* out) {
    return CodeInterTexture(e, out, PanVector, [i](int32_t mx, int32_t my) { return (mx + my + i) % 4 == 0; },
                            [i](int32_t mx, int32_t my) { return (mx * 5 + my + i) % 9 == 0; },
                            refresh.position >= 0 ? &refresh : nullptr);
  });
}

}  // namespace

TEST(DecoderClosedLoop, InterAndRefreshFramesWithMotionFieldsAndIntraBlocks) {
  for (int32_t cs : {0, 1}) {
    ClosedLoop loop(176, 144, cs);
    ASSERT_TRUE(loop.Ready());
    // I P P P S P I P R R(position 0) P: 99 macroblocks, bands of 9 (one column).
    for (int32_t i = 0; i < 11; ++i) {
      FillSyntheticPicture(SyntheticContent::Pan, i, 176, 144, cs, loop.InputY(), loop.InputU(), loop.InputV());
      loop.Encoder()->Q = 10 + 25 * (i % 5);
      std::string report;
      if (i % 5 == 0)
        report = loop.Step([](CODEC_CONTEXT* e, uint8_t* out) { return CodeIntraTexture(e, out, FieldPattern); });
      else if (i == 7)
        report = InterStep(loop, i, 45, 9);
      else if (i == 8)
        report = InterStep(loop, i, 0, 9);
      else
        report = InterStep(loop, i);
      ASSERT_EQ(report, "") << "layout " << cs << " frame " << i;
      if (i == 3) {
        ASSERT_EQ(loop.Step(CodeSkipFrame), "");
      }
    }
  }
}

TEST(DecoderClosedLoop, ReportsTheFirstDifferingBlock) {
  ClosedLoop loop(176, 144, 0);
  ASSERT_TRUE(loop.Ready());
  FillSyntheticPicture(SyntheticContent::ZonePlate, 0, 176, 144, 0, loop.InputY(), loop.InputU(), loop.InputV());
  loop.Encoder()->Q = 20;
  // A changed byte near the end of the frame lies in the luma coefficients (the last section).
  const std::string report = loop.Step([](CODEC_CONTEXT* e, uint8_t* out) {
    const int32_t bytes = CodeIntraTexture(e, out, nullptr);
    out[bytes - 40] ^= 0x10;
    return bytes;
  });
  EXPECT_NE(report.find("plane Y block"), std::string::npos) << report;
  EXPECT_NE(report.find("stage"), std::string::npos) << report;
}

TEST(DecoderClosedLoop, FramesOfTheInstanceItself) {
  ClosedLoop loop(352, 288, 0);
  ASSERT_TRUE(loop.Ready());
  loop.Encoder()->kbps = 3000;
  CodecSetFrameRate(loop.Encoder(), 25.0f);
  for (int32_t i = 0; i < 24; ++i) {
    FillSyntheticPicture(i < 12 ? SyntheticContent::Pan : SyntheticContent::SceneCut, i, 352, 288, 0, loop.InputY(),
                         loop.InputU(), loop.InputV());
    const std::string report = loop.Step(CodeWithInstance);
    ASSERT_EQ(report, "") << "frame " << i;
  }
}

TEST(DecoderFrames, FramesWithoutTexture) {
  DecoderFixture f;
  std::vector<uint8_t> arena;
  CODEC_CONTEXT* d = MakeDecoderInstance(arena, 176, 144, 0);
  ASSERT_NE(d, nullptr);
  auto frameOf = [](int32_t type, std::vector<uint8_t> sections) {
    std::vector<uint8_t> frame(7);
    WriteFrameHeader(&frame[4], type, 176, 144, 1);
    frame.insert(frame.end(), sections.begin(), sections.end());
    WriteU32LE(frame.data(), static_cast<uint32_t>(frame.size() - 4));
    return frame;
  };
  const std::vector<uint8_t> noTexture = {0x01, 0x80, 0x00, 0x00};  // side information with N = 0

  // An I frame without texture shows a flat picture, whatever its target held, and still becomes the
  // reference.
  std::memset(d->reconY, 7, 176 * 144);
  std::memset(d->reconV, 9, 88 * 72);
  const std::vector<uint8_t> emptyI = frameOf(kFrameTypeI, noTexture);
  ASSERT_EQ(Decode(d, emptyI), static_cast<int32_t>(emptyI.size()));
  EXPECT_EQ(Plane(d->refY, 176 * 144), std::vector<uint8_t>(176 * 144, kIntraTargetFill));
  EXPECT_EQ(Plane(d->refV, 88 * 72), std::vector<uint8_t>(88 * 72, kIntraTargetFill));

  // After a real picture, a P frame with an empty macroblock structure and no texture shows the
  // picture again: every macroblock a 16x16 zero vector.
  ASSERT_GT(Decode(d, f.frames[0]), 0);
  const std::vector<uint8_t> picture = Plane(d->refY, 176 * 144);
  const std::vector<uint8_t> pictureU = Plane(d->refU, 88 * 72);
  std::vector<uint8_t> sections = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
  sections.insert(sections.end(), noTexture.begin(), noTexture.end());
  const std::vector<uint8_t> emptyP = frameOf(kFrameTypeP, sections);
  ASSERT_EQ(Decode(d, emptyP), static_cast<int32_t>(emptyP.size()));
  EXPECT_EQ(Plane(d->refY, 176 * 144), picture);
  EXPECT_EQ(Plane(d->refU, 88 * 72), pictureU);
  for (int32_t i = 0; i < 176 * 144 / 64; ++i) EXPECT_EQ(d->blockRecordsY[i].HasTexture, 0);
}
