// A negotiation on the running pipeline: the built-in source streams to a loopback decoder address,
// the speed test measures against the test endpoint there, the chosen visual preset is applied and the
// timer's restart brings the encoder up with that preset's picture size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
#include "core/restart_state.h"
#include "pipeline/streaming_control.h"
#include "platform/net_addresses.h"
#include "presets/abn_worker.h"
#include "presets/negotiation_control.h"
#include "presets/visual_preset_search.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/presets_state.h"

using namespace qmtest;

namespace {

// Each restart of the encoder, with the picture width it started with.
std::atomic<int> gRestarts{0};
std::atomic<int32_t> gRestartWidth{0};

class NegotiationOnThePipeline : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    addresses_ = {"127.0.0.2"};
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    gLocalPortBase = FreeUdpPort();
    WriteSettingInt("UseMPUDP", 0);
    WriteSettingInt("udp_port", FreeUdpPort());
    WriteSettingString("DecoderIP", "127.0.0.1");
    WriteSettingInt("ABN_TIME", 20);
    WriteSettingInt("resolution", 5);  // 320 pixels wide before the negotiation
    WriteSettingInt("TargetBitrate", 1500);
    WriteSettingString("BufferSuze", "1");
    gABNSpeedTestDurationMs = 300;
    EnableNetworkSend = 1;
    savedLinks_ = GetRestartLinks();
    RestartLinks links = savedLinks_;
    links.updatePresetCurrentName = [] {
      gRestartWidth = VideoResW.load();
      ++gRestarts;
    };
    SetRestartLinks(links);
  }
  void TearDown() override {
    stopTimer_ = true;
    if (timer_.joinable()) timer_.join();
    StopCapture();
    gEncodingEnabled = 0;
    CloseVideoEncodingBuffers();
    CloseCodec();
    Net_Layer_Close();
    platform::SetLocalIPv4AddressesForTest(nullptr);
    ResetTransportGlobals();
    gABNSpeedTestDurationMs = 2000;
    gRestartRequest = 0;
    gRestartPending = 0;
    SetRestartLinks(savedLinks_);
  }
  // Stands in for the main window's timer: scheduled commands while no negotiation runs, and restarts.
  void StartTimer() {
    timer_ = std::thread([this] {
      while (!stopTimer_) {
        if (gABNState.load() == 0 && gRestartInProgress.load() == 0) {
          SetUpNetworkMenuCommand = 0;
          TimerRestartStep(GetTimeMs());
        }
        platform::SleepMs(10);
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

  std::vector<std::string> addresses_;
  RestartLinks savedLinks_;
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
  EXPECT_EQ(gRestartRequest.load(), 0);
}

}  // namespace
