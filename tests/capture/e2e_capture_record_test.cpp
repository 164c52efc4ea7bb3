// The capture layer feeding the whole pipeline: the capture graph's grabbers on the synthetic source
// and tone, started by the encoder restart, recording the stream for ten seconds (two in the
// sanitizer build). The decoder tool decodes the record file; the pictures carry consecutive frame
// numbers except for frames the pipeline counted as dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "capture/capture_control.h"
#include "capture/capture_graph.h"
#include "capture/capture_layer.h"
#include "capture/capture_profile.h"
#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/captions.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/queue_figures.h"
#include "platform/media_synthetic_pattern.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "tests/capture/pipeline_probe.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace qmtest {
void ProbeSetEncoding(int on) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  gEncodingEnabled = on;
}
int32_t ProbeCaptionBytes() { return CaptionBytesWaiting(); }
void ProbeDrainCaptions() {
  // Sent with captions off: the buffer empties, and the published record stays as it is.
  EncoderConfig off = *CurrentEncoderConfig();
  off.EnableLine21 = 0;
  SendClosedCaptions(RunningEncoderSession(), off);
}
}  // namespace qmtest

namespace e2e_capture_record_test {
namespace {

namespace fs = std::filesystem;
using namespace qmtest;

#if defined(QM_TEST_SHORT_RUNS)
constexpr double kRecordSeconds = 2;
#else
constexpr double kRecordSeconds = 10;
#endif

uint32_t FrameNumberOf(const std::vector<uint8_t>& luma, int width) {
  return SyntheticLumaFrameNumber(luma.data(), width, width);
}

class CaptureRecording : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface();
    gMultiplexMode = 2;
    WritePlainStreamSettings();
    SetProgramLog(true);
    isDV = 0;
    gAjaCapture = 0;
    isBlackMagicCapture = 0;
    EnableNetworkSend = 1;
  }
  void TearDown() override {
    ClosePipeline(false);
    CloseCaptureGraph();
    SetPipelineLinks(PipelineLinks{});
    SetSaveFileAnswerForTest(nullptr);
    ReleaseLoopbackInterface();
    SetProgramLog(false);
  }
};

TEST_F(CaptureRecording, RecordsTheSyntheticSourceThroughTheCaptureGraph) {
  const fs::path tool = ZprdecodeToolPath();
  if (!fs::exists(tool)) GTEST_SKIP() << "zprdecode is not built next to the tests";
  ReferenceReceiver rx;
  ASSERT_TRUE(StartReceiver(rx));
  UpdateVideoRes();
  // The pipeline's capture calls reach the capture graph, as the program's wiring connects them.
  PipelineLinks links;
  links.captureStart = [] { capture::StartCapture(); };
  links.captureStop = [] { capture::StopCapture(); };
  links.stopPreview = [] { capture::StopPreview(); };
  links.tearDownGraph = &TearDownCaptureGraph;
  links.saveCaptureProfile = &capture::SaveCaptureProfile;
  SetPipelineLinks(links);
  CreateCaptureGraph();
  ASSERT_EQ(StartCaptureLayer(nullptr), 1);
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  ASSERT_EQ(gCaptureGraph->capturing, 1);
  ASSERT_TRUE(WaitUntil(
      [] {
        const FrameQueueFigures queue = RunningFrameQueueFigures();
        return queue.CaptureVideoTime > 0.5 && queue.CaptureAudioTime > 0.5;
      },
      20000));

  // Recording only, as the menu's record command starts it.
  const std::string file = settingsDir_.File("capture.zprm6");
  SetSaveFileAnswerForTest([&](std::string* path) {
    *path = file;
    return 1;
  });
  ASSERT_EQ(SetCaptureFileName(nullptr, nullptr, 0), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  const double start = RunningFrameQueueFigures().CaptureVideoTime;
  ASSERT_TRUE(WaitUntil([&] { return RunningFrameQueueFigures().CaptureVideoTime >= start + kRecordSeconds; },
                        static_cast<int>(kRecordSeconds * 1000) + 30000));
  StopRecording();
  EXPECT_EQ(capture::StopCapture(), 1);
  EXPECT_EQ(gCaptureGraph->capturing, 0);
  const double videoSeconds = RunningFrameQueueFigures().CaptureVideoTime;
  const double audioSeconds = RunningFrameQueueFigures().CaptureAudioTime;
  // How far the pictures' delivery fell behind the sound depends on the machine's load (the
  // conversion runs on the source's thread); the sound and pictures of the capture graph keep pace
  // as such in the graph tests.
  printf("captured %.2f s of pictures and %.2f s of sound\n", videoSeconds, audioSeconds);
  const CaptureStatistics capture = RunningFrameQueueFigures().stats;
  int64_t dropped = capture.framesDropped + capture.conversionDrops;
  dropped += RunningEncoderFigures().droppedFrames;

  const fs::path y4m = settingsDir_.File("capture.y4m");
  const std::string cmd = tool.string() + " " + file + " " + y4m.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Y4m decoded;
  ASSERT_TRUE(ReadY4m(y4m, &decoded));
  ASSERT_GE(decoded.width, 320);
  uint32_t previous = 0;
  int pictures = 0;
  int64_t missing = 0;
  // The recording starts in the middle of the stream: its first picture may be predicted from one
  // that is not in the file, so the count starts with the second.
  ASSERT_GE(decoded.lumas.size(), 2u);
  const uint32_t first = FrameNumberOf(decoded.lumas[0], decoded.width);
  for (const auto& luma : decoded.lumas) {
    const uint32_t number = FrameNumberOf(luma, decoded.width);
    if (pictures == 0 && number == first) continue;
    if (pictures > 0 && number == previous) continue;  // an S frame repeats its picture
    if (pictures > 0) {
      ASSERT_GT(number, previous);
      missing += number - previous - 1;
    }
    previous = number;
    ++pictures;
  }
  printf("%d pictures recorded in %.1f s, %lld numbers missing, %lld frames counted as dropped\n", pictures,
         kRecordSeconds, static_cast<long long>(missing), static_cast<long long>(dropped));
  EXPECT_GE(pictures, static_cast<int>(kRecordSeconds * gInputFPS.load() / 2));
  EXPECT_LE(missing, dropped);
}

TEST_F(CaptureRecording, ADvCameraWithTheWrongAudioSettingsIsCorrectedBeforeCapture) {
  WNDCLASS wc;
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "DvCorrectionMain";
  RegisterClass(&wc);
  HWND main = CreateWindowEx(0, "DvCorrectionMain", "main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
  UpdateVideoRes();
  CreateCaptureGraph();
  ASSERT_EQ(StartCaptureLayer(nullptr), 1);
  gCommandWindow = main;
  isDV = 1;
  WriteSettingInt("video_source", 3);
  WriteSettingInt("audio_input", 0);
  EXPECT_EQ(capture::StartCapture(), 0);
  EXPECT_EQ(ReadSettingInt("audio_input", -1), 4);
  WriteSettingInt("SoundChannels", 6);
  EXPECT_EQ(capture::StartCapture(), 0);
  EXPECT_EQ(gCaptureGraph->capturing, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, main, WM_COMMAND, WM_COMMAND, 1));
  EXPECT_EQ(msg.wParam, 40010u);  // stereo
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(log.find("DV input selected, audio (input=0) should be set to DV"), std::string::npos);
  EXPECT_NE(log.find("Only 2 or less audio channels are upported for DV. Selecting stereo"), std::string::npos);
  isDV = 0;
  gCommandWindow = nullptr;
  DestroyWindow(main);
}

}  // namespace
}  // namespace e2e_capture_record_test
