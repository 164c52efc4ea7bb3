// The negotiation worker's speed test against a real test endpoint on loopback, and the negotiation
// control's starts on real threads (the latency search on scripted series).
#include "presets/negotiation_control.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/capture_state.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/log_console.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/source_condition.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "presets/abn_test_client.h"
#include "presets/latency_search.h"
#include "remote/php_hooks.h"
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "transport/pipeline_state.h"

namespace e2e_negotiation_test {

namespace {

// The latency search's clock runs a virtual second per real millisecond, with a fixed rate and
// latency; the encoder restarts are counted.
std::atomic<uint32_t> gVirtualNow{1000000};
std::atomic<int> gRestarts{0};
std::atomic<float> gScriptRate{4200.0f};

void InstallFastSeam() {
  LatencySearchSeam seam;
  seam.tickMs = [] { return gVirtualNow.load(); };
  seam.sleepMs = [](uint32_t ms) {
    platform::SleepMs(1);
    gVirtualNow += ms;
  };
  seam.sendRate = [] { return gScriptRate.load(); };
  seam.latency = [] { return int32_t{200}; };
  seam.restartEncoder = [](int) { return ++gRestarts, 1; };
  SetLatencySearchSeam(seam);
}

using qmtest::WaitUntil;

bool Port2059Free() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kABNClientPort);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class Negotiation : public TempSettingsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(endpoint_.Ok());
    savedProgramFolder_ = gProgramFolder;
    gProgramFolder = settingsDir_.Path() + "/";
    StartLogConsole();
    InstallFastSeam();
    gRestarts = 0;
    gNegotiation.SetCommand(0);
    gNegotiation.SetState(0);
    gNegotiation.SetBitrate(0);
    gABNThread = 0;
    gRestartRequest = 0;
    gRestartPending = 0;
    SetUpNetworkMenuCommand = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    gABNSpeedTestDurationMs = 300;
    WriteSettingInt("UseMPUDP", 0);
    WriteSettingInt("ABN_TIME", 20);
    WriteSettingString("DecoderIP", "127.0.0.1");
  }
  void TearDown() override {
    gNegotiation.SetCommand(1);  // ends any negotiation a failed test left running
    EXPECT_TRUE(WaitUntil([] { return gNegotiation.State() == 0; }, 30000));
    SetLatencySearchSeam({});
    gProgramFolder = savedProgramFolder_;
    gABNSpeedTestDurationMs = 2000;
    gNegotiation.SetCommand(0);
    gABNThread = 0;
    gRestartRequest = 0;
    gRestartPending = 0;
    isHDTV = 0;
    StartStreamCommand = 0;
    SetSourceCondition(ConditionSlot::kNegotiation, nullptr);
  }
  // Runs the worker on a thread of its own; the result arrives in result_.
  void StartWorker(int mode) {
    worker_ = std::thread([this, mode] { result_ = ABNWorkerThread(mode); });
  }
  int JoinWorker() {
    worker_.join();
    return result_.load();
  }
  // Waits for `count` started negotiation threads (counted from `before`) to end.
  static bool WaitForThreads(uint64_t before, uint64_t count) {
    return WaitUntil([&] { return ABNThreadsFinished() >= before + count; }, 30000);
  }
  void HdPresetFile(const std::string& presets) {
    isHDTV = 1;
    WriteSettingInt("video_standard", 0);
    WriteSettingInt("video_standard_hdtv", 0);
    video_standard = 0;
    video_standard_hdtv = 0;
    WriteText(gProgramFolder + "auto1080i60.xml", "<?xml version=\"1.0\"?>\n<presets>\n" + presets + "</presets>\n");
  }

  LogConsoleCapture console_;
  AbnTestEndpoint endpoint_;
  std::string savedProgramFolder_;
  std::thread worker_;
  std::atomic<int> result_{-1};
};

TEST_F(Negotiation, SpeedTestTakesTheEndpointsRateAndChangesNoSetting) {
  endpoint_.SetFixed(3000);
  const std::string before = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(ABNWorkerThread(0), 1);
  EXPECT_EQ(gNegotiation.Bitrate(), 3000);
  EXPECT_EQ(endpoint_.Requests(), 4);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
  EXPECT_EQ(gNegotiation.State(), 0);
  EXPECT_EQ(gNegotiation.Command(), 0);
  EXPECT_TRUE(Port2059Free());
}

// No decoder answers: nothing is measured (no 64 kbit/s taken as a result), and the status line says
// so until the next negotiation.
TEST_F(Negotiation, SpeedTestWithoutAnEndpointMeasuresNothingAndSaysSo) {
  endpoint_.SetMode(AbnTestEndpoint::Mode::kSilent);
  WriteSettingInt("ABN_TIME", 4);
  EXPECT_EQ(ABNWorkerThread(0), 0);
  EXPECT_EQ(gNegotiation.Bitrate(), 0);
  EXPECT_NE(GetSourceCondition().find("the bandwidth test found no decoder at 127.0.0.1"), std::string::npos)
      << GetSourceCondition();
  EXPECT_TRUE(Port2059Free());
  endpoint_.SetFixed(3000);
  EXPECT_EQ(ABNWorkerThread(0), 1);
  EXPECT_EQ(GetSourceCondition(), "");
}

// A decoder that answers without a usable rate is no missing decoder: the status line shows what it
// answered, and a later test that no decoder answers says that again.
TEST_F(Negotiation, SpeedTestWhoseDecoderAnswersNoRateShowsItsAnswer) {
  WriteSettingInt("ABN_TIME", 4);
  struct Case {
    AbnTestEndpoint::Mode mode;
    const char* shown;
  };
  for (const Case c : {Case{AbnTestEndpoint::Mode::kFixed, "<reply kbps=\"0\"/>"},
                       Case{AbnTestEndpoint::Mode::kBroken, "<open>"}}) {
    endpoint_.SetFixed(0);
    endpoint_.SetMode(c.mode);
    EXPECT_EQ(ABNWorkerThread(0), 0);
    EXPECT_EQ(gNegotiation.Bitrate(), 0);
    const std::string condition = GetSourceCondition();
    EXPECT_NE(condition.find("the bandwidth test got no rate from the decoder at 127.0.0.1 (it answered \""),
              std::string::npos)
        << condition;
    EXPECT_NE(condition.find(c.shown), std::string::npos) << condition;
  }
  endpoint_.SetMode(AbnTestEndpoint::Mode::kSilent);
  EXPECT_EQ(ABNWorkerThread(0), 0);
  EXPECT_NE(GetSourceCondition().find("found no decoder at 127.0.0.1"), std::string::npos) << GetSourceCondition();
}

// A mode button (the visual-preset start) with no decoder answering keeps every setting and starts the
// stream it stopped again.
TEST_F(Negotiation, VisualPresetStartWithoutADecoderKeepsTheSettingsAndTheStream) {
  endpoint_.SetMode(AbnTestEndpoint::Mode::kSilent);
  WriteSettingInt("ABN_TIME", 4);
  WriteSettingInt("TargetBitrate", 2000);
  HdPresetFile("<Preset delay=\"0\" motion=\"0\" bitrate=\"64\">\n<VBR>0.1</VBR>\n</Preset>\n");
  const std::string before = settingsDir_.ReadFile("win.ini");
  EnableNetworkSend = 1;
  const uint64_t finished = ABNThreadsFinished();
  StartABNVbrThread(7);
  ASSERT_TRUE(WaitForThreads(finished, 1));
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
  EXPECT_EQ(console_.QueuedText().find("Preset search"), std::string::npos);
  EXPECT_NE(GetSourceCondition().find("found no decoder"), std::string::npos);
  EXPECT_EQ(StartStreamCommand.load(), 1);  // the stream the negotiation stopped starts again
  EXPECT_EQ(gRestartRequest.load(), 0);
  StartStreamCommand = 0;
}

TEST_F(Negotiation, SecondStartIsRefusedAndAPendingCancelStillCancels) {
  endpoint_.SetFixed(3000);
  gABNSpeedTestDurationMs = 5000;  // the first test paces long enough to be interrupted
  StartWorker(0);
  ASSERT_TRUE(WaitUntil([this] { return endpoint_.PendingDatagrams() > 10; }, 10000));
  ASSERT_EQ(gNegotiation.State(), 1);

  EXPECT_EQ(ABNWorkerThread(0), 0);
  EXPECT_TRUE(console_.WaitForQueued("------ ABN IS RUNNING ALREADY !-------------------------\n"));
  {
    // The running negotiation cannot end while the lock is held: the second start meets it for sure.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gNegotiation.SetCommand(2);
    EXPECT_EQ(ABNWorkerThread(0), 0);
    EXPECT_EQ(gNegotiation.Command(), 2);
  }
  EXPECT_EQ(JoinWorker(), 0);
  EXPECT_EQ(gNegotiation.Bitrate(), 0);  // cancelled before any test was answered: nothing measured
  EXPECT_EQ(gNegotiation.State(), 0);

  // The speed test has ended with its worker: its port is free and nothing more is sent.
  EXPECT_TRUE(Port2059Free());
  const int pending = endpoint_.PendingDatagrams();
  platform::SleepMs(300);
  EXPECT_EQ(endpoint_.PendingDatagrams(), pending);
  EXPECT_EQ(gNegotiation.Command(), 0);
}

TEST_F(Negotiation, StartGuard) {
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingInt("ABN_TIME", 100000);  // the pass runs until accepted
  const uint64_t before = ABNThreadsFinished();
  StartABNThread(1);
  ASSERT_TRUE(WaitUntil([] { return gRestarts.load() == 1 && gNegotiation.State() != 0; }, 10000));
  const uint64_t recorded = gABNThread.load();
  EXPECT_NE(recorded, 0u);
  StartABNThread(1);
  EXPECT_TRUE(console_.WaitForQueued("------ ABN IS RUNNING ALREADY !-------------------------\n"));
  EXPECT_EQ(gABNThread.load(), recorded);

  gNegotiation.SetCommand(1);
  ASSERT_TRUE(WaitForThreads(before, 1));
  EXPECT_EQ(gABNThread.load(), 0u);  // the worker cleared its own record
  EXPECT_EQ(gRestarts.load(), 1);    // the refused start ran no pass

  // A recorded thread and a requested restart: nothing starts.
  gABNThread = 777;
  gRestartRequest = 1;
  StartABNThread(1);
  EXPECT_TRUE(console_.WaitForQueued("------ Encoder restarting Please wait-------------------------\n"));
  EXPECT_EQ(gABNThread.load(), 777u);
  gRestartRequest = 0;

  // A recorded thread that no longer runs is forgotten and a new one starts.
  StartABNThread(1);
  ASSERT_TRUE(WaitUntil([] { return gRestarts.load() == 2; }, 10000));
  EXPECT_NE(gABNThread.load(), 777u);
  gNegotiation.SetCommand(1);
  ASSERT_TRUE(WaitForThreads(before, 2));
}

TEST_F(Negotiation, VisualPresetStartAppliesThePresetOfTheMode) {
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingInt("ABN_TIME", 10);
  WriteSettingInt("fast_abn", 100);
  WriteText(gProgramFolder + "oneclick.xml",
            "<?xml version=\"1.0\"?>\n<oneclick>\n<latency_2 start=\"1\" end=\"1\" min_bitrate=\"500\" "
            "max_latency=\"1000\"/>\n<pass_1 VBR=\"1500\"/>\n</oneclick>\n");
  HdPresetFile(
      "<Preset delay=\"0\" motion=\"1\" bitrate=\"4000\">\n<VBR>1.0</VBR>\n<Resolution>4</Resolution>\n</Preset>\n");
  EnableNetworkSend = 0;
  const uint64_t before = ABNThreadsFinished();
  StartABNVbrThread(3);
  ASSERT_TRUE(WaitForThreads(before, 1));
  char vbr[512];
  EXPECT_STREQ(ReadSettingString("ABN_VBR", vbr, ""), "1.8");
  EXPECT_TRUE(console_.WaitForQueued(" Preset search Target_Bitrate=4200, VBR=1.80 motion=1 delay=0\n"));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 4200);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 4);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(Negotiation, VisualPresetStartOfModeZeroTakesThePresetsBuffer) {
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingInt("ABN_TIME", 10);
  gScriptRate = 3000.0f;
  HdPresetFile(
      "<Preset delay=\"0\" motion=\"0\" bitrate=\"1000\">\n<VBR>0.5</VBR>\n</Preset>\n"
      "<Preset delay=\"1\" motion=\"1\" bitrate=\"2000\">\n<VBR>2.5</VBR>\n</Preset>\n");
  const uint64_t before = ABNThreadsFinished();
  StartABNVbrThread(0);
  ASSERT_TRUE(WaitForThreads(before, 1));
  gScriptRate = 4200.0f;
  EXPECT_TRUE(console_.WaitForQueued(" Preset search Target_Bitrate=3000, VBR=0.00 motion=1 delay=1\n"));
  char buffer[512];
  EXPECT_STREQ(ReadSettingString("BufferSuze", buffer, ""), "2.5");
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(Negotiation, CancelledVisualPresetStartAppliesNothing) {
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingInt("ABN_TIME", 100000);
  HdPresetFile("<Preset delay=\"0\" motion=\"0\" bitrate=\"1000\">\n<VBR>0.5</VBR>\n</Preset>\n");
  EnableNetworkSend = 0;
  const uint64_t before = ABNThreadsFinished();
  StartABNVbrThread(2);
  ASSERT_TRUE(WaitUntil([] { return gRestarts.load() == 1; }, 10000));
  EXPECT_EQ(EnableNetworkSend.load(), 1);  // the pass streams
  gNegotiation.SetCommand(2);
  ASSERT_TRUE(WaitForThreads(before, 1));
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(StartStreamCommand.load(), 0);  // it was not sent before: it stays off
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(console_.QueuedText().find("Preset search"), std::string::npos);
}

TEST_F(Negotiation, ToggleTestRunsOnlyWithThePlainTransport) {
  endpoint_.SetFixed(2500);
  WriteSettingInt("UseMPUDP", 1);
  ToggleABNTest();
  EXPECT_EQ(gABNThread.load(), 0u);
  EXPECT_EQ(gNegotiation.State(), 0);

  WriteSettingInt("UseMPUDP", 0);
  const std::string before = settingsDir_.ReadFile("win.ini");
  const uint64_t finished = ABNThreadsFinished();
  ToggleABNTest();
  ASSERT_TRUE(WaitForThreads(finished, 1));
  EXPECT_EQ(gNegotiation.Bitrate(), 2500);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
  EXPECT_EQ(gRestartRequest.load(), 0);
}

}  // namespace

}  // namespace e2e_negotiation_test
