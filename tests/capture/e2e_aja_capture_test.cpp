// AJA capture on a simulated board in real time: what Open programs, what the capture thread puts into
// the frame slots, its resyncs and stamp checks, and how it ends.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture/test_access.h"
#include "core/shell_state.h"
#include "codec/common/codec_kernels.h"
#include "picture/picture_scaling.h"
#include "pipeline/capture_entry.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/synthetic_capture.h"
#include "tests/capture/aja_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "transport/pipeline_state.h"

namespace qmtest {
namespace e2e_aja_capture_test {
namespace {

using platform::devices::SimAjaBoard;
namespace aja = platform::aja;

std::vector<int> gCommands;
std::vector<int> gAVCommands;
int gExitCode = -1;
void RecordCommand(int c) { gCommands.push_back(c); }
void RecordAVCommand(int c) { gAVCommands.push_back(c); }
void RecordExit(int code) { gExitCode = code; }
int DropAudio(double, const int16_t*, int32_t bytes) { return bytes; }

class AjaCaptureTest : public AjaTest {
 protected:
  void SetUp() override {
    AjaTest::SetUp();
    AJA_ResetWriteSizeRestartForTest();
    AJA_ResetTimeErrorReportForTest();
    RegisterPictureKernelsOnce();
    gCommands.clear();
    gAVCommands.clear();
    gExitCode = -1;
    SetAjaMainWindowCommand(RecordCommand);
    SetAjaAVControlsCommand(RecordAVCommand);
    SetAjaExitHook(RecordExit);
    SetAjaAudioSinkForTest(DropAudio);
    RunningEncoderSession().queue.gAudioChannels = 2;
    gAudioSamplingRate = 48000;
    gVideoCaptureDrops = 0;
    RunningEncoderSession().queue.gVideoFramesCaptured = 0;
    WriteSettingInt("audio_input", 1);
  }
  void TearDown() override {
    AJA_Capture_Close();
    AJA_SetCloseTimeoutForTest(2000, 11);
    ClearQueue();
    SetAjaMainWindowCommand(nullptr);
    SetAjaAVControlsCommand(nullptr);
    SetAjaExitHook(nullptr);
    SetAjaAudioSinkForTest(nullptr);
    AjaTest::TearDown();
  }
  static void RegisterPictureKernelsOnce() { InstallPipelineHandlers(); }

  // A frame queue of `slots` slots that nothing takes from: the board's frames stay to be looked at.
  void SetQueue(int slots, int bytes = 964800) {
    buffers_.assign(slots, std::vector<uint8_t>(static_cast<size_t>(bytes) + 16, 0));
    EncoderSession& session = RunningEncoderSession();
    FrameQueue& queue = session.queue;
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    for (int i = 0; i < slots; ++i) queue.gVBufferFrame[i] = buffers_[i].data();
    queue.stats = CaptureStatistics{};
    queue.MAX_VBUFFERS = slots;
    queue.gFrameBlockSize = bytes;
    queue.VBUFFER_INDEX = 0;
    session.threads.video.id = 1;
    gEncodingEnabled = 1;
  }
  void ClearQueue() {
    EncoderSession& session = RunningEncoderSession();
    FrameQueue& queue = session.queue;
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    for (auto& p : queue.gVBufferFrame) p = nullptr;
    queue.MAX_VBUFFERS = 0;
    queue.VBUFFER_INDEX = 0;
    session.threads.video.id = 0;
    gEncodingEnabled = 0;
  }
  // SD capture of NTSC through SDI.
  int OpenSd() { return AJA_Capture_Open(720, 480, 29.97f, 2, 48000, 1); }
  bool WaitThreadEnd() { return WaitUntil([] { return gAjaThreadId.load() == 0; }); }

  std::vector<std::vector<uint8_t>> buffers_;
};

TEST_F(AjaCaptureTest, AudioSourceRegisterFollowsTheAudioInput) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  const struct {
    int input;
    uint32_t value;
  } cases[] = {{0, 9}, {1, 9}, {2, 0}, {3, 0x4321}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    WriteSettingInt("audio_input", c.input);
    board->SetRegister(aja::kRegAudioSource, 0xDEAD);
    ASSERT_EQ(OpenSd(), 1);
    EXPECT_EQ(board->Register(aja::kRegAudioSource), c.value);
    AJA_Capture_Close();
    EXPECT_EQ(gAjaBoard.load(), nullptr);
  }
  EXPECT_TRUE(gAVCommands.empty());
  // The LHi falls back to its HDMI input when SDI has no signal: HDMI audio and HDMI routes.
  board->SetInputFormat(SimAjaBoard::kSdi1, 0);
  board->SetInputFormat(SimAjaBoard::kHdmi, 32);
  ASSERT_EQ(OpenSd(), 1);
  EXPECT_EQ(gAjaUsingHDMI.load(), 1);
  EXPECT_EQ(board->Register(aja::kRegAudioSource), 10u);
  EXPECT_EQ(board->Register(aja::kRegXptFrameBuffer1) & 0xFF, aja::kXptHdmiIn);
  EXPECT_NE(Log().find("VIDEO IN: HDMI"), std::string::npos);
}

TEST_F(AjaCaptureTest, RouterIsWrittenAndKeptUnderFullDuplex) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  ASSERT_EQ(OpenSd(), 1);
  EXPECT_EQ(board->Register(aja::kRegXptFrameBuffer1), aja::kXptSdiIn1);
  EXPECT_EQ(board->Register(aja::kRegXptOutputs), 0x010101u);
  AJA_Capture_Close();

  AJA_ResetBoardStateForTest();
  gFullDuplex = 1;
  board->SetRegister(aja::kRegXptOutputs, 0xABCDEF);
  board->SetRegister(aja::kRegXptFrameBuffer1, 0x300);
  ASSERT_EQ(OpenSd(), 1);
  EXPECT_EQ(board->Register(aja::kRegXptOutputs), 0xABCDEFu);
  EXPECT_EQ(board->Register(aja::kRegXptFrameBuffer1), 0x301u);
  EXPECT_NE(Log().find("Full Duplex mode preserving routing table"), std::string::npos);
}

TEST_F(AjaCaptureTest, AnalogAdcModesFollowStandardAndSource) {
  LogConsoleCapture console;
  auto board = Attach(kAjaIdLHe);
  board->SetAdcSettling(false);
  const struct {
    int source, standard, mode;
  } sd[] = {{1, 0, 3}, {1, 1, 7}, {1, 2, 11}, {0, 0, 2}, {0, 1, 6}, {0, 2, 10}};
  for (const auto& c : sd) {
    SCOPED_TRACE(c.source * 10 + c.standard);
    video_source = c.source;
    WriteSettingInt("video_source", c.source);
    video_standard = c.standard;
    // The input matches the standard, so the format watch of the open changes nothing.
    board->SetInputFormat(SimAjaBoard::kSdi1, c.standard == 2 ? 33 : 32);
    board->SetInputFormat(SimAjaBoard::kSdi2, c.standard == 2 ? 33 : 32);
    OpenSd();
    EXPECT_EQ((board->Register(aja::kRegAnalogInput) >> 16) & 0x1F, static_cast<uint32_t>(c.mode));
    EXPECT_EQ(board->Register(aja::kRegInputSelect), 1u);
    AJA_Capture_Close();
  }
  EXPECT_NE(console.Text().find("KONA LH/LS: AJA Router disabled. Using current router status!"), std::string::npos);
  // HD component, with a restart pending so that the open's format watch only reports.
  gRestartPending = 1;
  isHDTV = 1;
  video_source = 1;
  video_standard = 0;
  const struct {
    int height;
    float fps;
    int mode;
  } hd[] = {{1080, 29.97f, 13}, {1080, 25.0f, 15}, {720, 59.94f, 12}, {720, 50.0f, 14}};
  for (const auto& c : hd) {
    SCOPED_TRACE(c.mode);
    AJA_Capture_Open(c.height == 720 ? 1280 : 1920, c.height, c.fps, 2, 48000, 1);
    EXPECT_EQ((board->Register(aja::kRegAnalogInput) >> 16) & 0x1F, static_cast<uint32_t>(c.mode));
    AJA_Capture_Close();
  }
  EXPECT_TRUE(gAVCommands.empty());
  AJA_Capture_Open(1920, 1080, 24.0f, 2, 48000, 1);
  EXPECT_EQ(gAVCommands, std::vector<int>{kAjaCommandNtsc});
  EXPECT_NE(Log().find("ERROR:  ONLY 29.97 and 25.0 are supported from analog"), std::string::npos);
}

TEST_F(AjaCaptureTest, RequestedFormatFollowsTheSegmentedInput) {
  auto board = Attach();
  isHDTV = 1;
  board->SetInputFormat(SimAjaBoard::kSdi1, 7);
  ASSERT_EQ(AJA_Capture_Open(1920, 1080, 24.0f, 2, 48000, 1), 1);
  EXPECT_EQ(gAjaRequestedFormat.load(), 7);
  EXPECT_EQ(board->VideoFormat(), 7);
  EXPECT_EQ(board->Geometry(), aja::kGeometry1920x1080);
  AJA_Capture_Close();
  board->SetInputFormat(SimAjaBoard::kSdi1, 12);
  ASSERT_EQ(AJA_Capture_Open(1920, 1080, 24.0f, 2, 48000, 1), 1);
  EXPECT_EQ(gAjaRequestedFormat.load(), 12);
}

TEST_F(AjaCaptureTest, EmbeddedAudioWithoutSdiAsksForXlrButKeepsItForThisOpen) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kAnalog, 32);
  video_source = 1;
  WriteSettingInt("video_source", 1);
  WriteSettingInt("audio_input", 3);
  ASSERT_EQ(OpenSd(), 1);
  EXPECT_EQ(gAVCommands, std::vector<int>{kAjaCommandAudioXlr});
  EXPECT_EQ(board->Register(aja::kRegAudioSource), 0x4321u);
  EXPECT_NE(Log().find("ERROR: SDI Embedded supported for SDI Input only, switching to XLR"), std::string::npos);
}

TEST_F(AjaCaptureTest, A720pInputCodedAsSdRunsAtTwiceTheRate) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 4);
  gDownconvert = 1;
  isHDTV = 1;
  ASSERT_EQ(OpenSd(), 1);
  EXPECT_EQ(downconvert_active.load(), 720);
  EXPECT_FLOAT_EQ(static_cast<float>(AJA_fps.load()), 59.94f);
  EXPECT_EQ(gAjaRequestedFormat.load(), 4);
  EXPECT_EQ(gAjaFrameRateCode.load(), 2);
  EXPECT_EQ(board->Geometry(), aja::kGeometry1280x720);
}

TEST_F(AjaCaptureTest, WriteSizeZeroFailsTheOpenAndAsksOnceForARestartOnAnLHe) {
  auto board = Attach(kAjaIdLHe);
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  board->SetWriteSizeZero(true);
  EXPECT_EQ(OpenSd(), 0);
  EXPECT_EQ(gRestartPending.load(), 1);
  EXPECT_NE(Log().find("!!!! AJA SD BITFILE ERROR WORKAROUND. RESTARTING"), std::string::npos);
  gRestartPending = 0;
  EXPECT_EQ(OpenSd(), 0);
  EXPECT_EQ(gRestartPending.load(), 0);
  EXPECT_EQ(gAjaThreadId.load(), 0u);
  // No signal: no write size either.
  board->SetWriteSizeZero(false);
  board->SetInputFormat(SimAjaBoard::kSdi1, 0);
  EXPECT_EQ(OpenSd(), 0);
}

TEST_F(AjaCaptureTest, PassThroughRegistersArePutBackWhenTheThreadEnds) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  board->SetRegister(aja::kRegVideoProcessor1, 77);
  board->SetRegister(aja::kRegVideoProcessor2, 88);
  board->SetRegister(aja::kRegVideoProcessorMix, 99);
  board->SetRegister(aja::kRegCh1Control, 0);
  ASSERT_EQ(OpenSd(), 1);
  ASSERT_TRUE(WaitUntil([&] { return board->AutoCirculateState() == aja::kAutoCirculateRunning; }));
  EXPECT_EQ(board->Register(aja::kRegVideoProcessor1), 5u);
  EXPECT_EQ(board->Register(aja::kRegVideoProcessor2), 34u);
  EXPECT_EQ(board->Register(aja::kRegVideoProcessorMix), 0x10000u);
  EXPECT_EQ((board->Register(aja::kRegCh1Control) >> 3) & 1, 1u);
  EXPECT_EQ(board->Register(aja::kRegCh1Control) & 1, 1u);  // capture mode
  AJA_Capture_Close();
  EXPECT_EQ(board->Register(aja::kRegVideoProcessor1), 77u);
  EXPECT_EQ(board->Register(aja::kRegVideoProcessor2), 88u);
  EXPECT_EQ(board->Register(aja::kRegVideoProcessorMix), 99u);
  EXPECT_EQ((board->Register(aja::kRegCh1Control) >> 3) & 1, 0u);
  EXPECT_EQ(board->Register(aja::kRegCh1Control) & 1, 0u);  // display mode
  EXPECT_EQ(board->AutoCirculateState(), aja::kAutoCirculateDisabled);
  EXPECT_NE(Log().find("AJA capture completed"), std::string::npos);
}

// The SD picture the down-conversion makes of an HD frame.
std::vector<uint8_t> ExpectedSd(SimAjaBoard& board, int format, int64_t counter, int w, int h) {
  std::vector<uint8_t> hd;
  board.RenderFrame(format, counter, aja::kFbf8BitYCbCr, false, &hd);
  std::vector<uint8_t> y(w * h), u(w / 2 * h), v(w / 2 * h), sy(720 * 480), su(360 * 480), sv(360 * 480);
  gCodecKernels.UYVYToPlanar422(hd.data(), y.data(), u.data(), v.data(), w, h, w, h, 2 * w);
  HalveFramePlanes(sy.data(), su.data(), sv.data(), y.data(), u.data(), v.data(), 720, 480, w, h, 1);
  std::vector<uint8_t> out(1440 * 480);
  gCodecKernels.YUV422ToUYVY(sy.data(), su.data(), sv.data(), out.data(), 720, 480, 720, 480, 1440);
  return out;
}

// The counter of the frame the board transferred just before the one of `counter` (-1 when there is
// none). The ring loses frames while the capture thread is held up longer than it holds (as a loaded
// machine does now and then), so the frame before is not always counter - 1.
int64_t TransferredBefore(const SimAjaBoard& board, int64_t counter) {
  const std::vector<int64_t> transferred = board.TransferredCounters();
  for (size_t i = 1; i < transferred.size(); ++i)
    if (transferred[i] == counter) return transferred[i - 1];
  return -1;
}

// The bad frame intervals the capture thread is to count over a run that started with the board's
// first transfer: each frame after the three of the warm-up whose transfer follows a lost frame.
int LostFrameIntervals(const SimAjaBoard& board) {
  const std::vector<int64_t> transferred = board.TransferredCounters();
  int bad = 0;
  for (size_t i = 3; i < transferred.size(); ++i)
    if (transferred[i] != transferred[i - 1] + 1) ++bad;
  return bad;
}

int32_t SlotCounter(const uint8_t* slot, int firstLine, int step) {
  std::vector<uint8_t> luma(720 * 480);
  int rows = 0;
  for (int l = firstLine; l < 3 + 480; l += step, ++rows)
    for (int c = 0; c < 720; ++c) luma[rows * 720 + c] = slot[l * 1440 + 2 * c + 1];
  return SimAjaBoard::ReadCounter(luma.data(), 720, 720, rows);
}

TEST_F(AjaCaptureTest, A1080iInputIsDownConvertedInto486LineSlots) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 2);
  gDownconvert = 1;
  isHDTV = 1;
  SetQueue(4);
  ASSERT_EQ(OpenSd(), 1);
  ASSERT_TRUE(WaitUntil([] { return RunningEncoderSession().queue.VBUFFER_INDEX.load() == 4; }));
  ASSERT_TRUE(WaitUntil([] { return RunningEncoderSession().queue.gVideoFramesCaptured.load() >= 4; }));
  // The picture scaler is not re-entrant: the expected pictures are made once the thread has ended.
  AJA_Capture_Close();
  int32_t previous = -1;
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    const uint8_t* slot = buffers_[s].data();
    for (int l = 0; l < 3; ++l) EXPECT_EQ(std::memcmp(slot + l * 1440, slot + 3 * 1440, 1440), 0);
    for (int l = 483; l < 486; ++l) EXPECT_EQ(std::memcmp(slot + l * 1440, slot + 482 * 1440, 1440), 0);
    const int32_t counter = SlotCounter(slot, 3, 1);
    if (previous >= 0) {
      EXPECT_EQ(TransferredBefore(*board, counter), previous);
    }
    previous = counter;
    const std::vector<uint8_t> expect = ExpectedSd(*board, 2, counter, 1920, 1080);
    EXPECT_EQ(std::memcmp(slot + 3 * 1440, expect.data(), expect.size()), 0);
    const double* times = RunningEncoderSession().queue.gVBufferVideoTime;
    EXPECT_GT(times[s], 0.0 + (s > 0 ? times[s - 1] : 0.0) - 1e-9);
  }
  // No bad interval but where the ring lost frames while the thread was held up.
  EXPECT_EQ(gVideoCaptureDrops.load(), LostFrameIntervals(*board));
  EXPECT_EQ(downconvert_active.load(), 1080);
}

TEST_F(AjaCaptureTest, A720pInputQueuesEverySecondFrameWovenFromTwo) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 4);
  gDownconvert = 1;
  isHDTV = 1;
  SetQueue(3);
  ASSERT_EQ(OpenSd(), 1);
  ASSERT_TRUE(WaitUntil([] { return RunningEncoderSession().queue.VBUFFER_INDEX.load() == 3; }));
  // Two board frames make each queued picture: the first only fills the weave, the second is announced.
  EXPECT_GE(RunningEncoderSession().queue.gVideoFramesCaptured.load(), 5);
  // The queue stays full while the board delivers more frames (as when the encoder falls behind): the
  // frames still pair up, one of each pair announced (and dropped for want of a slot), the other only
  // filling the weave, so the capture time keeps the SD rate.
  auto drops = [] {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    return RunningEncoderSession().queue.stats.framesDropped;
  };
  const int dropsWhenFull = drops();
  const int weavesWhenFull = RunningEncoderSession().queue.gVideoFramesCaptured.load();
  ASSERT_TRUE(WaitUntil([&] { return drops() >= dropsWhenFull + 5; }));
  AJA_Capture_Close();
  const int announced = drops() - dropsWhenFull;
  const int weaveOnly = RunningEncoderSession().queue.gVideoFramesCaptured.load() - weavesWhenFull;
  EXPECT_LE(std::abs(announced - weaveOnly), 1) << announced << " announced, " << weaveOnly << " weave-only";
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    const CaptureStatistics& stats = RunningEncoderSession().queue.stats;
    EXPECT_EQ(stats.framesReceived, 3 + stats.framesDropped);
  }
  for (int s = 0; s < 3; ++s) {
    // Even lines come from the frame transferred before the one on the odd lines.
    const int32_t even = SlotCounter(buffers_[s].data(), 3, 2);
    const int32_t odd = SlotCounter(buffers_[s].data(), 4, 2);
    EXPECT_EQ(TransferredBefore(*board, odd), even) << s;
  }
}

TEST_F(AjaCaptureTest, NineFramesOnTheFirstFrameInitAndTransferWithoutStop) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  board->ForceBufferLevel(9, 1);
  SetQueue(3, 720 * 486 * 2 + 8192);
  ASSERT_EQ(OpenSd(), 1);
  ASSERT_TRUE(WaitUntil([] { return RunningEncoderSession().queue.VBUFFER_INDEX.load() == 3; }));
  const std::vector<std::string> calls = board->RingCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "init");
  EXPECT_EQ(calls[1], "start");
  EXPECT_EQ(calls[2], "init");
  EXPECT_EQ(calls[3], "transfer");
  for (const std::string& c : calls) EXPECT_NE(c, "stop");
  EXPECT_EQ(gVideoCaptureDrops.load(), 1);
}

TEST_F(AjaCaptureTest, ALaterBacklogResyncsAndStampsOutsideThePeriodCount) {
  LogConsoleCapture console;
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  ASSERT_EQ(OpenSd(), 1);  // no queue: every frame goes into the thread's own buffer
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Join(board->RingCalls()), "transfer") >= 5; }));
  EXPECT_EQ(gVideoCaptureDrops.load(), 0);
  board->ClearRingCalls();
  // A backlog: the ring is stopped, initialised and started again; the jittered stamp of the first
  // frame after it is not checked.
  board->AddStampJitter(3000000);
  board->ForceBufferLevel(9, 1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Join(board->RingCalls()), "transfer") >= 5; }));
  const std::string calls = Join(board->RingCalls());
  EXPECT_EQ(calls.find("stop,init,start,"), 0u) << calls;
  EXPECT_EQ(gVideoCaptureDrops.load(), 1);
  // A late stamp: the frame's interval and the next one's are outside 0.7 to 1.5 periods.
  board->ClearRingCalls();
  board->AddStampJitter(200000);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Join(board->RingCalls()), "transfer") >= 3; }));
  EXPECT_EQ(gVideoCaptureDrops.load(), 3);
  EXPECT_NE(console.Text().find("R Frame("), std::string::npos);
  EXPECT_NE(Log().find("TIME: ns/frame="), std::string::npos);
}

TEST_F(AjaCaptureTest, AFailedTransferOnEitherPathRestartsAndEndsTheThread) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct);
    AJA_ResetBoardStateForTest();
    platform::devices::DetachAllDevices();
    gCommands.clear();
    auto board = Attach();
    board->SetInputFormat(SimAjaBoard::kSdi1, 32);
    SetQueue(direct ? 8 : 1, 720 * 486 * 2 + 8192);
    ASSERT_EQ(OpenSd(), 1);
    ASSERT_TRUE(WaitUntil([] { return RunningEncoderSession().queue.VBUFFER_INDEX.load() >= 1; }));
    const int queued = RunningEncoderSession().queue.VBUFFER_INDEX.load();
    board->FailTransfers(1);
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_EQ(gCommands, std::vector<int>{kAjaCommandRestart});
    if (direct) {
      EXPECT_LE(RunningEncoderSession().queue.VBUFFER_INDEX.load(), queued + 1);  // the failed frame is not queued
    }
    EXPECT_EQ(AJA_Capture_Close(), 0);
    EXPECT_EQ(gAjaBoard.load(), nullptr);
    ClearQueue();
  }
  EXPECT_NE(Log().find("TransferWithAutoCirculate failed, retrying #2"), std::string::npos);
}

TEST_F(AjaCaptureTest, AThreadThatNeverEndsEndsTheProcessWithAnError) {
  auto board = Attach();
  board->SetInputFormat(SimAjaBoard::kSdi1, 32);
  ASSERT_EQ(OpenSd(), 1);
  ASSERT_TRUE(WaitUntil([&] { return board->AutoCirculateState() == aja::kAutoCirculateRunning; }));
  board->HangStops(true);
  AJA_SetCloseTimeoutForTest(20, 11);
  AJA_Capture_Close();
  EXPECT_EQ(gExitCode, 1);
  EXPECT_EQ(CountOf(Log(), "AJA_Capture_ timeout !"), 11);
  EXPECT_NE(Log().find("AJA not responding!"), std::string::npos);
  board->ReleaseStop();
  ASSERT_TRUE(WaitThreadEnd());
}

}  // namespace
}  // namespace e2e_aja_capture_test
}  // namespace qmtest
