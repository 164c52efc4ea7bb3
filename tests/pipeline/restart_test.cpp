// The encoder restart: the FEC code table with its refusals, the restart's refusals, the order in
// which it calls the layers above, and its transport failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "codec/common/frame_format.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/source_condition.h"
#include "core/test_access.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encoder_session.h"
#include "pipeline/encode_send.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/test_access.h"
#include "platform/test_access.h"
#include "tests/support/pipeline_reset.h"
#include "pipeline/streaming_control.h"
#include "platform/devices/device_registry.h"
#include "platform/net_addresses.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/test_access.h"
#include "transport/transport_links.h"

using namespace qmtest;
namespace dev = platform::devices;

namespace {

struct FecCase {
  const char* name;
  int32_t code;
  int32_t fecPackets, fecDistance;  // the two settings of code 31 (0: absent)
  int32_t shuffle;
  int32_t mode, packets, distance, shuffleOut;
  const char* logged;  // a text the log must hold ("" for none)
};

class FecSettings : public NetLayerTest, public ::testing::WithParamInterface<FecCase> {};

TEST_P(FecSettings, CodeGivesLayout) {
  const FecCase& c = GetParam();
  WriteSettingInt("FEC", c.code);
  if (c.fecPackets != 0) WriteSettingInt("FEC_Packets", c.fecPackets);
  if (c.fecDistance != 0) WriteSettingInt("FEC_Distance", c.fecDistance);
  WriteSettingInt("ShuffleMaxIndex", c.shuffle);
  const NET_FEC_LAYOUT loaded = LoadedFecLayout();  // what the last restart loaded: the reader changes nothing
  const NET_FEC_LAYOUT layout = FecLayoutFor(ReadEncoderConfig(), 10);  // 10: what codes 32..1000000 keep
  EXPECT_EQ(layout.mode, c.mode);
  EXPECT_EQ(layout.packets, c.packets);
  EXPECT_EQ(layout.distance, c.distance);
  EXPECT_EQ(layout.shuffle, c.shuffleOut);
  EXPECT_EQ(LoadedFecLayout().mode, loaded.mode);
  EXPECT_EQ(LoadedFecLayout().distance, loaded.distance);
  const std::string log = LogText();
  EXPECT_NE(log.find("FEC settings:FEC_P_Enable="), std::string::npos);
  if (c.logged[0] != '\0') {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restart, FecSettings,
    ::testing::Values(
        FecCase{"off", 0, 0, 0, 5, 0, 0, 0, 0, ""},
        FecCase{"xor_99", 1, 0, 0, 0, 1, 1, 99, 0, ""},
        FecCase{"duplicate", 11, 0, 0, 0, 1, 1, 1, 0, ""},
        FecCase{"gf_2_of_64", 12, 0, 0, 0, 2, 2, 64, 0, ""},
        FecCase{"gf_48_of_64", 30, 0, 0, 3, 2, 48, 64, 3, ""},
        FecCase{"custom", 31, 20, 40, 0, 2, 20, 40, 0, ""},
        FecCase{"custom_defaults", 31, 0, 0, 0, 2, 128, 64, 0, ""},
        FecCase{"custom_too_many", 31, 300, 0, 0, 0, 0, 0, 0, "FEC refused: v=31"},
        FecCase{"distance_kept", 100200, 0, 0, 0, 1, 1, 10, 0, ""},
        FecCase{"non_standard", 1064002, 0, 0, 0, 2, 2, 64, 0, "NON-standard FEC was detected v=1064002"},
        FecCase{"too_large", 1200100, 0, 0, 0, 0, 0, 0, 0,
                "ERROR: FEC size is limited to 256 packets: v=1200100 (data packets=200) (fec packets=100) overhead=33%"},
        FecCase{"zero_counts", 2000000, 0, 0, 0, 0, 0, 0, 0, "FEC refused: v=2000000"},
        FecCase{"no_fec_packets", 1064000, 0, 0, 0, 0, 0, 0, 0, "FEC refused: v=1064000"},
        FecCase{"shuffle_beyond_ring", 12, 0, 0, 1000, 2, 2, 64, 0, "ShuffleMaxIndex=1000 refused"},
        FecCase{"shuffle_at_ring", 12, 0, 0, 16383 / 66, 2, 2, 64, 16383 / 66, ""},
        FecCase{"shuffle_negative", 5, 0, 0, -1, 1, 1, 9, 0, "ShuffleMaxIndex=-1 refused"}),
    [](const ::testing::TestParamInfo<FecCase>& info) { return std::string(info.param.name); });

TEST_F(FecSettings, KeptDistanceOfZeroIsRefused) {
  WriteSettingInt("FEC", 500);
  EXPECT_EQ(FecLayoutFor(ReadEncoderConfig(), 0).mode, 0);
  EXPECT_NE(LogText().find("FEC refused: v=500"), std::string::npos);
}

// The restart keeps the layout it loaded until the next one: a code outside the table is XOR over the
// D loaded before (none after FEC was off).
TEST_F(FecSettings, ACodeOutsideTheTableKeepsTheDistanceOfTheLayoutLoadedBefore) {
  struct Step {
    int32_t code;
    int32_t mode, packets, distance;
  } steps[] = {{12, 2, 2, 64}, {500, 1, 1, 64}, {600, 1, 1, 64}, {5, 1, 1, 9}, {500, 1, 1, 9}, {0, 0, 0, 0},
               {500, 0, 0, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    WriteSettingInt("FEC", s.code);
    const NET_FEC_LAYOUT layout = LoadFecLayout(ReadEncoderConfig());
    EXPECT_EQ(layout.mode, s.mode);
    EXPECT_EQ(layout.packets, s.packets);
    EXPECT_EQ(layout.distance, s.distance);
    EXPECT_EQ(LoadedFecLayout().distance, s.distance);
  }
}

// ---- the restart ---------------------------------------------------------------------------------

std::mutex gCallsMutex;
std::vector<std::string> gCalls;
std::vector<std::string> gStatusLines;
int gCaptureStarts = 0;

void Record(const std::string& name) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls.push_back(name);
}
void RecordStatus(int line, const char* text) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gStatusLines.push_back(std::to_string(line) + ":" + text);
}
bool HasStatus(const std::string& s) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  return std::find(gStatusLines.begin(), gStatusLines.end(), s) != gStatusLines.end();
}

int32_t gWidthAtStart = 0;  // a change of picture width capture reports while it starts (0: none)
float gLatencyAtStart = 0;  // a latency set while capture starts (0: none)
int32_t gSourceGrowth = 0;  // each capture start finds the device delivering this much wider pictures
bool gHdSourceFlips = false;  // each capture start finds the device at the other HD size

PipelineLinks RecordingLinks() {
  PipelineLinks l;
  l.stopPreview = [] { Record("StopPreview"); };
  l.tearDownGraph = [] { Record("TearDownGraph"); };
  l.chooseDevices = [](int input) { Record("ChooseDevices " + std::to_string(input)); };
  l.saveCaptureProfile = [] { Record("SaveCaptureProfile"); };
  l.updateAudioGainControl = [] { Record("UpdateAudioGainControl"); };
  l.ospreySetVideoStandard = [](int s) { Record("Osprey_SetVideoStandard " + std::to_string(s)); };
  l.enableStopButton = [](int e) { Record("STOP " + std::to_string(e)); };
  l.setUpEncoderModel = [] { Record("SetUpEncoderModel"); };
  l.setUpNetworkMenu = [] { Record("SetUpNetworkMenu"); };
  l.updateWindowTitle = [] { Record("UpdateWindowTitle"); };
  l.statusBarSetText = [](const char* t) { Record(std::string("StatusBar ") + t); };
  l.showSystemError = [](const char* t) { Record(std::string("SystemError ") + t); };
  l.releaseDirectDrawPreview = [] { Record("ReleaseDirectDrawPreview"); };
  l.setUpPresetsMenu = [] { Record("SetUpPresetsMenu"); };
  l.updateVideoResLocked = [] { Record("UpdateVideoResLocked"); };
  l.updatePresetCurrentName = [] { Record("UpdatePresetCurrentName"); };
  l.refreshMainMenus = [] { Record("RefreshMainMenus"); };
  l.setUpAudioCoder = [] { Record("SetUpAudioCoder"); };
  l.captureStart = [] {
    Record("StartCapture");
    ++gCaptureStarts;
    if (gWidthAtStart) VideoResW = VideoResW + gWidthAtStart;
    if (gLatencyAtStart > 0) SetBufferSize(gLatencyAtStart);
    if (gSourceGrowth) SetCaptureSourceSize(640 + gSourceGrowth * gCaptureStarts, 360);
    if (gHdSourceFlips) SetCaptureSourceSize(gCaptureStarts % 2 ? 1280 : 1920, gCaptureStarts % 2 ? 720 : 1080);
  };
  l.captureStop = [] { Record("StopCapture"); };
  return l;
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Restart : public NetLayerTest {
 protected:
  void SetUp() override {
    NetLayerTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(gCallsMutex);
      gCalls.clear();
      gStatusLines.clear();
      gCaptureStarts = 0;
    }
    gWidthAtStart = 0;
    gLatencyAtStart = 0;
    SetCodedDimensionSource(GetCodedDimension);
    addresses_ = {"127.0.0.2"};
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    gIpLocalPortBase = FreeUdpPort();
    gMultiplexMode = 2;
    WriteSettingInt("UseMPUDP", 0);
    WriteSettingInt("udp_port", FreeUdpPort());
    WriteSettingInt("resolution", 0);
    WriteSettingInt("TargetBitrate", 1000);
    SetPipelineLinks(RecordingLinks());
    SetTransportLink(&TransportLinks::statusLine, RecordStatus);
    gSourceGrowth = 0;
    gHdSourceFlips = false;
    SetCaptureSourceSize(0, 0);
    ResetRestartCausesForTest();
    gRestartInProgress = 0;
    codecBufferSizeSeconds = 3.0f;
  }
  void TearDown() override {
    SetTransportLink(&TransportLinks::statusLine, nullptr);
    SetPipelineLinks(PipelineLinks{});
    CloseEncoding();
    gRestartInProgress = 0;
    gRestartRequest = 0;
    AmendEncoderConfig([](EncoderConfig& c) { c.Network = 0; });
    dev::DetachAllDevices();
    NetLayerTest::TearDown();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    return gCalls;
  }
  std::vector<std::string> addresses_;
};

// With sending off the timer's restart rebuilds the encoder and leaves the transport closed (a stopped
// stream holds no socket); the panel's restart opens it.
TEST_F(Restart, NetOneWithoutSendingCodesWithTheTransportClosedNetTwoOpensIt) {
  EnableNetworkSend = 0;
  EXPECT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(gEncodingEnabled.load(), 1);
  EXPECT_NE(LogText().find("IntRestartVideoEncoder: sending is off: the transport stays closed ----- Net=1"),
            std::string::npos);
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_NE(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(gEncodingEnabled.load(), 1);
  EXPECT_EQ(gRestartInProgress.load(), 0);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeIP);
  EXPECT_NE(LogText().find("===== Video encoder restarted ============="), std::string::npos);
}

TEST_F(Restart, RestartDuringRestartIsRefused) {
  gRestartInProgress = 1;
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(LogText().find("------------------ Already restarting! ------------------ Net=1"), std::string::npos);
  EXPECT_EQ(gRestartInProgress.load(), 1);
}

TEST_F(Restart, LinksSeeTheStepsInOrderAndTheFirstPictureIsForcedIntra) {
  gAVControlsRefresh = 0;
  WriteSettingInt("TargetBitrate", 0);  // clamped, never 0
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  EXPECT_EQ(RunningEncoderSession().forceIFrame.load(), 1);
  EXPECT_EQ(gAVControlsRefresh.load(), 1);  // the control panel notes that the encoder ran
  EXPECT_GE(Net_Layer_CodingKbps(), 16);
  EXPECT_EQ(Net_Layer_CodingKbps(), gTargetBitrate.load());
  const std::vector<std::string> expected = {
      "STOP 0", "StopCapture", "SetUpEncoderModel", "StopCapture", "StatusBar Video lost. Restarting", "StopPreview",
      "TearDownGraph", "ReleaseDirectDrawPreview", "SaveCaptureProfile", "RefreshMainMenus",
      "Osprey_SetVideoStandard 0", "UpdateAudioGainControl", "UpdateWindowTitle", "SetUpNetworkMenu",
      "SetUpPresetsMenu", "UpdateVideoResLocked", "SetUpAudioCoder", "STOP 1", "SetUpNetworkMenu",
      "UpdateVideoResLocked", "StartCapture", "UpdatePresetCurrentName"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_TRUE(HasStatus("1:Restarting.."));
  EXPECT_TRUE(HasStatus("2:PLEASE WAIT"));
  EXPECT_TRUE(HasStatus("2:Codec Init"));
  EXPECT_EQ(gRestartRequest.load(), 0);
}

// The displays read the encoder's figures while a restart replaces the session: the restart sets them
// back, but for the send buffer's free share, which the new session takes over as the encode step last
// computed it.
TEST_F(Restart, TheEncodersFiguresStartAgainButTheSendBuffersShareGoesOn) {
  EnableNetworkSend = 0;
  {
    EncoderFigures& figures = RunningEncoderSession().figures;
    figures.picturesCoded = 9;
    figures.droppedFrames = 4;
    figures.codedAudioSeconds = 2.5;
    figures.quality = 20;
    figures.netBufferFreePercent = 37;
  }
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  const EncoderFigures after = RunningEncoderFigures();
  EXPECT_EQ(after.picturesCoded, 0);
  EXPECT_EQ(after.droppedFrames, 0);
  EXPECT_EQ(after.codedAudioSeconds, 0);
  EXPECT_EQ(after.quality, 0);
  EXPECT_EQ(after.netBufferFreePercent, 37);
}

// The restart reads its settings once, into the record it sets every stage up from and publishes
// before the codec set-up: a setting written while it runs (here as the Network menu is built, after
// the read) waits for the next restart, and the threads read the record, not the store.
TEST_F(Restart, SettingsAreReadOnceIntoThePublishedRecord) {
  WriteSettingInt("codecPreferQualityI", 33);
  WriteSettingInt("EnableLogDrop", 1);
  WriteSettingInt("FEC", 12);  // Reed-Solomon, 2 FEC packets per 64
  WriteSettingString("BufferSuze", "2");
  PipelineLinks links = RecordingLinks();
  links.setUpNetworkMenu = [] {
    Record("SetUpNetworkMenu");
    WriteSettingInt("codecPreferQualityI", 77);
    WriteSettingString("BufferSuze", "4");
  };
  SetPipelineLinks(links);
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  EXPECT_EQ(config->codecPreferQualityI, 33);
  EXPECT_EQ(config->EnableLogDrop, 1);
  EXPECT_EQ(config->FEC, 12);
  EXPECT_EQ(LoadedFecLayout().mode, 2);
  EXPECT_EQ(LoadedFecLayout().packets, 2);
  EXPECT_EQ(LoadedFecLayout().distance, 64);
  EXPECT_FLOAT_EQ(config->BufferSuze, 2.0f);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 2.0f);
  EXPECT_EQ(config->targetKbps, Net_Layer_CodingKbps());
  EXPECT_EQ(config->targetKbps, 1000);  // "TargetBitrate" as the fixture stored it
  // What was written meanwhile is the next restart's.
  SetPipelineLinks(RecordingLinks());
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  config = CurrentEncoderConfig();
  EXPECT_EQ(config->codecPreferQualityI, 77);
  EXPECT_FLOAT_EQ(config->BufferSuze, 4.0f);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 4.0f);
  WriteSettingInt("FEC", 0);
  WriteSettingInt("EnableLogDrop", 0);
  WriteSettingInt("codecPreferQualityI", 40);
  WriteSettingString("BufferSuze", "3");
}

// Six channels at 44100 Hz, more than the audio coders take there, are brought down to two by the
// restart: in the store (which the menus show) and in the published record the coders are set up from.
// At 48000 Hz the six stay.
TEST_F(Restart, SixSoundChannelsAt44100AreBroughtDownInTheStoreAndTheRecord) {
  WriteSettingInt("SoundChannels", 6);
  for (const int rate : {44100, 48000}) {
    WriteSettingInt("AudioSamplingRate", rate);
    ASSERT_EQ(IntRestartVideoEncoder(1), 1) << rate;
    const int expected = rate == 44100 ? 2 : 6;
    EXPECT_EQ(ReadSettingInt("SoundChannels", 0), expected) << rate;
    EXPECT_EQ(CurrentEncoderConfig()->SoundChannels, expected) << rate;
    WriteSettingInt("SoundChannels", 6);
  }
  WriteSettingInt("SoundChannels", 2);
  WriteSettingInt("AudioSamplingRate", 48000);
}

// A latency too short for the frame-rate divider at the input's rate is raised once, by the restart:
// written back to the store and published before the threads start, and nothing is left to restart
// for.
TEST_F(Restart, ALatencyTooShortForTheDividerIsRaisedAndWrittenBackOnce) {
  WriteSettingString("BufferSuze", "0.1");
  WriteSettingInt("codecHalfFrameRate", 9);  // one picture in ten of a 29.97-Hz input: 0.31 s at least
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 0.4f);
  EXPECT_FLOAT_EQ(CurrentEncoderConfig()->latencySeconds, 0.4f);
  char stored[16];
  EXPECT_STREQ(ReadSettingString("BufferSuze", stored, ""), "0.4");
  EXPECT_EQ(gRestartPending.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_NE(LogText().find("VBR=0.40 seconds"), std::string::npos) << LogText();
  WriteSettingInt("codecHalfFrameRate", 0);
  WriteSettingString("BufferSuze", "3");
}

TEST_F(Restart, FailedIpOpeningLeavesCaptureStopped) {
  WriteSettingString("DecoderIP", "not-an-address");
  gCaptureStartCountdown = 5;
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  EXPECT_TRUE(HasStatus("2:SYS ERROR\n"));
  EXPECT_TRUE(HasStatus("1:001, Cannot initialize TCP/IP socket\n"));
  EXPECT_EQ(gCaptureStarts, 0);
  EXPECT_EQ(gCaptureStartCountdown.load(), 0);
  EXPECT_EQ(gRestartInProgress.load(), 0);
  EXPECT_EQ(gEncodingEnabled.load(), 0);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  // A later restart tries again.
  WriteSettingString("DecoderIP", "127.0.0.1");
  EXPECT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(gCaptureStarts, 1);
}

// The window and time-outs an MPUDP opening settles on reach the store through the restart, also when
// the opening then fails (here: the decoder cannot be resolved), as they did when the opening wrote them.
TEST_F(Restart, TheWindowAnMpudpOpeningSettledOnIsStoredByTheRestart) {
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingString("DecoderIP", "nosuchhost.invalid");
  WriteSettingString("BufferSuze", "0.3");
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  // Automatic mode at 0.3 s: a window of 150 packets, 450 ms to the acknowledgement, 1000 ms to send.
  const struct {
    const char* key;
    int32_t value;
  } stored[] = {{"MPUDP_CWND", 150}, {"MPUDP_ACK_TO", 450}, {"MPUDP_SND_TO", 1000}, {"MPUDP_CWND_MIN", -1}};
  for (const auto& s : stored) EXPECT_EQ(ReadSettingInt(s.key, -1), s.value) << s.key;
  EXPECT_EQ(CurrentEncoderConfig()->MPUDP_CWND, 150);
  WriteSettingInt("UseMPUDP", 0);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingString("BufferSuze", "3");
}

TEST_F(Restart, T1E1IsTriedTwiceThenFallsBackToIp) {
  dev::DetachAllDevices();
  WriteSettingInt("Network", 1);
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("T1/E1 Transport"), std::string::npos);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SystemError 002, Cannot initialize T1 socket\n"), 1);
  EXPECT_EQ(ReadSettingInt("Network", -1), 0);
  EXPECT_EQ(CurrentEncoderConfig()->Network, 0);
  EXPECT_EQ(gCaptureStarts, 0);
  EXPECT_EQ(gRestartInProgress.load(), 0);
}

TEST_F(Restart, AsiFailureFallsBackToIp) {
  dev::DetachAllDevices();
  WriteSettingInt("Network", 2);
  EXPECT_EQ(IntRestartVideoEncoder(2), 0);
  EXPECT_NE(LogText().find("ASI Transport"), std::string::npos);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SystemError 004, Cannot initialize ASI socket\n"), 1);
  EXPECT_EQ(ReadSettingInt("Network", -1), 0);
  EXPECT_EQ(CurrentEncoderConfig()->Network, 0);
  // The next restart opens IP.
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeIP);
}

TEST_F(Restart, SizeOrLatencyChangeDuringRestartRequestsAnother) {
  // The latency held before (3 s) and the value read now agree, the size does not change: no request.
  WriteSettingString("BufferSuze", "3");
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(gRestartRequest.load(), 0);
  // A new latency in the settings is the one this restart sets up: nothing is left to restart for.
  WriteSettingString("BufferSuze", "2");
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 2.0f);
  EXPECT_EQ(LogText().find("WARNING: video settings change during restart!"), std::string::npos);
  // The latency changes while the restart runs (set from another thread as capture starts): the
  // pipeline was set up for the old one.
  gLatencyAtStart = 1.0f;
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  gLatencyAtStart = 0;
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_NE(LogText().find("OLD: 352x480 @ 2.00"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("New: 352x480 @ 1.00"), std::string::npos);
  // Capture reports another picture width while it starts.
  gRestartRequest = 0;
  gWidthAtStart = 16;
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
  // A device whose own size changes but is no HD size (scaled picture by picture, whatever it is), or
  // a device that takes the encoder's size: the picture the encoder codes is the same, no request.
  gRestartRequest = 0;
  gWidthAtStart = 0;
  gSourceGrowth = 16;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    EXPECT_EQ(gRestartRequest.load(), 0) << i;
  }
}

// A cause that asks for a restart after every restart (here a capture device that comes up at another
// HD size at every start) gets three, then its request is refused: logged once with its reason, shown
// on the status bar and as the source condition. A restart the operator asks for ends the refusal.
TEST_F(Restart, ACauseThatRepeatsIsRefusedAfterThreeRestartsAndLoggedOnce) {
  gHdSourceFlips = true;
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);  // the operator's (start-up) restart
  int restarts = 1;
  while (gRestartRequest.exchange(0) != 0 && restarts < 10) {
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    ++restarts;
  }
  EXPECT_EQ(restarts, 4);
  EXPECT_EQ(gRestartRequest.load(), 0);
  const std::string log = LogText();
  const std::string cause = "the picture size or the latency changed during a restart";
  EXPECT_EQ(CountOf(log, "Restart for this cause: " + cause + " (352x480 from a 0x0 source @ 3.00 s became 352x480 from a 1280x720 source"), 1) << log;
  EXPECT_EQ(CountOf(log, "Restarts stopped: " + cause), 1) << log;
  EXPECT_NE(GetSourceCondition().find("Restarts stopped: " + cause), std::string::npos);
  const auto calls = Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("StatusBar Restarts stopped: ", 0) == 0; }),
            2);  // when refused, and as the restart settles
  // Asked for by the operator: the status clears; a cause that still asks is refused and reported
  // again, one that stopped asking leaves the encoder running.
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(CountOf(LogText(), "Restarts stopped: " + cause), 2);
  gHdSourceFlips = false;
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(GetSourceCondition(), "");
  EXPECT_EQ(gRestartRequest.load(), 0);
}

// A restart counts once for each cause that asked for it before it began, however often it asked:
// three restarts of a cause, then its requests are refused. Causes are counted apart, and requests of
// one cause more than 60 s apart are separate runs.
TEST_F(Restart, RunsOfACauseCountRestartsNotRequestsAndEndAfterAMinute) {
  for (int i = 0; i < 3; ++i) {
    for (int ask = 0; ask < 3; ++ask) EXPECT_TRUE(AllowRestartFor("A/V sync lost", "d")) << i << " " << ask;
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  }
  EXPECT_EQ(CountOf(LogText(), "Restart for this cause: A/V sync lost (d)"), 1);
  EXPECT_TRUE(AllowRestartFor("the AJA input format changed", "1080i59.94"));
  EXPECT_FALSE(AllowRestartFor("A/V sync lost", "d"));
  EXPECT_FALSE(AllowRestartFor("A/V sync lost", "d"));
  EXPECT_EQ(CountOf(LogText(), "Restarts stopped: A/V sync lost (d)"), 1);
  // The next restart is the format change's: it counts for that cause only.
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_TRUE(AllowRestartFor("the AJA input format changed", "1080i59.94"));
  SetTimeMsOffsetForTest(61000);
  EXPECT_TRUE(AllowRestartFor("A/V sync lost", "d"));
  SetTimeMsOffsetForTest(0);
}

TEST_F(Restart, HelpersSetTheirFlags) {
  gRestartRequest = 0;
  RequestRestart();
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartRequest = 0;
  StartEncoder();
  EXPECT_EQ(gRestartRequest.load(), 1);
  gEncodingEnabled = 1;
  SafePauseEncoding();
  EXPECT_EQ(gEncodingEnabled.load(), 0);
  EXPECT_TRUE(HasStatus("1:PLEASE WAIT..."));
  EXPECT_NE(LogText().find("SafePauseEncoding done..."), std::string::npos);
}

bool PinFor30(int input) { return input == 30; }

TEST_F(Restart, CrossbarRoutedOnlyToARecordedInputWithAPin) {
  CrossbarRecord r;
  r.present = true;
  r.inputs[0] = 30;
  r.inputs[1] = 5;
  r.inputs[3] = 31;
  r.hasPin = PinFor30;
  SetCrossbarRecord(r);
  WriteSettingInt("video_source", 2);
  struct { int audioInput, routed; } cases[] = {{0, 30}, {1, -1}, {2, -1}, {4, -1}, {6, -1}};
  for (const auto& c : cases) {
    WriteSettingInt("audio_input", c.audioInput);
    EXPECT_EQ(RouteCaptureInput(), c.routed) << c.audioInput;
  }
  WriteSettingInt("audio_input", 0);
  WriteSettingInt("video_source", 0);
  EXPECT_EQ(RouteCaptureInput(), -1);
  SetCrossbarRecord(CrossbarRecord{});
  EXPECT_EQ(Calls(), std::vector<std::string>{"ChooseDevices 30"});
}

class LinkDefaults : public NetLayerTest {};

TEST_F(LinkDefaults, SystemErrorIsLoggedAndOthersDoNothing) {
  SetPipelineLinks(PipelineLinks{});
  StopPreview();
  TearDownGraph();
  ChooseDevices(30);
  EnableStopButton(0);
  StatusBarSetText("x");
  ShowSystemError("boom");
  EXPECT_NE(LogText().find("System error: boom"), std::string::npos);
}

}  // namespace
