// A negotiation on the running pipeline: the built-in source streams to a loopback decoder address,
// the speed test measures against the test endpoint there, the chosen visual preset is applied and the
// timer's restart brings the encoder up with that preset's picture size.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "core/restart_state.h"
#include "pipeline/streaming_control.h"
#include "platform/net_addresses.h"
#include "platform/sync.h"
#include "core/helpers.h"
#include "core/log_console.h"
#include "presets/abn_worker.h"
#include "presets/latency_search.h"
#include "presets/negotiation_control.h"
#include "presets/visual_preset_search.h"
#include "capture/av_panel.h"
#include "capture/av_panel_logic.h"
#include "capture/mode_panels.h"
#include "shell/main_window.h"
#include "shell/shell_entries.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"

using namespace qmtest;

namespace {

// The folder the build puts the shipped search files in (beside the program); empty when they are not
// there.
std::string ShippedSearchFiles() {
  const std::filesystem::path program = ProgramPath();
  if (program.empty() || !std::filesystem::exists(program.parent_path() / "oneclick.xml")) return {};
  return program.parent_path().string() + "/";
}

// Each restart of the encoder, with the picture width it started with.
std::atomic<int> gRestarts{0};
std::atomic<int32_t> gRestartWidth{0};

class NegotiationOnThePipeline : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface();
    WritePlainStreamSettings();
    WriteSettingInt("udp_port", FreeUdpPort());
    WriteSettingString("DecoderIP", "127.0.0.1");
    WriteSettingInt("ABN_TIME", 20);
    WriteSettingInt("resolution", 5);  // 320 pixels wide before the negotiation
    gABNSpeedTestDurationMs = 300;
    EnableNetworkSend = 1;
    savedLinks_ = GetPipelineLinks();
    PipelineLinks links = savedLinks_;
    links.updatePresetCurrentName = [] {
      gRestartWidth = VideoResW.load();
      ++gRestarts;
    };
    SetPipelineLinks(links);
  }
  void TearDown() override {
    stopTimer_ = true;
    if (timer_.joinable()) timer_.join();
    // The test's timer stands in for the main window's only while it runs: what the negotiation
    // scheduled after its last step (the Network menu's rebuild) is not left to a later test.
    SetUpNetworkMenuCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    ClosePipeline(false);
    ReleaseLoopbackInterface();
    gABNSpeedTestDurationMs = 2000;
    gRestartRequest = 0;
    gRestartPending = 0;
    SetPipelineLinks(savedLinks_);
  }
  // The main window's timer steps on a thread of the test, at the window timer's period: the scheduled
  // commands (not the Network menu: there is no window) and the restart step.
  void StartTimer() {
    timer_ = std::thread([this] {
      while (!stopTimer_) {
        if (gNegotiation.State() == 0 && gRestartInProgress.load() == 0) {
          SetUpNetworkMenuCommand = 0;
          ExecuteScheduledCommands();
          RestartStep(GetTimeMs());
        }
        platform::SleepMs(kMainTimerPeriodMs);
      }
    });
  }
  void WritePresetFile(const char* base, const std::string& presets) {
    const std::string text = "<?xml version=\"1.0\"?>\n<presets>\n" + presets + "</presets>\n";
    FILE* f = std::fopen(settingsDir_.File((std::string(base) + ".xml").c_str()).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  PipelineLinks savedLinks_;
  std::thread timer_;
  std::atomic<bool> stopTimer_{false};
};

TEST_F(NegotiationOnThePipeline, PresetPictureSizeReachesTheRestartedEncoder) {
  AbnTestEndpoint endpoint;
  ASSERT_TRUE(endpoint.Ok());
  endpoint.SetFixed(2500);
  const std::string preset =
      "<Preset delay=\"1\" motion=\"1\" bitrate=\"1000\">\n<VBR>1.0</VBR>\n<Resolution>3</Resolution>\n"
      "<KeyFrame>60</KeyFrame>\n<SampleRate>48000</SampleRate>\n<AudioChannels>2</AudioChannels>\n</Preset>\n";
  WritePresetFile(GetVisualPresetFileName(0), preset);

  ASSERT_EQ(RestartVideoEncoder(1), 1);
  const int32_t before = VideoResW.load();
  StartTimer();

  const int restarts = gRestarts.load();
  const uint64_t finished = ABNThreadsFinished();
  StartABNVbrThread(0);
  ASSERT_TRUE(WaitUntil([&] { return ABNThreadsFinished() > finished; }, 60000));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2500);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 0);
  // The timer restarts the encoder with the preset's picture: half the source width.
  const int32_t expected = GetCodedResWidth(0);
  EXPECT_NE(expected, before);
  ASSERT_TRUE(WaitUntil(
      [&] { return gRestarts.load() > restarts && gRestartWidth.load() == expected && gEncodingEnabled.load() != 0; },
      30000));
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  // The negotiation asks for a restart once it has applied the preset; the timer may already have
  // restarted with the new picture while the negotiation was finishing, so that request can still be
  // pending here: the encoder settles once the timer has taken it.
  EXPECT_TRUE(WaitUntil([] { return gRestartRequest.load() == 0; }, 30000)) << gRestartRequest.load();
}


// The "Reliable" mode button with the shipped search files: the negotiation measures the path and
// the standard-definition file's preset for the measured rate is applied (2500 kbps: three quarters
// of the width, key frame every 150 frames).
TEST_F(NegotiationOnThePipeline, AModeButtonAppliesTheShippedPreset) {
  const std::string shipped = ShippedSearchFiles();
  if (shipped.empty()) GTEST_SKIP() << "the search files are not beside the program";
  const std::string savedProgramFolder = gProgramFolder;
  gProgramFolder = shipped;
  StartLogConsole();
  LogConsoleCapture console;
  // The mode buttons start the visual-preset negotiation, as the program's wiring connects them.
  AVPanelLinks links = GetAVPanelLinks();
  links.startNegotiation = &StartABNVbrThread;
  SetAVPanelLinks(links);
  AbnTestEndpoint endpoint;
  ASSERT_TRUE(endpoint.Ok());
  endpoint.SetFixed(2500);
  WriteSettingString("ABN_VBR", "0.0");
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  StartTimer();
  const uint64_t finished = ABNThreadsFinished();
  SelectEncoderMode(4);  // the "Reliable" button
  ASSERT_TRUE(WaitUntil([&] { return ABNThreadsFinished() > finished; }, 60000));
  gProgramFolder = savedProgramFolder;
  EXPECT_TRUE(console.WaitForQueued("Visual settings file: auto480i"));
  EXPECT_EQ(console.QueuedText().find("Preset search ERROR"), std::string::npos);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2500);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 2);
  EXPECT_EQ(ReadSettingInt("codecMAXIFrameDistance", -1), 150);
  EXPECT_EQ(ReadSettingInt("codecEnableDeinterlace", -1), 1);
  SetAVPanelLinks(AVPanelLinks{});
}

}  // namespace

namespace {

// A latency search over MPUDP: the real pipeline streams with stuffing to the MPUDP test decoder on
// loopback, one pass of the latency class runs with the latency file's tuning and is accepted.
class LatencySearchOverMpudp : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface("127.0.77.2");  // a block of its own: the flow's port is not shared
    ASSERT_TRUE(decoder_.Start("127.0.0.1"));
    savedProgramFolder_ = gProgramFolder;
    gProgramFolder = settingsDir_.Path() + "/";
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingString("DecoderIP", "127.0.0.1");
    WriteSettingInt("udp_port", decoder_.Port());
    WriteSettingInt("ABN_TIME", 4);
    WriteSettingInt("ABN_AVG", 2);
    WriteSettingInt("MaxBitrate", 1500);
    WriteSettingInt("resolution", 5);
    WriteSettingInt("TargetBitrate", 1000);
    WriteSettingString("BufferSuze", "1");
    WriteSettingInt("MPUDP_CWND", 200);
    WriteSettingInt("MPUDP_ACK_TO", 1000);
    WriteSettingInt("ManualTVKR", 0);
    EnableNetworkSend = 1;
    // The worker waits for the commands scheduled for the main window's timer, and no timer runs here:
    // none is left from an earlier test (the Network menu's rebuild that a negotiation schedules).
    SetUpNetworkMenuCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
  }
  void TearDown() override {
    SetLatencySearchSeam({});
    ClosePipeline(false);
    decoder_.Stop();
    ReleaseLoopbackInterface();
    gProgramFolder = savedProgramFolder_;
    gRestartRequest = 0;
    gRestartPending = 0;
  }

  MpudpTestDecoder decoder_;
  std::string savedProgramFolder_;
};

// The pass's seconds on a clock of their own: each one is a real second of streaming that ends only
// once the sender has measured its output rate, so a restart or a stream start that a loaded machine
// makes slow never eats the pass's seconds and leaves it judged on no measurement.
std::atomic<uint32_t> gPassClockMs{0};
uint32_t PassClockMs() { return gPassClockMs.load(); }
void PassSecond(uint32_t ms) {
  platform::SleepMs(ms);
  WaitUntil([] { return Net_Layer_SendRateKbps() > 0.0f; }, 60000);
  gPassClockMs.fetch_add(ms);
}

TEST_F(LatencySearchOverMpudp, AcceptedPassKeepsItsTuning) {
  LatencySearchSeam seam;
  seam.tickMs = PassClockMs;
  seam.sleepMs = PassSecond;
  SetLatencySearchSeam(seam);
  const std::string text =
      "<?xml version=\"1.0\"?>\n<oneclick>\n"
      "<latency_2 start=\"1\" end=\"1\" min_bitrate=\"50\" max_latency=\"5000\"/>\n"
      "<pass_1 VBR=\"1000\" CWND=\"60\" ACK=\"300\" CWND_MIN=\"4\" CWND_MAX=\"70\" SND_TO=\"1500\"/>\n"
      "</oneclick>\n";
  FILE* f = std::fopen((gProgramFolder + "oneclick.xml").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  EXPECT_EQ(ABNWorkerThread(2), 1);
  // The pass streamed to the decoder and the net layer measured its rate.
  EXPECT_GT(decoder_.OutputCount(), 10u);
  EXPECT_GT(ReadSettingInt("TargetBitrate", 0), 50);
  const struct {
    const char* key;
    int value;
  } tuning[] = {{"MPUDP_CWND", 60},   {"MPUDP_ACK_TO", 300}, {"MPUDP_CWND_MIN", 4},
                {"MPUDP_CWND_MAX", 70}, {"MPUDP_SND_TO", 1500}, {"ManualTVKR", 1}};
  for (const auto& t : tuning) EXPECT_EQ(ReadSettingInt(t.key, -1), t.value) << t.key;
  char vbr[512];
  const double recorded = std::atof(ReadSettingString("ABN_VBR", vbr, "0"));
  EXPECT_GE(recorded, 1.0) << vbr;
  EXPECT_EQ(gNegotiation.State(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);  // the negotiation leaves streaming stopped
}


// The shipped latency file: the search for the "Talking Head" class reads its class and runs its
// passes with their tuning.
TEST_F(LatencySearchOverMpudp, TheShippedLatencyFileRunsItsPasses) {
  const std::string shipped = ShippedSearchFiles();
  if (shipped.empty()) GTEST_SKIP() << "the search files are not beside the program";
  gProgramFolder = shipped;
  WriteSettingInt("ABN_TIME", 2);
  StartLogConsole();
  LogConsoleCapture console;
  ABNWorkerThread(2);
  EXPECT_TRUE(console.WaitForQueued("TEST ABN SETTING: 4 6 min_bitrate=300 max_latency=1000"));
  EXPECT_NE(console.QueuedText().find("STARTING ABN. latecy#2"), std::string::npos);
  EXPECT_NE(console.QueuedText().find("pass=4"), std::string::npos);
  EXPECT_EQ(console.QueuedText().find("ERROR: file not found"), std::string::npos);
  // Whichever pass ended the search, its tuning is one of the file's passes (or the plain pass's).
  const int cwnd = ReadSettingInt("MPUDP_CWND", -1);
  EXPECT_TRUE(cwnd == 40 || cwnd == 60 || cwnd == 75 || cwnd == 200) << cwnd;
}

}  // namespace
