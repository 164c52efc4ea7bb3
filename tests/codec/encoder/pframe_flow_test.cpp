#include "codec/encoder/pframe_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/decoder/decoder.h"
#include "codec/encoder/codec_stages.h"

namespace {

// One instance's refresh state over its own map.
struct RefreshInstance {
  CODEC_CONTEXT ctx{};
  std::vector<uint8_t> map;
  std::vector<int32_t> refreshed;  // times each own macroblock was marked 1
  RefreshInstance(int32_t width, int32_t height, int32_t distance) {
    ctx.width = width;
    ctx.height = height;
    ctx.intraRefresh = 1;
    ctx.maxIFrameDistance = distance;
    map.assign(static_cast<size_t>((width / 16) * (height / 16)), 3);
    refreshed.assign(map.size(), 0);
    ctx.mbRefreshMap = map.data();
  }
  // One R frame that goes out: the band update, then the tally of this frame's macroblocks.
  int32_t Frame() {
    BeginRefreshFrame(&ctx);
    ctx.frameType = kFrameTypeR;
    UpdateRefreshBand(&ctx);
    SettleRefreshBand(&ctx);
    int32_t marked = 0;
    for (size_t i = 0; i < map.size(); ++i) {
      if (map[i] == 1) {
        ++refreshed[i];
        ++marked;
      }
    }
    EXPECT_EQ(marked, ctx.refreshCount);
    return ctx.refreshCount;
  }
  // A frame that ends as `type` after `attempts` R attempts (0: it was that type from the start).
  void FrameEndingAs(int32_t type, int attempts) {
    BeginRefreshFrame(&ctx);
    ctx.frameType = kFrameTypeR;
    for (int i = 0; i < attempts; ++i) UpdateRefreshBand(&ctx);
    ctx.frameType = type;
    SettleRefreshBand(&ctx);
  }
};

TEST(RefreshSection, CarriesTheBandAfterTheUpdate) {
  CODEC_CONTEXT ctx{};
  ctx.refreshStart = 0x1234;
  ctx.refreshCount = 27;
  uint8_t out[8] = {};
  EXPECT_EQ(WriteRefreshSection(&ctx, out), 6);
  const uint8_t expected[6] = {0x02, 0x80, 0x34, 0x12, 27, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// 1920 x 1088 in one instance: 8160 macroblocks over 300 frames, 27 a frame; the 303rd frame refreshes
// the last 6 and the next cycle starts again at the first column.
TEST(UpdateRefreshBand, FullHdCycleOfThreeHundredAndThreeFrames) {
  RefreshInstance r(1920, 1088, kNoIFrameDistance);
  for (int f = 1; f <= 302; ++f) {
    ASSERT_EQ(r.Frame(), 27) << f;
    EXPECT_EQ(r.ctx.refreshColumnX, ((f - 1) * 27 / 68) * 16) << f;
    EXPECT_EQ(r.ctx.refreshStart, f * 27);
  }
  EXPECT_EQ(r.Frame(), 6);
  EXPECT_EQ(r.ctx.refreshPos, 0);
  EXPECT_EQ(r.ctx.refreshStart, 0);
  for (int32_t n : r.refreshed) EXPECT_EQ(n, 1);
  EXPECT_EQ(r.ctx.refreshPeriod, 300);
  EXPECT_EQ(r.Frame(), 27);
  EXPECT_EQ(r.ctx.refreshColumnX, 0);
  EXPECT_EQ(r.map[0], 1);
  EXPECT_EQ(r.map[27], 3);
}

TEST(UpdateRefreshBand, SmallPictureRefreshesThroughTheCarry) {
  RefreshInstance r(64, 48, 300);  // 12 macroblocks: one every 25 frames
  int32_t total = 0;
  for (int f = 1; f <= 300; ++f) {
    const int32_t n = r.Frame();
    EXPECT_EQ(n, f % 25 == 0 ? 1 : 0) << f;
    total += n;
  }
  EXPECT_EQ(total, 12);
  for (int32_t n : r.refreshed) EXPECT_EQ(n, 1);
  EXPECT_EQ(r.ctx.refreshPos, 0);
}

TEST(UpdateRefreshBand, DistanceOfZeroRefreshesEverythingEachFrame) {
  RefreshInstance r(64, 48, 0);
  EXPECT_EQ(r.Frame(), 12);
  EXPECT_EQ(r.ctx.refreshPeriod, 1);
  EXPECT_EQ(r.Frame(), 12);
}

// Three linked slices of 23, 23 and 22 macroblock rows: each refreshes each of its own macroblocks once
// per cycle, the shorter one following the tallest one's positions from the bottom of each column.
TEST(UpdateRefreshBand, UnevenSliceChainRefreshesEveryMacroblockOnce) {
  std::vector<std::unique_ptr<RefreshInstance>> slices;
  for (int32_t height : {368, 368, 352}) slices.push_back(std::make_unique<RefreshInstance>(320, height, 60));
  for (size_t i = 0; i < slices.size(); ++i) {
    slices[i]->ctx.prevSlice = i > 0 ? &slices[i - 1]->ctx : nullptr;
    slices[i]->ctx.nextSlice = i + 1 < slices.size() ? &slices[i + 1]->ctx : nullptr;
  }
  EXPECT_EQ(RefreshChainRows(&slices[2]->ctx), 23);
  // 460 positions, 7 a frame: the cycle ends in the 66th frame.
  for (int f = 1; f <= 66; ++f) {
    for (auto& s : slices) s->Frame();
    EXPECT_EQ(slices[0]->ctx.refreshPos, slices[2]->ctx.refreshPos);
  }
  EXPECT_EQ(slices[0]->ctx.refreshPos, 0);
  for (auto& s : slices)
    for (int32_t n : s->refreshed) EXPECT_EQ(n, 1);
  // The short slice skips the top row of each column: the band's first frame of the next cycle covers
  // 7 positions of column 0, rows 0..6, of which rows 1..6 are its own rows 0..5.
  EXPECT_EQ(slices[2]->Frame(), 6);
  EXPECT_EQ(slices[0]->Frame(), 7);
}

TEST(UpdateRefreshBand, EveryAttemptAtAFrameGivesTheSameBand) {
  RefreshInstance r(320, 240, 30);
  for (int f = 1; f <= 5; ++f) r.Frame();
  const int32_t pos = r.ctx.refreshPos, start = r.ctx.refreshStart;
  BeginRefreshFrame(&r.ctx);
  r.ctx.frameType = kFrameTypeR;
  UpdateRefreshBand(&r.ctx);
  const std::vector<uint8_t> first = r.map;
  const int32_t firstPos = r.ctx.refreshPos, firstStart = r.ctx.refreshStart, firstCount = r.ctx.refreshCount;
  EXPECT_NE(firstPos, pos);
  UpdateRefreshBand(&r.ctx);  // the same frame again (a coarser quantiser after an overflow)
  EXPECT_EQ(r.map, first);
  EXPECT_EQ(r.ctx.refreshPos, firstPos);
  EXPECT_EQ(r.ctx.refreshStart, firstStart);
  EXPECT_EQ(r.ctx.refreshCount, firstCount);
  SettleRefreshBand(&r.ctx);
  EXPECT_EQ(r.ctx.refreshPos, firstPos) << "an R frame that goes out keeps its band";
  // The pipeline does not send it (replaced by S frames): the band goes back, and the next frame
  // refreshes the same macroblocks.
  CodecFrameNotSent(&r.ctx);
  EXPECT_EQ(r.ctx.refreshPos, pos);
  EXPECT_EQ(r.ctx.refreshStart, start);
  r.Frame();
  EXPECT_EQ(r.map, first);
  EXPECT_EQ(r.ctx.refreshStart, firstStart);
}

// An R attempt that ends as an I or S frame never shows its band to the decoder: the end of that frame
// puts the band back, and the next R frame refreshes that band instead of skipping it.
TEST(UpdateRefreshBand, BandOfAFrameThatWentOutAsIOrSIsRefreshedNext) {
  for (int32_t type : {kFrameTypeI, kFrameTypeS}) {
    RefreshInstance r(320, 240, 30);
    for (int f = 1; f <= 4; ++f) r.Frame();
    const int32_t start = r.ctx.refreshStart;
    r.FrameEndingAs(type, 2);
    EXPECT_EQ(r.ctx.refreshStart, start) << type;
    const std::vector<uint8_t> band = r.map;
    r.Frame();
    EXPECT_EQ(r.map, band) << type;
    EXPECT_EQ(r.ctx.refreshStart, start + r.ctx.refreshCount) << type;
    // A frame that is I or S from the start (no band update) changes nothing.
    r.FrameEndingAs(type, 0);
    r.Frame();
    EXPECT_NE(r.map, band) << type;
    EXPECT_EQ(r.ctx.refreshStart, start + 2 * r.ctx.refreshCount) << type;
  }
}

// A frame the pipeline does not send undoes only a band that frame moved: after a frame that was S
// from the start, nothing, not even a band that ended a cycle just before.
TEST(UpdateRefreshBand, NotSentUndoesOnlyABandThatNeverWentOut) {
  RefreshInstance r(320, 240, 30);  // 300 macroblocks, 10 a frame
  for (int f = 1; f <= 30; ++f) r.Frame();  // the cycle ends
  ASSERT_EQ(r.ctx.refreshPos, 0);
  ASSERT_EQ(r.ctx.refreshStart, 0);
  r.FrameEndingAs(kFrameTypeS, 0);  // dropped before any band update
  CodecFrameNotSent(&r.ctx);
  EXPECT_EQ(r.Frame(), 10);
  EXPECT_EQ(r.ctx.refreshStart, 10) << "the next cycle starts at the first macroblock";
  EXPECT_EQ(r.map[0], 1);
  EXPECT_EQ(r.map[10], 3);
}

// What the decoder keeps of the band: its own map, marked from the section 62 of each R frame it
// receives by the decoder's own header parsing.
struct DecoderBand {
  CODEC_CONTEXT ctx{};
  std::vector<uint8_t> map;
  DecoderBand(int32_t width, int32_t height) {
    ctx.width = width;
    ctx.height = height;
    map.assign(static_cast<size_t>((width / 16) * (height / 16)), 3);
    ctx.mbRefreshMap = map.data();
  }
};

// One picture of a sliced stream: each slice's outcome, one letter per slice. R: coded as R; s: an R
// attempt that the slice turned into an S frame; S: an S frame before any band update (the slice's
// budget was spent); I: an R attempt re-coded as an I frame; 2: an R frame in two attempts. "-" alone:
// the pipeline dropped the picture before coding; a trailing "x": the coded picture does not fit the
// packets and is not sent.
struct BandSequence {
  const char* name;
  std::vector<std::string> pictures;
};

// The encoder's band of every R frame the decoder receives equals the decoder's, macroblock for
// macroblock, whatever the pictures before it were; the pipeline's rules: a picture in which any slice
// ends as S goes out as S frames from every slice, and a picture not sent is withdrawn from every slice.
TEST(UpdateRefreshBand, FollowsWhatTheDecoderReceivedInEverySequence) {
  const BandSequence sequences[] = {
      {"all sent", {"RR", "RR", "RR", "RR", "RR", "RR", "RR", "RR"}},
      {"replaced, then S before the band moves", {"RR", "Rs", "SS", "RR", "RR", "RR", "RR"}},
      {"replaced, then one slice S before the band moves", {"RR", "Rs", "SR", "RR", "RR", "RR", "RR"}},
      {"replaced twice, then S", {"RR", "sR", "Rs", "SS", "SS", "RR", "RR", "RR"}},
      {"replaced, dropped, then S", {"RR", "Rs", "-", "SS", "RR", "RR", "RR"}},
      {"not sent, then S", {"RR", "RRx", "SS", "RR", "RR", "RR", "RR"}},
      {"two attempts, I frame, S", {"R2", "2R", "IR", "RI", "R2", "SS", "2s", "RR", "RR"}},
      {"across the end of a cycle", {"RR", "RR", "RR", "RR", "Rs", "SS", "RR", "RRx", "RR", "RR", "RR", "RR"}},
  };
  // Two slices of a chain of uneven height (the last two of 8 slices of 480 lines: 4 and 2 macroblock
  // rows), refreshed in 5 frames: the sequences run past the end of a cycle.
  for (const BandSequence& seq : sequences) {
    RefreshInstance tall(720, 64, 5), shortSlice(720, 32, 5);
    tall.ctx.nextSlice = &shortSlice.ctx;
    shortSlice.ctx.prevSlice = &tall.ctx;
    RefreshInstance* slices[2] = {&tall, &shortSlice};
    DecoderBand decoders[2] = {DecoderBand(720, 64), DecoderBand(720, 32)};
    int received = 0;
    for (size_t p = 0; p < seq.pictures.size(); ++p) {
      const std::string& picture = seq.pictures[p];
      if (picture == "-") continue;  // the slices code an S frame without compressing
      bool anyS = false;
      for (int i = 0; i < 2; ++i) {
        const char outcome = picture[static_cast<size_t>(i)];
        RefreshInstance& r = *slices[i];
        switch (outcome) {
          case 'R': r.FrameEndingAs(kFrameTypeR, 1); break;
          case '2': r.FrameEndingAs(kFrameTypeR, 2); break;
          case 's': r.FrameEndingAs(kFrameTypeS, 1); break;
          case 'S': r.FrameEndingAs(kFrameTypeS, 0); break;
          case 'I': r.FrameEndingAs(kFrameTypeI, 1); break;
          default: FAIL() << seq.name << ": outcome " << outcome;
        }
        anyS = anyS || r.ctx.frameType == kFrameTypeS;
      }
      const bool sent = picture.size() < 3 && !anyS;
      if (!sent) {
        for (RefreshInstance* r : slices) CodecFrameNotSent(&r->ctx);
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        RefreshInstance& r = *slices[i];
        if (r.ctx.frameType != kFrameTypeR) continue;  // an I frame leaves the decoder's map alone
        uint8_t section[kRefreshSectionBytes];
        WriteRefreshSection(&r.ctx, section);
        DecoderBand& d = decoders[i];
        ASSERT_EQ(ParseRefreshHeader(&d.ctx, section, kRefreshSectionBytes), kRefreshSectionBytes);
        EXPECT_EQ(r.map, d.map) << seq.name << ", picture " << p << ", slice " << i;
        EndRefreshBand(&d.ctx);
        ++received;
      }
    }
    EXPECT_GT(received, 0) << seq.name;
  }
}

}  // namespace
