// Streaming control and recording: the scheduled commands, the record file's header and records, and
// the file's hand-over between recordings.
#include "pipeline/streaming_control.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/restart_state.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "tests/support/file_bytes.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "transport/net_layer.h"

using namespace qmtest;

namespace {

int gRefreshes = 0;
void CountRefresh() { ++gRefreshes; }

std::vector<uint8_t> FileBytes(const std::string& path) {
  return qmtest::ReadFileBytes(path);
}

// The records after the 12-byte header; false when the layout is broken.
bool Records(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>* out) {
  size_t pos = 12;
  if (bytes.size() < pos) return false;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 5 || bytes[pos] != 0xB6) return false;
    const size_t n = bytes[pos + 1] | (bytes[pos + 2] << 8) | (bytes[pos + 3] << 16) |
                     (static_cast<size_t>(bytes[pos + 4]) << 24);
    if (bytes.size() - pos - 5 < n) return false;
    out->emplace_back(bytes.begin() + static_cast<long>(pos + 5), bytes.begin() + static_cast<long>(pos + 5 + n));
    pos += 5 + n;
  }
  return true;
}

class StreamingControl : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    gRefreshes = 0;
    SetPipelineLink(&PipelineLinks::refreshMainMenus, CountRefresh);
    VideoResW = 1280;
    VideoResH = 720;
    gRestartRequest = 0;
    gRestartPending = 0;
  }
  // Opens the net layer and lets its stream description (sent with the first packet) go out before
  // any recording starts.
  void OpenQuiet(int32_t capacity = kClosedPacketCapacity) {
    ASSERT_EQ(Open({}, capacity), 1);
    ASSERT_EQ(SendBytes(10, 160), 1);
  }
  void TearDown() override {
    StopRecording();
    SetPipelineLink(&PipelineLinks::refreshMainMenus, nullptr);
    EnableNetworkSend = 1;
    gRestartRequest = 0;
    gRestartPending = 0;
    gEncoderStopped = 0;
    StopCaptureCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    PipelineTest::TearDown();
  }
};

}  // namespace

TEST(RecordHeader, Bytes) {
  uint8_t h[12];
  MakeRecordHeader(1280, 720, h);
  const uint8_t want[12] = {'Z', 'P', 'R', 'M', 0x01, 0x94, 0x08, 0x00, 0x00, 0x05, 0xD0, 0x02};
  EXPECT_EQ(std::vector<uint8_t>(h, h + 12), std::vector<uint8_t>(want, want + 12));
}

TEST_F(StreamingControl, RecordingWritesTheHeaderThenEachPacket) {
  OpenQuiet(1400);
  const std::string path = settingsDir_.File("a.zprm6");
  EXPECT_EQ(StartEncoderRecording(path.c_str(), 1), 1);
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
  EXPECT_EQ(gRefreshes, 1);
  EXPECT_NE(LogText().find("Executing Start Encoder for recording!"), std::string::npos);
  ASSERT_EQ(SendBytes(1392, 161, 7), 1);
  EXPECT_EQ(StopRecording(), 1);
  EXPECT_FALSE(IsRecording());
  const auto bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), 17u);
  const uint8_t head[17] = {'Z', 'P', 'R', 'M', 0x01, 0x94, 0x08, 0x00, 0x00, 0x05, 0xD0, 0x02, 0xB6, 0x78, 0x05, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 17), std::vector<uint8_t>(head, head + 17));
  EXPECT_EQ(bytes.size(), 12u + 5u + 1400u);
  EXPECT_EQ(bytes[12 + 5 + 3], 161);  // the packet type in the recorded header
}

TEST_F(StreamingControl, StopWithoutAFileDoesNothing) {
  EXPECT_EQ(StopRecording(), 0);
  EXPECT_EQ(gRefreshes, 0);
}

TEST_F(StreamingControl, ASecondRecordingLeavesTheFirstWholeAndClosed) {
  OpenQuiet();
  const std::string a = settingsDir_.File("a.zprm6"), b = settingsDir_.File("b.zprm6");
  StartEncoderRecording(a.c_str(), 1);
  ASSERT_EQ(SendBytes(100, 160), 1);
  StartEncoderRecording(b.c_str(), 1);
  ASSERT_EQ(SendBytes(200, 160), 1);
  ASSERT_EQ(SendBytes(300, 160), 1);
  StopRecording();
  std::vector<std::vector<uint8_t>> ra, rb;
  ASSERT_TRUE(Records(FileBytes(a), &ra));
  ASSERT_TRUE(Records(FileBytes(b), &rb));
  ASSERT_EQ(ra.size(), 1u);
  EXPECT_EQ(ra[0].size(), 108u);
  ASSERT_EQ(rb.size(), 2u);
  EXPECT_EQ(rb[0].size(), 208u);
}

TEST_F(StreamingControl, AnUnopenableFileStillRestarts) {
  const std::string path = settingsDir_.File("missing/dir/x.zprm6");
  EXPECT_EQ(StartEncoderRecording(path.c_str(), 0), 1);
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(StreamingControl, AfterStopStreamNothingReachesTheFile) {
  OpenQuiet();
  const std::string path = settingsDir_.File("s.zprm6");
  StartEncoderRecording(path.c_str(), 1);
  ASSERT_EQ(SendBytes(100, 160), 1);
  ExecuteStopStream(false);
  EXPECT_EQ(gRefreshes, 1);  // the recording's start only
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(SendBytes(100, 160), 0);
  StopRecording();
  std::vector<std::vector<uint8_t>> r;
  ASSERT_TRUE(Records(FileBytes(path), &r));
  EXPECT_EQ(r.size(), 1u);
}

// A stop switches sending off at once and closes the net layer when the timer carries it out; the
// last of a start and a stop asked for before the timer's tick counts; a start after the stop opens
// the transport again through a restart. The status line's word follows each state.
TEST_F(StreamingControl, ScheduleAndExecute) {
  OpenQuiet();
  EXPECT_STREQ(SendingStateText(), "");
  ScheduleSetUpNetworkMenu();
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  ScheduleStopStream();
  EXPECT_EQ(StopStreamCommand.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_FALSE(StreamSendingWanted());
  EXPECT_STREQ(SendingStateText(), "sending off");
  ScheduleStartStream();
  EXPECT_EQ(StartStreamCommand.load(), 1);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_TRUE(StreamSendingWanted());
  ScheduleStopStream();
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 1);
  EXPECT_FALSE(StreamSendingWanted());
  EXPECT_NE(Net_Layer_Mode(), kNetModeClosed);
  ExecuteStopStream(true);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_EQ(gRefreshes, 1);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(SendBytes(100, 160), 0);
  ExecuteStartStream();
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_TRUE(StreamSendingWanted());
  EXPECT_EQ(gRestartPending.load(), 1);  // the restart opens the transport the stop closed
  EXPECT_EQ(gRefreshes, 2);
  EXPECT_STREQ(SendingStateText(), "no transport open");
  SetUpNetworkMenuCommand = 0;
  const std::string log = LogText();
  for (const char* text : {"Scheduling SetUpNetworkMenu", "Scheduling START STREAM", "Scheduling STOP STREAM",
                           "Executing STOP STREAM", "Executing START STREAM"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// A start whose caller needs a restart (a negotiation that applied new settings) asks for that one
// restart and leaves none pending beside it: the timer may begin the restart before the caller's
// last step, and a pending one would then restart the encoder a second time after it.
TEST_F(StreamingControl, AStartWithARestartLeavesNoSecondRestartPending) {
  OpenQuiet();
  ExecuteStopStream(true);
  ASSERT_EQ(Net_Layer_Mode(), kNetModeClosed);
  gRestartPending = 0;
  gRestartRequest = 0;
  ExecuteStartStreamAndRestart();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(gRestartPending.load(), 0);
}

// A recording without sending leaves the net layer open and sending off (also after the recording
// ends): a start then sends at once, without a restart that would interrupt the pictures.
TEST_F(StreamingControl, AStartWithTheNetLayerOpenSendsAtOnce) {
  OpenQuiet();
  const std::string path = settingsDir_.File("r.zprm6");
  StartEncoderRecording(path.c_str(), 0);
  gRestartRequest = 0;
  EXPECT_STREQ(SendingStateText(), "sending off, recording");
  StopRecording();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_STREQ(SendingStateText(), "sending off");
  EXPECT_EQ(SendBytes(100, 160), 0);
  ExecuteStartStream();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(gRestartPending.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_STREQ(SendingStateText(), "");
  EXPECT_EQ(SendBytes(100, 160), 1);
}

int gCaptureStops = 0;
void CountCaptureStop() { ++gCaptureStops; }

// "stopencoder" comes from the web command thread: capture is stopped, and the net layer closed, by the
// timer's next tick, on the thread that restarts the encoder; the restarts wait meanwhile, and the
// status line says the encoder is stopped.
TEST_F(StreamingControl, StopRecordingAndCaptureHoldsTheRestartsAndLeavesTheCaptureStopToTheTimer) {
  gCaptureStops = 0;
  SetPipelineLink(&PipelineLinks::captureStop, CountCaptureStop);
  OpenQuiet();
  const std::string path = settingsDir_.File("c.zprm6");
  StartEncoderRecording(path.c_str(), 1);
  StopRecordingAndCapture();
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(gEncoderStopped.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_STREQ(SendingStateText(), "encoder stopped");
  EXPECT_EQ(gCaptureStops, 0);
  gRestartInProgress = 1;  // not while a restart runs
  RunScheduledCaptureStop();
  EXPECT_EQ(gCaptureStops, 0);
  gRestartInProgress = 0;
  const int refreshes = gRefreshes;
  RunScheduledCaptureStop();
  EXPECT_EQ(gCaptureStops, 1);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(gRefreshes, refreshes + 1);
  RunScheduledCaptureStop();
  EXPECT_EQ(gCaptureStops, 1);
  gRestartRequest = 1;  // a settings change meanwhile waits
  EXPECT_TRUE(EncoderStopHoldsRestarts());
  SetPipelineLink(&PipelineLinks::captureStop, nullptr);
}

// Each order that starts the encoder again ends the stop: startencoder and the web command "restart"
// bring back the sending the stop found, a stream start turns sending on whatever it found, a
// recording sets it itself; a capture stop still waiting for the timer is dropped. Only the web
// command "restart" (request 2) among the timer's requests ends it.
TEST_F(StreamingControl, EveryStartOrderEndsTheOperatorsStop) {
  struct Case {
    const char* name;
    bool sendingBefore;
    void (*start)();
    int sendingAfter;
  } const cases[] = {
      {"startencoder, was sending", true, [] { StartEncoder(); }, 1},
      {"startencoder, was stopped", false, [] { StartEncoder(); }, 0},
      {"restart, was sending", true, [] { gRestartRequest = 2; EXPECT_FALSE(EncoderStopHoldsRestarts()); }, 1},
      {"start, was stopped", false, [] { ExecuteStartStream(); }, 1},
      {"recording without sending", true, [] { StartEncoderRecording(nullptr, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnableNetworkSend = c.sendingBefore ? 1 : 0;
    gRestartRequest = 0;
    StopRecordingAndCapture();
    gRestartRequest = 1;
    EXPECT_TRUE(EncoderStopHoldsRestarts());
    gRestartRequest = 0;
    c.start();
    EXPECT_EQ(gEncoderStopped.load(), 0);
    EXPECT_EQ(StopCaptureCommand.load(), 0);
    EXPECT_EQ(EnableNetworkSend.load(), c.sendingAfter);
    EXPECT_NE(gRestartRequest.load(), 0);
    EXPECT_FALSE(EncoderStopHoldsRestarts());
  }
}
