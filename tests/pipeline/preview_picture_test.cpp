// The preview's hand-over: nothing is copied unless a picture is asked for; the coder's reconstruction
// (single or sliced, assembled band by band) or the newest queued picture is copied at the frame
// boundary; the copy stays as it was while the encoder writes its planes again; a request waits while
// the instances are missing; a dropped offer is not taken; a new session starts with neither the request
// nor the picture of the one before.
#include "pipeline/preview_picture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/common/codec_instance.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "tests/pipeline/pipeline_test_util.h"

using namespace qmtest;

namespace {

constexpr int kW = 352, kH = 288;

class PreviewHandOver : public PipelineTest {
 protected:
  void TearDown() override {
    DropPreviewPicture();
    // The running session: the test's own, or the one a test began after ending it.
    EncoderSession& running = RunningEncoderSession();
    CloseCodec(running);
    running.queue.gVBufferFrame[0] = running.queue.gVBufferFrame[1] = nullptr;
    running.queue.VBUFFER_INDEX = 0;
    PipelineTest::TearDown();
  }
  // The instances' planes as the encoder leaves them: reconstruction rows of value 10 + band, input
  // planes of 200 + band.
  std::vector<CODEC_CONTEXT*> Instances(int slices) {
    std::vector<CODEC_CONTEXT*> out;
    if (slices == 0) {
      out.push_back(session.instances.context.load());
    } else {
      for (int i = 0; i < slices; ++i) out.push_back(session.instances.sliceContexts[i].load());
    }
    for (size_t i = 0; i < out.size(); ++i) {
      CODEC_CONTEXT* c = out[i];
      std::memset(c->refY, static_cast<int>(10 + i), static_cast<size_t>(CodecGetLumaSize(c)));
      std::memset(c->refU, 128, static_cast<size_t>(CodecGetChromaUSize(c)));
      std::memset(c->refV, 128, static_cast<size_t>(CodecGetChromaVSize(c)));
    }
    return out;
  }
};

TEST_F(PreviewHandOver, CopiesTheReconstructionSingleOrSlicedAndKeepsItWhileTheEncoderWritesOn) {
  for (int slices : {0, 2, 4}) {
    SCOPED_TRACE(testing::Message() << slices << " slices");
    SetPipelineGeometry(kW, kH, 25.0f, 0, slices);
    ASSERT_EQ(InitCodec(session), 1);
    const std::vector<CODEC_CONTEXT*> instances = Instances(slices);
    PreviewPicture pic;
    HandOverPreviewPicture(session);
    EXPECT_FALSE(TakePreviewPicture(&pic)) << "nothing was asked for";
    RequestPreviewPicture(false);
    HandOverPreviewPicture(session);
    ASSERT_TRUE(TakePreviewPicture(&pic));
    EXPECT_FALSE(TakePreviewPicture(&pic)) << "one picture per request";
    EXPECT_FALSE(pic.captured);
    ASSERT_EQ(pic.width, GetVideoResWidth());
    ASSERT_EQ(pic.height, kH);
    // The encoder writes its planes again: the copy does not change.
    for (CODEC_CONTEXT* c : instances) std::memset(c->refY, 99, static_cast<size_t>(CodecGetLumaSize(c)));
    const int band = slices == 0 ? kH : SliceBandHeight(kH, slices, 0);
    for (int row : {0, band - 1, band, kH - 1}) {
      if (row >= kH) continue;
      const int expected = 10 + row / band;
      EXPECT_EQ(pic.Y()[static_cast<size_t>(row) * pic.width + 5], expected) << "row " << row;
    }
    EXPECT_EQ(pic.U()[0], 128);
    CloseCodec(session);
  }
}

TEST_F(PreviewHandOver, CopiesTheNewestQueuedPicture) {
  SetPipelineGeometry(kW, kH, 25.0f, 0, 0);
  ASSERT_EQ(InitCodec(session), 1);
  const CODEC_CONTEXT* c = session.instances.context.load();
  const size_t bytes = static_cast<size_t>(CodecGetLumaSize(c) + 2 * CodecGetChromaUSize(c));
  std::vector<uint8_t> older(bytes, 1), newest(bytes, 2);
  session.queue.gVBufferFrame[0] = older.data();
  session.queue.gVBufferFrame[1] = newest.data();
  session.queue.VBUFFER_INDEX = 2;
  RequestPreviewPicture(true);
  HandOverPreviewPicture(session);
  PreviewPicture pic;
  ASSERT_TRUE(TakePreviewPicture(&pic));
  EXPECT_TRUE(pic.captured);
  EXPECT_EQ(pic.Y()[0], 2);
  EXPECT_EQ(pic.V()[pic.ChromaBytes() - 1], 2);
}

TEST_F(PreviewHandOver, ARequestWaitsForTheInstancesAndADroppedOfferIsGone) {
  SetPipelineGeometry(kW, kH, 25.0f, 0, 2);
  RequestPreviewPicture(false);
  HandOverPreviewPicture(session);  // no instances yet (a restart builds them)
  PreviewPicture pic;
  EXPECT_FALSE(TakePreviewPicture(&pic));
  ASSERT_EQ(InitCodec(session), 1);
  Instances(2);
  HandOverPreviewPicture(session);  // the request stood
  EXPECT_TRUE(TakePreviewPicture(&pic));
  RequestPreviewPicture(false);
  HandOverPreviewPicture(session);
  DropPreviewPicture();
  EXPECT_FALSE(TakePreviewPicture(&pic));
  HandOverPreviewPicture(session);  // the request went with it
  EXPECT_FALSE(TakePreviewPicture(&pic));
}

// The request and the picture not taken are the session's: once it ended (as a restart ends it) the
// window finds no picture and its request reaches nothing, and the next session hands nothing over
// until the window asks it.
TEST_F(PreviewHandOver, ANewSessionStartsWithoutTheRequestOrThePictureOfTheOneBefore) {
  SetPipelineGeometry(kW, kH, 25.0f, 0, 0);
  ASSERT_EQ(InitCodec(session), 1);
  Instances(0);
  RequestPreviewPicture(false);
  HandOverPreviewPicture(session);  // offered, not taken
  RequestPreviewPicture(true);      // asked again, not yet served
  EndEncoderSession();              // `session` is gone from here
  PreviewPicture pic;
  EXPECT_FALSE(TakePreviewPicture(&pic)) << "the ended session's picture";
  RequestPreviewPicture(false);  // while no session runs
  DropPreviewPicture();
  EncoderSession& next = BeginEncoderSession();
  ASSERT_EQ(InitCodec(next), 1);
  HandOverPreviewPicture(next);
  EXPECT_FALSE(TakePreviewPicture(&pic)) << "a request made before the session began";
  RequestPreviewPicture(false);
  HandOverPreviewPicture(next);
  ASSERT_TRUE(TakePreviewPicture(&pic));
  EXPECT_FALSE(pic.captured);
  EXPECT_EQ(pic.width, GetVideoResWidth());
  EXPECT_EQ(pic.height, kH);
}

}  // namespace
