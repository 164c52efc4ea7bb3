// Codec set-up: band geometry, the capture line pitch, the single and sliced instances, failures that
// leave nothing open, the slice-count change and the snapshot planes.
#include <gtest/gtest.h>

#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "tests/pipeline/pipeline_test_util.h"

using namespace qmtest;

namespace {

TEST(SliceBands, HeightsAndRowsConverted) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SliceBandHeight(1080, 4, i), 272) << i;
  EXPECT_EQ(SliceConvertRows(1080, 4, 0), 272);
  EXPECT_EQ(SliceConvertRows(1080, 4, 3), 264);
  EXPECT_EQ(SliceBandHeight(480, 8, 0), 64);
  EXPECT_EQ(SliceBandHeight(480, 8, 7), 32);
  EXPECT_EQ(SliceBandHeight(720, 2, 1), 352);
}

class CodecSetup : public PipelineTest {};

TEST_F(CodecSetup, CaptureLinePitch) {
  SetCaptureColourFormat(kSubtypeY211);
  struct Case {
    int32_t w, h, pitch;
  } cases[] = {{1280, 720, 3456}, {1920, 1080, 5120}, {720, 486, 1920}, {720, 480, 1920}};
  for (const Case& c : cases) {
    SetPipelineGeometry(c.w, c.h, 29.97f, 1, 0);
    EXPECT_EQ(GetCaptureLinePitch(session.capture), c.pitch) << c.w << "x" << c.h;
  }
  SetCaptureColourFormat(kSubtypeUYVY);
  EXPECT_EQ(GetCaptureLinePitch(session.capture), 1440);
}

TEST_F(CodecSetup, SingleAndSlicedInstances) {
  SetPipelineGeometry(352, 288, 25.0f, 0, 0);
  ASSERT_EQ(InitCodec(session), 1);
  ASSERT_NE(session.instances.context.load(), nullptr);
  EXPECT_EQ(session.instances.context.load()->width, 352);
  EXPECT_EQ(session.instances.wasInited.load(), 1);
  EXPECT_NE(session.codecSet.packetBuffers[1023], nullptr);
  CloseCodec(session);
  EXPECT_EQ(session.instances.context.load(), nullptr);
  EXPECT_EQ(session.instances.wasInited.load(), 0);

  SetPipelineGeometry(352, 288, 25.0f, 1, 4);
  ASSERT_EQ(InitCodec(session), 1);
  EXPECT_EQ(session.instances.wasInited.load(), 5);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(session.instances.sliceContexts[i].load(), nullptr) << i;
    EXPECT_EQ(session.instances.sliceContexts[i].load()->height, SliceBandHeight(288, 4, i));
    EXPECT_EQ(session.instances.sliceContexts[i].load()->ColorSpace, 1);
  }
  int64_t y = 0, u = 0, v = 0;
  CodecPlaneSizes(session, &y, &u, &v);
  EXPECT_EQ(y, 352 * 288);
  EXPECT_EQ(u, 352 * 288 / 2);
  CloseCodec(session);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(session.instances.sliceContexts[i].load(), nullptr);
  EXPECT_NE(LogText().find("Slice Encoders has been initialized"), std::string::npos);
}

TEST_F(CodecSetup, AnInstanceThatCannotBeMadeLeavesNothingOpen) {
  // No coded height reaches 5000 lines: the arena cannot be sized.
  SetPipelineGeometry(352, 5000, 25.0f, 0, 0);
  EXPECT_EQ(InitCodec(session), 0);
  EXPECT_EQ(session.instances.context.load(), nullptr);
  EXPECT_EQ(session.instances.wasInited.load(), 0);
  SetPipelineGeometry(352, 12000, 25.0f, 0, 2);
  EXPECT_EQ(InitCodec(session), 0);
  for (int i = 0; i < kMaxSlices; ++i) {
    EXPECT_EQ(session.instances.sliceContexts[i].load(), nullptr);
    EXPECT_EQ(session.codecSet.sliceThreads[i].id.load(), 0u);
  }
  EXPECT_NE(LogText().find("InitCodec: slice 0 could not be set up"), std::string::npos);
}

// A restart's new session ends the one before it with its codec: the old slice threads stop and their
// instances go before the new session sets up its own. What another thread sees of the running
// session's instances (the window's paint) follows.
TEST_F(CodecSetup, TheNextSessionEndsTheOneBeforeWithItsCodec) {
  SetPipelineGeometry(352, 288, 25.0f, 0, 4);
  EncoderSession& first = BeginEncoderSession();
  ASSERT_EQ(InitCodec(first), 1);
  ASSERT_NE(first.instances.sliceContexts[3].load(), nullptr);
  EXPECT_TRUE(RunningCodecInstancesShape().sliced);
  const size_t before = LogText().size();
  EncoderSession& next = BeginEncoderSession();
  const std::string ended = LogText().substr(before);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(ended.find("Terminating Encoding Thread =" + std::to_string(i)), std::string::npos) << i;
  EXPECT_NE(ended.find("CloseCodec Start, CodecWasInited=5"), std::string::npos);
  EXPECT_FALSE(RunningCodecInstancesShape().sliced);
  EXPECT_EQ(next.instances.wasInited.load(), 0);
  ASSERT_EQ(InitCodec(next), 1);
  for (int i = 0; i < 4; ++i) EXPECT_NE(next.instances.sliceContexts[i].load(), nullptr) << i;
  EXPECT_TRUE(RunningCodecInstancesShape().sliced);
  CloseCodec();  // ends the running session
  const RunningInstancesShape none = RunningCodecInstancesShape();
  EXPECT_FALSE(none.sliced);
  EXPECT_FALSE(none.single);
}

// The paint's view of a single instance: its size while it exists, nothing once it is closed.
TEST_F(CodecSetup, TheRunningInstancesShapeFollowsTheSingleInstance) {
  SetPipelineGeometry(352, 288, 25.0f, 0, 0);
  ASSERT_EQ(InitCodec(session), 1);
  RunningInstancesShape shape = RunningCodecInstancesShape();
  EXPECT_TRUE(shape.single);
  EXPECT_FALSE(shape.sliced);
  EXPECT_EQ(shape.width, 352);
  EXPECT_EQ(shape.height, 288);
  CloseCodec(session);
  shape = RunningCodecInstancesShape();
  EXPECT_FALSE(shape.single);
  EXPECT_EQ(shape.width, 0);
}

// While no session runs, a request from outside reaches nothing and is not kept for the next session:
// the restart that begins it starts it afresh.
TEST_F(CodecSetup, RequestsWhileNoSessionRunsReachNothing) {
  EndEncoderSession();  // the test's own
  bool ran = false;
  EXPECT_FALSE(WithRunningEncoderSession([&ran](EncoderSession&) { ran = true; }));
  EXPECT_FALSE(ran);
  RequestIFrame();
  RequestEncoderReset();
  EXPECT_FALSE(RunningCodecInstancesShape().single);
  EncoderSession& next = BeginEncoderSession();
  EXPECT_EQ(next.forceIFrame.load(), 0);
  EXPECT_FALSE(next.encoderResetRequested.load());
  RequestIFrame();
  EXPECT_EQ(next.forceIFrame.load(), 1);
}

TEST_F(CodecSetup, SliceCountChangeClosesAndAnEqualCountDoesNothing) {
  SetPipelineGeometry(352, 288, 25.0f, 0, 2);
  InstallPipelineHandlers();
  // The change closes the program's running session.
  EncoderSession& running = RunningEncoderSession();
  ASSERT_EQ(InitCodec(running), 1);
  ASSERT_EQ(InitVideoEncodingBuffers(running), 1);
  SetEnable2Slice(2);
  EXPECT_EQ(LogText().find("Changing Enable2Slice"), std::string::npos);
  EXPECT_TRUE(RunningCodecInstancesShape().sliced);
  SetEnable2Slice(4);
  EXPECT_NE(LogText().find("---------- Changing Enable2Slice old=2 new=4"), std::string::npos);
  EXPECT_EQ(Enable2Slice.load(), 4);
  EXPECT_FALSE(RunningCodecInstancesShape().sliced);
  // The session ended with its queue's threads stopped.
  EXPECT_NE(LogText().find("Audio/VideoEncoding Threads terminated"), std::string::npos);
  EXPECT_EQ(ReadSettingInt("Enable2Slice", 0), 4);
}

TEST_F(CodecSetup, SnapshotBufferIsReusedAtTheSameSize) {
  SetPipelineGeometry(352, 288, 25.0f, 0, 0);
  const SnapshotPlanes a = AllocSnapshotBuffer(session);
  ASSERT_NE(a.y, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.u) % 16, 0u);
  EXPECT_GE(a.u - a.y, 352 * 288);
  const SnapshotPlanes b = AllocSnapshotBuffer(session);
  EXPECT_EQ(a.y, b.y);
}

}  // namespace
