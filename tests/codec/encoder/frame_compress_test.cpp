/*
 * Checks how a frame's attempts are judged, repeated, replaced and counted, with scripted stages
 * in place of real coding. The fixture's compression tests queue attempt results in gScript and
 * call CodecCompressFrame; ScriptedCore logs the attempts in gCalls, and the tests compare that
 * log, the output bytes and the rate fields of the context. Others call UpdateRateStatistics or
 * CodecEncodeSFrame directly. Further tests build whole instances, either to run down to the
 * texture coder or to compare plane snapshots around abandoned attempts. Stages, coders and
 * scripts are global, so a test sets them first and hands the codec its own back afterwards.
 */
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_compress.h"
#include "codec/encoder/pframe_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <deque>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/reconstruct.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/macroblock_info_neutral.h"
#include "codec/encoder/rate_control.h"
#include "tests/support/codec_test_instance.h"

namespace {

// A scripted frame core: each call takes the next result and records the frame type and Q it saw.
struct Call {
  int32_t type;
  int32_t q;
};
std::deque<int32_t> gScript;
std::vector<Call> gCalls;
int gReconstructions = 0;
int gSwaps = 0;
int gResets = 0;

int32_t ScriptedCore(CODEC_CONTEXT* ctx, uint8_t* position) {
  // Logged before the result is taken, so the entry holds the type and Q the loop chose for this
  // attempt.
  gCalls.push_back({ctx->frameType, ctx->Q});
  EXPECT_FALSE(gScript.empty()) << "the loop asked for more attempts than scripted";
  // EXPECT_FALSE lets the call go on, so a small size ends the loop here instead of a read from an
  // empty deque.
  if (gScript.empty()) return 10;
  const int32_t n = gScript.front();
  gScript.pop_front();
  // Sizes of 4096 and more are only reported, not written, so the tests of oversized frames need
  // no payload of that length.
  if (n > 0 && n < 4096) std::memset(position, 0x5A, static_cast<size_t>(n));
  return n;
}
// The counting stages do no plane work. A dropped frame must leave the reconstruction and swap
// counts alone.
void CountReconstruct(CODEC_CONTEXT*) { ++gReconstructions; }
int32_t CountSwap(CODEC_CONTEXT*, int32_t) {
  ++gSwaps;
  return 0;
}
void CountReset(CODEC_CONTEXT*) { ++gResets; }

class FrameCompress : public ::testing::Test {
 protected:
  // Some tests call this again midway for a second scenario. Script, log and counters start
  // afresh, but only the context fields assigned below return to their start values; the others
  // keep what the previous frame left.
  void SetUp() override {
    gScript.clear();
    gCalls.clear();
    gReconstructions = gSwaps = gResets = 0;
    const FRAME_CODING_STAGES stages = {ScriptedCore, CountReconstruct, CountSwap, CountReset};
    SetFrameCodingStages(&stages);
    ASSERT_EQ(CodecArenaInit(arenaBlock_.data(), arenaBlock_.size()), 1);
    ctx_.arena = reinterpret_cast<CODEC_ARENA*>(arenaBlock_.data());
    ctx_.outputBuffer = out_.data();
    // An instance of 352x240 at 1000 kbit/s, 25 fps, 1 s latency after a few frames.
    ctx_.width = 352;
    ctx_.height = 240;
    // One frame's share at this setting is 1000 x 1024 / 8 / 25 = 5120 bytes.
    ctx_.kbps = 1000;
    ctx_.fps = 25;
    ctx_.latencySeconds = 1.0f;
    ctx_.bufferControl = 1;
    ctx_.budgetChecks = 1;
    ctx_.adaptiveIntra = 1;
    ctx_.headerFlag = 1;
    ctx_.qualityLimitI = 40;
    ctx_.qualityLimitP = 200;
    ctx_.maxIFrameDistance = 100000000;
    ctx_.qualityI = 10;
    ctx_.qualityP = 20;
    ctx_.qualitySum = 70;
    ctx_.qualityCount = 10;
    ctx_.qualityAverage = 7;
    // A count of 10 keeps the first-frame exception out; the test that wants it sets 0 itself.
    ctx_.frameCount = 10;
    ctx_.lastISize = 20000;
    ctx_.lastPSize = 4000;
    ctx_.lastFrameType = kFrameTypeP;
    ctx_.framesSinceI = 5;
    ctx_.Buffer = 100000;
    ctx_.frameBytes = 4000;
    ctx_.frameType = kFrameTypeP;
    ctx_.Q = 20;
  }
  // The stage table outlives the fixture. Without this, later tests would still run on
  // ScriptedCore.
  void TearDown() override { SetFrameCodingStages(nullptr); }
  int32_t Compress() { return CodecCompressFrame(&ctx_, out_.data(), -1); }

  // The context holds raw pointers into these vectors, so they get their full size here and must
  // not be resized during a test.
  std::vector<uint8_t> arenaBlock_ = std::vector<uint8_t>(1 << 20);
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kCodecOutputBufferBytes);
  CODEC_CONTEXT ctx_{};
};

// The scripted 1000 bytes follow a 4-byte length prefix and a 3-byte header, 1007 in all. The
// prefix leaves out its own 4 bytes and reads 1003.
TEST_F(FrameCompress, CodedFrameHasPrefixHeaderAndSections) {
  gScript = {1000};
  ASSERT_EQ(Compress(), 1007);
  EXPECT_EQ(ctx_.frameBytes, 1007);
  EXPECT_EQ(ReadU32LE(out_.data()), 1003u);
  int32_t type = 0, w = 0, h = 0, flag = 0;
  ASSERT_EQ(ParseFrameHeader(out_.data() + 4, &type, &w, &h, &flag), 3);
  EXPECT_EQ(type, kFrameTypeP);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(gReconstructions, 1);
  EXPECT_EQ(gSwaps, 1);
  // Statistics of a P frame.
  EXPECT_EQ(ctx_.Buffer, 100000 - 1007);
  EXPECT_EQ(ctx_.lastPSize, 1007);
  EXPECT_EQ(ctx_.qualityP, 20);
  EXPECT_EQ(ctx_.pFrameCount, 1);
  EXPECT_EQ(ctx_.framesSinceI, 6);
  EXPECT_EQ(ctx_.lastSizes[3], 1007);
  EXPECT_EQ(ctx_.lastFrameType, kFrameTypeP);
  EXPECT_EQ(ctx_.frameCount, 11);
  EXPECT_DOUBLE_EQ(ctx_.bitsTotal, 8.0 * 1007 + 16);
}

TEST_F(FrameCompress, OverflowLadderEndsInAnSFrame) {
  // P below qMax -> P at qMax -> I at qMax -> S.
  gScript = {750000, 750000, 750000};
  // The S frame is written without a call to the core, so three attempts use up the script and
  // gCalls ends with three entries.
  ASSERT_EQ(Compress(), kSFrameBytes);
  ASSERT_EQ(gCalls.size(), 3u);
  EXPECT_EQ(gCalls[0].type, kFrameTypeP);
  EXPECT_EQ(gCalls[0].q, 20);
  EXPECT_EQ(gCalls[1].type, kFrameTypeP);
  EXPECT_EQ(gCalls[1].q, 200);
  EXPECT_EQ(gCalls[2].type, kFrameTypeI);
  EXPECT_EQ(gCalls[2].q, 200);
  EXPECT_EQ(ctx_.frameType, kFrameTypeS);
  EXPECT_EQ(ctx_.WasOverflowType, 3);
  // Both stored qualities keep the 200 reached on the ladder, although no coded frame came out of
  // it.
  EXPECT_EQ(ctx_.qualityI, 200);
  EXPECT_EQ(ctx_.qualityP, 200);
  EXPECT_EQ(ReadU32LE(out_.data()), 3u);
  // A drop yields no new picture, so the reference has to stay as it is: no reconstruction and no
  // swap.
  EXPECT_EQ(gReconstructions, 0);
  EXPECT_EQ(gSwaps, 0);
  EXPECT_EQ(ctx_.droppedRun, 1);
}

TEST_F(FrameCompress, AnIFrameThatNeverFitsIsDroppedEveryTimeWithALineASecondAtMost) {
  // A rate far below what the picture needs: every picture overflows and is dropped.
  constexpr int kPictures = 40;
  const auto begin = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  for (int i = 0; i < kPictures; ++i) {
    ctx_.frameType = kFrameTypeI;
    ctx_.Q = 200;
    gScript = {750000};
    ASSERT_EQ(Compress(), kSFrameBytes);
    ASSERT_EQ(ctx_.WasOverflowType, 3);
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  int lines = 0;
  for (size_t at = printed.find("LN2874 Dropped!!!"); at != std::string::npos;
       at = printed.find("LN2874 Dropped!!!", at + 1))
    ++lines;
  // The limit follows the measured time, because a slow run may print again: 0.3 s allows one
  // line, 2.4 s allows three.
  EXPECT_LE(lines, static_cast<int>(seconds) + 1) << "over " << seconds << " s";
}

TEST_F(FrameCompress, OverflowingRFrameGoesFromQMaxStraightToS) {
  ctx_.frameType = kFrameTypeR;
  ctx_.intraRefresh = 1;
  gScript = {750000, 750000};
  EXPECT_EQ(Compress(), kSFrameBytes);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].type, kFrameTypeR);
  EXPECT_EQ(gCalls[1].q, 200);
  EXPECT_EQ(ctx_.WasOverflowType, 3);
}

TEST_F(FrameCompress, OverflowingIFrameAtQMaxBecomesS) {
  ctx_.frameType = kFrameTypeI;
  ctx_.Q = 200;
  gScript = {750000};
  EXPECT_EQ(Compress(), kSFrameBytes);
  EXPECT_EQ(ctx_.WasOverflowType, 3);
}

TEST_F(FrameCompress, IFrameRequestCodesTheFrameAgainAsI) {
  gScript = {-1, 3000};
  ctx_.lastQualityI = 0;
  EXPECT_EQ(Compress(), 3007);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].type, kFrameTypeI);
  EXPECT_EQ(ctx_.lastFrameType, kFrameTypeI);
  EXPECT_EQ(ctx_.framesSinceI, 1);
  EXPECT_EQ(ctx_.lastISize, 3007);
  EXPECT_EQ(gResets, 1);
  // An I frame that asks for an I frame cannot be coded.
  gScript = {-1};
  ctx_.frameType = kFrameTypeI;
  // There is no other type to switch to, so the call returns 0. Another attempt would find the
  // script empty and fail the test.
  EXPECT_EQ(Compress(), 0);
}

TEST_F(FrameCompress, BudgetDropReplacesAnOversizedFrame) {
  // 60000 bytes with 20000 in the buffer: Buffer < round(60007 - 512000 / 25) and 60007 bytes run at
  // 11720 kbit/s, above the target.
  ctx_.Buffer = 20000;
  gScript = {60000};
  // The bound is 60007 - 20480 = 39527. A buffer of 20000 lies below it and the frame is replaced;
  // the 60000 used further down lies above it and the frame is kept.
  EXPECT_EQ(Compress(), kSFrameBytes);
  EXPECT_EQ(ctx_.frameType, kFrameTypeS);
  EXPECT_EQ(ctx_.qualityP, 20);     // the P frame's Q is kept
  EXPECT_EQ(ctx_.lastPSize, 4000);  // and the previous frame's size
  EXPECT_EQ(ctx_.Q, 200);           // the S frame takes qualityLimitP
  // Only the 7 bytes of the S frame are taken from the buffer, not the 60007 of the abandoned
  // attempt.
  EXPECT_EQ(ctx_.Buffer, 20000 - kSFrameBytes);
  // The same frame with room in the buffer is kept.
  SetUp();
  // Has to follow SetUp, which puts Buffer back to 100000.
  ctx_.Buffer = 60000;
  gScript = {60000};
  EXPECT_EQ(Compress(), 60007);
}

TEST_F(FrameCompress, NegativeBufferDropsUntilASecondWithoutFrames) {
  ctx_.Buffer = -10;
  ctx_.framesSinceCoded = 3;
  // The debt decides before any coding: the script is empty, so a call of the core would fail the
  // test. The S frame still costs its 7 bytes, -10 - 7 = -17.
  EXPECT_EQ(Compress(), kSFrameBytes);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(ctx_.framesSinceCoded, 4);
  EXPECT_EQ(ctx_.Buffer, -17);
  // After 25 frames (one second) without a coded frame the next one is coded despite the debt.
  ctx_.framesSinceCoded = 25;
  // The dropped frame left type S behind, so the next picture has to be made a P frame again.
  ctx_.frameType = kFrameTypeP;
  ctx_.lastFrameType = kFrameTypeS;
  gScript = {500};
  EXPECT_EQ(Compress(), 507);
  // The very first frame is never dropped.
  SetUp();
  ctx_.frameCount = 0;
  ctx_.Buffer = -10;
  gScript = {500};
  EXPECT_EQ(Compress(), 507);
}

TEST_F(FrameCompress, SizeWithoutHeaderEntryCodesNothing) {
  ctx_.width = 5000;
  gScript = {};
  const double frames = ctx_.frameCount;
  // Width 5000 has no header entry, so the call ends with 0 before the core runs and the picture
  // is not counted.
  EXPECT_EQ(Compress(), 0);
  EXPECT_EQ(ctx_.frameCount, frames);
}

TEST_F(FrameCompress, EncodeSFrameWritesSevenBytes) {
  ctx_.Buffer = 50000;
  ctx_.droppedRun = 2;
  // This call reports success as 1 and leaves the size in frameBytes, whereas CodecCompressFrame
  // returns the size. It also refills the buffer: 50000 + 5120 - 7 = 55113.
  EXPECT_EQ(CodecEncodeSFrame(&ctx_), 1);
  EXPECT_EQ(ctx_.frameBytes, 7);
  EXPECT_EQ(ctx_.lastFrameBytes, 7);
  EXPECT_EQ(ReadU32LE(out_.data()), 3u);
  EXPECT_EQ(out_[4], 0xD7);
  EXPECT_EQ(ReadU16LE(out_.data() + 5) >> 14, 3);  // kind S
  EXPECT_EQ(ctx_.Buffer, 50000 + 5120 - 7);        // refilled by one frame, less the S frame
  EXPECT_EQ(ctx_.droppedRun, 3);
  EXPECT_EQ(ctx_.framesSinceCoded, 1);
  EXPECT_EQ(gSwaps, 0);
  EXPECT_EQ(gReconstructions, 0);
}

TEST_F(FrameCompress, StatisticsAfterAnIFrame) {
  ctx_.frameType = kFrameTypeI;
  ctx_.Q = 12;
  ctx_.frameBytes = 30000;
  ctx_.pFrameCount = 4;
  ctx_.pQualitySum = 42;
  ctx_.pBytesSum = 10002;
  ctx_.framesSinceI = 30;  // more than a second since the last I frame
  UpdateRateStatistics(&ctx_);
  EXPECT_EQ(ctx_.qualityP, 11);  // round(10.5)
  EXPECT_EQ(ctx_.lastPSize, 2501);
  EXPECT_EQ(ctx_.qualityI, 12);
  EXPECT_EQ(ctx_.lastISize, 30000);
  EXPECT_EQ(ctx_.longGapCount, 1);
  EXPECT_EQ(ctx_.framesSinceI, 1);
  EXPECT_EQ(ctx_.qualitySum, 82);
  EXPECT_EQ(ctx_.qualityCount, 11);
  EXPECT_EQ(gResets, 1);
  // The following P frame.
  ctx_.frameType = kFrameTypeP;
  ctx_.frameBytes = 3000;
  UpdateRateStatistics(&ctx_);
  EXPECT_EQ(ctx_.framesSinceI, 2);
}

TEST_F(FrameCompress, QualityWindowShrinksAfterLongGaps) {
  ctx_.frameType = kFrameTypeP;
  ctx_.frameBytes = 1000;
  ctx_.Q = 30;
  ctx_.qualityCount = 300;  // above 10 x fps
  ctx_.longGapCount = 2;
  ctx_.qualityAverage = 9;
  // This frame makes 301 samples, above 10 x 25 = 250, so the window shrinks to 150. The sum is
  // rebuilt from the stored average, 9 x 150 = 1350, so that sum / count still gives 9.
  UpdateRateStatistics(&ctx_);
  EXPECT_EQ(ctx_.qualityCount, 150);  // 301 / 2, within 250
  EXPECT_EQ(ctx_.longGapCount, 0);
  EXPECT_EQ(ctx_.qualitySum, 9 * 150);
}

TEST_F(FrameCompress, OverflowHoldGrowsWhileOverflowingThenCountsDown) {
  ctx_.frameType = kFrameTypeP;
  ctx_.frameBytes = 1000;
  ctx_.WasOverflowType = 2;
  // The hold rises from 0 to 25, one second of frames at this rate, and the next frame without an
  // overflow takes 1 off.
  UpdateRateStatistics(&ctx_);
  EXPECT_EQ(ctx_.overflowHold, 25);
  ctx_.WasOverflowType = 0;
  UpdateRateStatistics(&ctx_);
  EXPECT_EQ(ctx_.overflowHold, 24);
}

TEST_F(FrameCompress, NullStagesKeepTheCodecsOwn) {
  const FRAME_CODING_STAGES partial = {ScriptedCore, nullptr, nullptr, nullptr};
  // A null entry selects the codec's own stage, not the one installed before: reconstruct becomes
  // ReconstructFrame although SetUp had put CountReconstruct there.
  SetFrameCodingStages(&partial);
  const FRAME_CODING_STAGES s = GetFrameCodingStages();
  EXPECT_EQ(s.compressByType, &ScriptedCore);
  EXPECT_EQ(s.reconstruct, &ReconstructFrame);
  EXPECT_EQ(s.swapReference, &CodecSwapReference);
  EXPECT_EQ(s.resetMacroblocks, &SetMacroblockInfoNeutral);
  SetFrameCodingStages(nullptr);
  EXPECT_EQ(GetFrameCodingStages().compressByType, &CompressFrameByType);
}

}  // namespace

namespace {

int32_t gTextureSize = 0;
// Writes exactly as many bytes as it reports, so the frame's size follows from gTextureSize and
// 0xA5 must appear right after the 7 bytes of prefix and header.
int32_t WritingTexture(CODEC_CONTEXT*, int32_t, int32_t, uint8_t* out, int32_t) {
  std::memset(out, 0xA5, static_cast<size_t>(gTextureSize));
  return gTextureSize;
}

// An inter-frame coder that asks for an I frame every time.
int32_t AskForIFrame(CODEC_CONTEXT*, uint8_t*, int32_t) { return -1; }

// The whole road of an instance's frame: rate control, the attempt loop, the type dispatch, the frame
// core and a texture coder that writes a fixed number of bytes.
TEST(FrameCompressRoad, EveryFrameIsAnIFrameWhenTheInterFrameCoderAsksForOne) {
  CodecTestInstance inst(352, 240);
  CODEC_CONTEXT* ctx = inst.get();
  ASSERT_NE(ctx, nullptr);
  ctx->kbps = 2000;
  ctx->fps = 25;
  ctx->latencySeconds = 1.0f;
  ctx->bufferControl = 1;
  ctx->budgetChecks = 1;
  ctx->analysisEnable = 1;
  // Only the two lowest coders are replaced. The -1 of AskForIFrame therefore has to travel up
  // through the codec's own stages to the attempt loop.
  SetFrameTextureCoder(WritingTexture);
  SetInterFrameCoder(AskForIFrame);
  gTextureSize = 3000;
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(CodecEncodeFrame(ctx, -1), 1) << frame;
    EXPECT_EQ(ctx->lastFrameBytes, 3007);
    EXPECT_EQ(ctx->lastFrameType, kFrameTypeI);
    EXPECT_EQ(ReadU32LE(ctx->outputBuffer), 3003u);
    EXPECT_EQ(ctx->outputBuffer[7], 0xA5);
    EXPECT_EQ(ctx->framesSinceI, 1);
  }
  EXPECT_EQ(ctx->iFrameCount, 5);
  EXPECT_EQ(ctx->coreCount, 5);
  SetFrameTextureCoder(nullptr);
  SetInterFrameCoder(nullptr);
}

// A target of 0 or less (fixed quality) runs the whole road without a division by the target: every
// call codes a frame (I, or S when the empty budget drops it).
TEST(FrameCompressRoad, TargetOfZeroOrLessCodesFrames) {
  SetInterFrameCoder(AskForIFrame);
  // The inner loop alternates bufferControl 0, 1, 0, 1, so both targets run with and without it.
  for (int32_t kbps : {0, -5}) {
    CodecTestInstance inst(176, 144);
    CODEC_CONTEXT* ctx = inst.get();
    ASSERT_NE(ctx, nullptr);
    for (int frame = 0; frame < 4; ++frame) {
      // Set again for each picture, so that a value changed by the previous one, such as Q, does
      // not carry over.
      ctx->kbps = kbps;
      ctx->fps = 25;
      ctx->latencySeconds = 1.0f;
      ctx->bufferControl = frame % 2;
      ctx->budgetChecks = 1;
      ctx->analysisEnable = 1;
      ctx->Q = 12;
      ASSERT_EQ(CodecEncodeFrame(ctx, -1), 1) << kbps << " " << frame;
      EXPECT_TRUE(ctx->lastFrameType == kFrameTypeI || ctx->lastFrameType == kFrameTypeS);
      EXPECT_EQ(ReadU32LE(ctx->outputBuffer) + 4, static_cast<uint32_t>(ctx->lastFrameBytes));
    }
  }
  SetInterFrameCoder(nullptr);
}

// An attempt that writes into the reconstruction target (as the P and R flow does with its prediction)
// and pads the reference and older-reference sets, and is then abandoned, leaves the target and the
// padding rows exactly as they were; a frame that is kept does not.
std::deque<int32_t> gPlaneScript;
int gUntouchedReconstructions = 0;
int32_t ScribblingCore(CODEC_CONTEXT* ctx, uint8_t*) {
  if (ctx->frameType != kFrameTypeI) {
    // The prediction, and whatever reaches into the guard rows above and below.
    const int64_t guard = LumaGuardBytes(ctx->width);
    // Starts one guard area before the luma plane and ends one behind it, so a snapshot of the
    // visible rows alone would not be enough.
    std::memset(ctx->reconY - guard, 0x11, static_cast<size_t>(2 * guard + int64_t{ctx->width} * ctx->height));
    std::memset(ctx->reconU, 0x22, static_cast<size_t>(ctx->width / 2 * (ctx->height / 2)));
    // Straddles the start of the V plane: 16 bytes before it and 16 inside.
    std::memset(ctx->reconV - 16, 0x33, 32);
    gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, ctx->inputY, ctx->inputU, ctx->inputV);
  }
  const int32_t n = gPlaneScript.empty() ? 100 : gPlaneScript.front();
  if (!gPlaneScript.empty()) gPlaneScript.pop_front();
  return n;
}
// Leaves the target alone, because a real reconstruction of the kept frame would overwrite the
// bytes under comparison.
void NoReconstruction(CODEC_CONTEXT*) { ++gUntouchedReconstructions; }
// The planes are not exchanged, so after the call the context still names the ones the test
// filled.
int32_t NoSwap(CODEC_CONTEXT*, int32_t) { return 0; }

TEST(FrameCompressReference, AbandonedAttemptsRestoreTheReconstructionTarget) {
  struct Case {
    const char* name;
    std::deque<int32_t> script;
    int32_t buffer;
    int32_t finalType;
    // False only where the P attempt itself is kept and its writes must survive.
    bool restored;
  } cases[] = {
      {"P asks for an I frame", {-1, 500}, 100000, kFrameTypeI, true},
      {"P overflows to qMax, then to I", {750000, 750000, 500}, 100000, kFrameTypeI, true},
      {"P overflows down to an S frame", {750000, 750000, 750000}, 100000, kFrameTypeS, true},
      {"P dropped for the budget", {60000}, 20000, kFrameTypeS, true},
      {"P kept", {500}, 100000, kFrameTypeP, false},
  };
  const FRAME_CODING_STAGES stages = {ScribblingCore, NoReconstruction, NoSwap, nullptr};
  SetFrameCodingStages(&stages);
  for (const Case& c : cases) {
    CodecTestInstance inst(176, 144);
    CODEC_CONTEXT* ctx = inst.get();
    ASSERT_NE(ctx, nullptr);
    ctx->kbps = 1000;
    ctx->fps = 25;
    ctx->latencySeconds = 1.0f;
    ctx->bufferControl = 1;
    ctx->qualityLimitI = 40;
    ctx->qualityLimitP = 200;
    ctx->frameCount = 10;
    ctx->lastFrameType = kFrameTypeP;
    ctx->lastISize = 20000;
    ctx->lastPSize = 4000;
    ctx->frameType = kFrameTypeP;
    ctx->Q = 20;
    ctx->Buffer = c.buffer;
    const int64_t bytes = ReconTargetSnapshotBytes(176, 144, 0);
    std::vector<uint8_t> before(static_cast<size_t>(bytes)), after(static_cast<size_t>(bytes));
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
    // 256 gives 1, so data put back at a shifted place shows up.
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // Restoring an invented snapshot loads the pattern into the planes in the same layout that
    // SaveReconTarget reads later.
    RestoreReconTarget(ctx, before.data());
    const int64_t paddingBytes = PaddingRowsSnapshotBytes(176, 144, 0);
    std::vector<uint8_t> paddingBefore(static_cast<size_t>(paddingBytes)), paddingAfter(paddingBefore.size());
    for (size_t i = 0; i < paddingBefore.size(); ++i) paddingBefore[i] = static_cast<uint8_t>(i * 13 + i / 509);
    RestorePaddingRows(ctx, paddingBefore.data());
    // Taken after the instance is built and before the frame, so that only memory the compression
    // itself fails to return makes a difference.
    const int64_t inUse = inst.ArenaInUse();
    gPlaneScript = c.script;
    ASSERT_GT(CodecCompressFrame(ctx, ctx->outputBuffer, -1), 0) << c.name;
    EXPECT_EQ(ctx->frameType, c.finalType) << c.name;
    // An entry left over would mean that the loop made fewer attempts than the case describes.
    EXPECT_TRUE(gPlaneScript.empty()) << c.name;
    SaveReconTarget(ctx, after.data());
    // Compared in both directions: the kept P frame must differ from the pattern, which also
    // proves that the core's writes reach the snapshot area.
    EXPECT_EQ(before == after, c.restored) << c.name;
    SavePaddingRows(ctx, paddingAfter.data());
    EXPECT_EQ(paddingBefore == paddingAfter, c.restored) << c.name << ": padding rows";
    EXPECT_EQ(inst.ArenaInUse(), inUse) << c.name << ": the snapshot went back to the arena";
  }
  SetFrameCodingStages(nullptr);
}

}  // namespace
