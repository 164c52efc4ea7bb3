// The pipeline's calls upwards: one installed record, harmless defaults for its null members.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline_links.h"
#include "tests/support/wait_until.h"

namespace {

std::mutex gLinkCallsMutex;
std::vector<std::string> gLinkCalls;
void RecordLinkCall(const std::string& call) {
  std::lock_guard<std::mutex> lock(gLinkCallsMutex);
  gLinkCalls.push_back(call);
}
std::vector<std::string> TakeLinkCalls() {
  std::lock_guard<std::mutex> lock(gLinkCallsMutex);
  std::vector<std::string> calls;
  calls.swap(gLinkCalls);
  return calls;
}

int FortyTwo() { return 42; }
const char* Format() { return "1080i 59.94"; }
int StatusBarOf24() { return 24; }

// A record whose every member the wrappers of pipeline_links.h call records its call.
PipelineLinks RecordingPipelineLinks() {
  PipelineLinks l;
  l.stopPreview = [] { RecordLinkCall("stopPreview"); };
  l.tearDownGraph = [] { RecordLinkCall("tearDownGraph"); };
  l.chooseDevices = [](int input) { RecordLinkCall("chooseDevices " + std::to_string(input)); };
  l.saveCaptureProfile = [] { RecordLinkCall("saveCaptureProfile"); };
  l.updateAudioGainControl = [] { RecordLinkCall("updateAudioGainControl"); };
  l.ospreySetVideoStandard = [](int s) { RecordLinkCall("ospreySetVideoStandard " + std::to_string(s)); };
  l.enableStopButton = [](int e) { RecordLinkCall("enableStopButton " + std::to_string(e)); };
  l.setUpEncoderModel = [] { RecordLinkCall("setUpEncoderModel"); };
  l.setUpNetworkMenu = [] { RecordLinkCall("setUpNetworkMenu"); };
  l.updateWindowTitle = [] { RecordLinkCall("updateWindowTitle"); };
  l.statusBarSetText = [](const char* t) { RecordLinkCall(std::string("statusBarSetText ") + t); };
  l.showSystemError = [](const char* t) { RecordLinkCall(std::string("showSystemError ") + t); };
  l.releaseDirectDrawPreview = [] { RecordLinkCall("releaseDirectDrawPreview"); };
  l.setUpPresetsMenu = [] { RecordLinkCall("setUpPresetsMenu"); };
  l.updateVideoResLocked = [] { RecordLinkCall("updateVideoResLocked"); };
  l.updatePresetCurrentName = [] { RecordLinkCall("updatePresetCurrentName"); };
  l.refreshMainMenus = [] { RecordLinkCall("refreshMainMenus"); };
  l.modalDialog = [](HWND, int templateId, DLGPROC, LPARAM param) -> intptr_t {
    RecordLinkCall("modalDialog " + std::to_string(templateId));
    return param + 1;
  };
  l.statusBarHeight = StatusBarOf24;
  l.cpuUsage = FortyTwo;
  l.formatChange = Format;
  return l;
}

class PipelineLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetPipelineLinks();
    TakeLinkCalls();
  }
  void TearDown() override { SetPipelineLinks(saved_); }
  PipelineLinks saved_;
};

TEST_F(PipelineLinksTest, DefaultsAnswerWhileNothingIsInstalled) {
  SetPipelineLinks(PipelineLinks{});
  EXPECT_EQ(GetCpuUsage(), 0);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "Unavailable");
  EXPECT_EQ(StatusBarGetHeight(), 0);
}

// Each call reaches its own member of the installed record, with its arguments and result.
TEST_F(PipelineLinksTest, EachCallReachesItsMemberOfTheInstalledRecord) {
  SetPipelineLinks(RecordingPipelineLinks());
  StopPreview();
  TearDownGraph();
  ChooseDevices(30);
  SaveCaptureProfile();
  UpdateCardAudioGain();
  SetCardVideoStandard(3);
  EnableStopButton(1);
  SetUpEncoderModel();
  SetUpNetworkMenu();
  UpdateWindowTitle();
  StatusBarSetText("ready");
  ShowSystemError("boom");
  ReleaseDirectDrawPreview();
  SetUpPresetsMenu();
  UpdateVideoResLocked();
  UpdatePresetCurrentName();
  RefreshMainMenus();
  EXPECT_EQ(RunModalDialog(nullptr, 600, nullptr, 6), 7);
  EXPECT_EQ(TakeLinkCalls(),
            (std::vector<std::string>{"stopPreview", "tearDownGraph", "chooseDevices 30", "saveCaptureProfile",
                                      "updateAudioGainControl", "ospreySetVideoStandard 3", "enableStopButton 1",
                                      "setUpEncoderModel", "setUpNetworkMenu", "updateWindowTitle",
                                      "statusBarSetText ready", "showSystemError boom", "releaseDirectDrawPreview",
                                      "setUpPresetsMenu", "updateVideoResLocked", "updatePresetCurrentName",
                                      "refreshMainMenus", "modalDialog 600"}));
  EXPECT_EQ(StatusBarGetHeight(), 24);
  EXPECT_EQ(GetCpuUsage(), 42);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "1080i 59.94");
}

// A change of one member (as the capture board installs its format watch) keeps the others; a whole
// record installed later replaces every member, a null one returning to its default.
TEST_F(PipelineLinksTest, OneMemberChangesAloneAndARecordReplacesAll) {
  PipelineLinks links;
  links.cpuUsage = FortyTwo;
  SetPipelineLinks(links);
  SetPipelineLink(&PipelineLinks::formatChange, Format);
  SetPipelineLink(&PipelineLinks::refreshMainMenus, [] { RecordLinkCall("refreshMainMenus"); });
  EXPECT_EQ(GetCpuUsage(), 42);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "1080i 59.94");
  RefreshMainMenus();
  EXPECT_EQ(TakeLinkCalls(), std::vector<std::string>{"refreshMainMenus"});

  SetPipelineLink(&PipelineLinks::cpuUsage, nullptr);
  EXPECT_EQ(GetCpuUsage(), 0);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "1080i 59.94");

  SetPipelineLinks(links);
  EXPECT_EQ(GetCpuUsage(), 42);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "Unavailable");
  RefreshMainMenus();
  EXPECT_EQ(TakeLinkCalls(), std::vector<std::string>{});
  EXPECT_EQ(GetPipelineLinks().formatChange, nullptr);
}

// A link runs with the links' lock released: one that waits for another thread, which itself calls a
// link and installs one, is not held up (the capture start opens the board on the capture layer's
// threads, and the board installs its format watch).
std::atomic<bool> gOtherThreadDone{false};
std::thread gOtherThread;

TEST_F(PipelineLinksTest, ALinkMayWaitForAThreadThatCallsAndInstallsLinks) {
  gOtherThreadDone = false;
  PipelineLinks links;
  links.statusBarHeight = StatusBarOf24;
  links.cpuUsage = [] {
    gOtherThread = std::thread([] {
      SetPipelineLink(&PipelineLinks::formatChange, Format);
      gOtherThreadDone = StatusBarGetHeight() == 24;
    });
    return qmtest::WaitUntil([] { return gOtherThreadDone.load(); }, 60000) ? 1 : 0;
  };
  SetPipelineLinks(links);
  EXPECT_EQ(GetCpuUsage(), 1);
  gOtherThread.join();
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "1080i 59.94");
}

}  // namespace
