// Closed loop of the sliced encoding pipeline with intra refresh: EncodeAndSend codes each picture on
// the slice encoder threads at a rate far below what the content needs, behind a link that stalls now
// and then, so that the pipeline drops pictures for the budget, slices choose S frames and the pipeline
// then sends every slice of such a picture as an S frame. The stream the net layer holds is decoded by
// the project's decoder (tools/zprdecode), and every decoded picture, from the first one on, must equal
// the encoder's reconstruction of the same picture sample for sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/pipeline/sliced_stream_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace {

namespace fs = std::filesystem;
using qmtest::PipelineTest;

constexpr int32_t kWidth = 720, kHeight = 480;
constexpr float kFps = 29.97f;

struct SlicedCase {
  int slices;
  int32_t colorSpace;  // 0 4:2:0, 1 4:2:2
};

std::string CaseName(const ::testing::TestParamInfo<SlicedCase>& info) {
  return std::to_string(info.param.slices) + "Slices" + (info.param.colorSpace == 1 ? "422" : "420");
}

class SlicedRefreshClosedLoop : public PipelineTest, public ::testing::WithParamInterface<SlicedCase> {};

TEST_P(SlicedRefreshClosedLoop, DecodedPicturesEqualTheEncodersThroughDropsAndSFrames) {
  const fs::path tool = qmtest::ZprdecodeToolPath();
  ASSERT_TRUE(fs::exists(tool)) << "zprdecode is not built next to the tests: " << tool;
  const SlicedCase c = GetParam();
  WriteSettingInt("EnableLogDrop", 1);
  qmtest::SetPipelineGeometry(kWidth, kHeight, kFps, c.colorSpace, c.slices);
  // A refresh cycle of 30 pictures, and 200 kbit/s per sample of a pixel for 4:2:0 (300), 180 for 4:2:2
  // (360): far too little for the content, which keeps the quantiser at its limit and the link behind.
  WriteSettingInt("codecRecycleIntraBlock", 1);
  WriteSettingInt("codecMAXIFrameDistance", 30);
  const int32_t kbps = c.colorSpace == 1 ? 360 : 300;
  gTargetBitrate = kbps;
  codecBufferSizeSeconds = 0.5f;
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(InitCodec(session), 1);
  ResetEncoderState(session);
  session.figures = EncoderFigures{};
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);

  // The link carries a third more than the target, a picture's share of it before each picture, but
  // stalls for 8 pictures in every 50: what waits then drops the pictures that follow for the budget.
  const double linkBytesPerPicture = kbps * 4.0 / 3.0 * 128.0 / kFps;
  double linkCredit = 0;
  std::vector<qmtest::RxPacket> stream;
  auto drain = [&](double credit) {
    for (;;) {
      std::vector<std::vector<uint8_t>> one = qmtest::DrainRing(1);
      if (one.empty()) return credit;
      credit -= static_cast<double>(one[0].size());
      qmtest::RxPacket p;
      p.bytes = std::move(one[0]);
      p.type = p.bytes[3];
      stream.push_back(std::move(p));
      if (credit <= 0) return credit;
    }
  };

  const fs::path reconPath = settingsDir_.File("reconstruction.yuv");
  std::ofstream recon(reconPath, std::ios::binary);
  qmtest::SlicedPicture picture(kWidth, kHeight, c.slices, c.colorSpace);
  std::vector<uint8_t> frame;
  // The content's pan with a burst of noise every tenth picture, which no slice can code within the
  // budget: a slice chooses an S frame there and the pipeline sends the picture as S frames. The first
  // refresh cycle ends some 30 pictures in.
  const int32_t pictures = qmtest::RunLength(100, 60);
  int sent = 0, replacedAfterRefresh = 0;
  // Whether the refresh band has gone round every slice (a picture's share of it per coded picture).
  bool wrapped[kMaxSlices] = {};
  const int type = c.colorSpace == 1 ? 51 : 50;
  for (int32_t f = 0; f < pictures; ++f) {
    if (f % 50 < 42) linkCredit = drain(linkCredit + linkBytesPerPicture);
    if (linkCredit > 0) linkCredit = 0;  // an idle link saves nothing up
    // Every 23rd picture finds the frame-slot queue full, and the video thread drops it.
    const uint8_t* payload = nullptr;
    if (f % 23 != 22) {
      FillMotionContent(160 + f % 40, kWidth, kHeight, c.colorSpace, picture.Y(), picture.U(), picture.V());
      payload = picture.Cut();
    }
    const int32_t notSent = RunningEncoderFigures().framesNotSent + RunningEncoderFigures().framesTooLarge;
    const double counted = session.instances.sliceContexts[0].load()->frameCount;
    ASSERT_EQ(EncodeAndSend(session, payload, 0, type, static_cast<uint32_t>(f * 33)), 1) << "picture " << f;
    if (RunningEncoderFigures().framesNotSent + RunningEncoderFigures().framesTooLarge != notSent) continue;
    // A picture coded and then sent as S frames counts twice in the slices' statistics.
    const bool replaced = session.instances.sliceContexts[0].load()->frameCount == counted + 2;
    bool all = true;
    for (int i = 0; i < c.slices; ++i) {
      const CODEC_CONTEXT* s = session.instances.sliceContexts[i].load();
      wrapped[i] = wrapped[i] || (s->frameType == kFrameTypeR && s->refreshPos == 0);
      all = all && wrapped[i];
    }
    replacedAfterRefresh += all && replaced;
    qmtest::StackSliceReferences(session.instances, c.slices, &frame);
    recon.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    ++sent;
  }
  recon.close();
  drain(1e18);

  const std::string log = LogText();
  const int codecDrops = CountOf(log, "Drop frame (4) selected by codec");
  const int pipelineDrops = CountOf(log, "Drop frame requested (3)");
  EXPECT_GT(replacedAfterRefresh, 0) << codecDrops << " pictures turned into S frames by a slice's choice, none "
                                        "after the first refresh cycle: the rate does not reach the fault";
  EXPECT_GT(pipelineDrops, pictures / 23) << "no picture dropped for the budget";

  const fs::path y4m = settingsDir_.File("decoded.y4m");
  ASSERT_TRUE(qmtest::DecodePackets(stream, settingsDir_.File("stream.zprm6"), y4m)) << "zprdecode refused frames";
  std::ifstream decoded(y4m, std::ios::binary);
  std::string header;
  std::getline(decoded, header);
  ASSERT_EQ(header.rfind("YUV4MPEG2 W720 H480", 0), 0u) << header;
  std::ifstream encoder(reconPath, std::ios::binary);
  std::vector<uint8_t> mine(frame.size()), theirs(frame.size());
  int compared = 0;
  std::string tag(6, '\0');
  while (decoded.read(tag.data(), 6)) {
    ASSERT_EQ(tag, "FRAME\n");
    ASSERT_TRUE(decoded.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size())));
    ASSERT_TRUE(encoder.read(reinterpret_cast<char*>(mine.data()), static_cast<std::streamsize>(mine.size())))
        << "the decoder wrote more pictures than were sent";
    const std::string diff = qmtest::FirstDifference(mine, theirs, kWidth, kHeight, c.colorSpace == 1);
    ASSERT_TRUE(diff.empty()) << "sent picture " << compared << ": " << diff;
    ++compared;
  }
  EXPECT_EQ(compared, sent);
}

INSTANTIATE_TEST_SUITE_P(Slices, SlicedRefreshClosedLoop,
                         ::testing::Values(SlicedCase{2, 0}, SlicedCase{4, 0}, SlicedCase{2, 1}, SlicedCase{4, 1}),
                         CaseName);

}  // namespace
