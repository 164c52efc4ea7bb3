// The A/V control panel and the negotiation panel running on their own threads without a view:
// commands sent from the test's thread as other parts of the system send them, the 500-ms tick on a
// manual clock, and the panels' start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "capture/av_panel_logic.h"
#include "capture/capture_devices.h"
#include "capture/mode_panels.h"
#include "capture/osprey_control.h"
#include "capture/test_access.h"
#include "core/command_ids.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "platform/devices/device_kinds.h"
#include "platform/devices/osprey_sim.h"
#include "platform/sync.h"
#include "platform/test_access.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "platform/mixer.h"
#include "resources/panel_dialogs.h"
#include "tests/support/temp_settings.h"
#include "transport/pipeline_state.h"
#include "pipeline/encoder_session.h"

namespace e2e_av_panel_test {

namespace {

// Atomic because the test's thread moves it on while the panel threads read it. It is not put back
// between tests, so within one process the time only goes forward.
std::atomic<uint64_t> gManualNs{1'000'000'000ull};
uint64_t ManualClock() { return gManualNs.load(); }

// Guards gSeen, which the links may fill from a panel's thread while the test's thread searches
// it.
std::mutex gSeenLock;
std::vector<std::string> gSeen;  // status lines and main-window commands
void Seen(std::string s) {
  std::lock_guard<std::mutex> lock(gSeenLock);
  gSeen.push_back(std::move(s));
}
// Matches a whole entry against everything recorded since SetUp, so one that came before the call
// counts too. The list is searched before the deadline is checked, which gives even a tiny timeout
// one look. The deadline uses the real clock, since the manual one stands still while waiting.
bool WaitSeen(const std::string& what, int timeoutMs = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(gSeenLock);
      for (const auto& s : gSeen)
        if (s == what) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Records only the low word of WM_COMMAND, the command id, as in "main 1032". A posted command
// gets here only when the test's thread dispatches it in ServeMain.
LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) Seen("main " + std::to_string(LOWORD(wParam)));
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class PanelTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    // Installed before a panel thread starts, so that the panel's timer is set and checked against
    // the same clock.
    platform::SetMonotonicSourceForTest(ManualClock);
    RegisterPanelDialogs();
    WNDCLASS wc;
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = "PanelTestMain";
    RegisterClass(&wc);
    main_ = CreateWindowEx(0, "PanelTestMain", "main", 0, 10, 10, 640, 480, nullptr, nullptr, nullptr);
    gCommandWindow = main_;
    {
      std::lock_guard<std::mutex> lock(gSeenLock);
      gSeen.clear();
    }
    // The prefixes tell the links apart in gSeen: startNegotiation called with 7 leaves "ABN 7",
    // for example.
    AVPanelLinks links;
    links.setStatusLine1 = [](const char* t) { Seen(std::string("L1 ") + t); };
    links.setStatusLine2 = [](const char* t) { Seen(std::string("L2 ") + t); };
    links.startNegotiation = [](int mode) { Seen("ABN " + std::to_string(mode)); };
    links.restartEncoder = [] { Seen("restart"); };
    SetAVPanelLinks(links);
    // These globals outlive a test, so they get known values before a panel thread can read them.
    gRestartRequest = 0;
    EnableNetworkSend = 0;
    gEncodingEnabled = 0;
    isDV = 0;
    gAjaCapture = 0;
    gAudioDeviceIdEmbedded = 0;
    gNegotiation.SetState(0);
    gNegotiation.SetCommand(0);
    ResetModePanelsForTest();
    platform::devices::DetachAllDevices();
    Osprey_Open();  // no driver: the model is 0 again
  }
  void TearDown() override {
    // Command 1 closes a panel and lets its thread function return, which the joins below depend
    // on. A panel that the test did not start has a null handle and is passed over.
    for (HWND* w : {&av_, &abn_}) {
      if (*w != nullptr) SendMessage(*w, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    }
    // The joins come before the resets: a panel still running could otherwise use the main window,
    // the links or the manual clock while they are taken away. A std::thread destroyed while still
    // joinable would also end the process.
    for (std::thread* t : {&avThread_, &abnThread_})
      if (t->joinable()) t->join();
    ResetAVControlsForTest();
    ResetModePanelsForTest();
    gCommandWindow = nullptr;
    DestroyWindow(main_);
    SetAVPanelLinks(AVPanelLinks{});
    Osprey_Close();
    platform::devices::DetachAllDevices();
    platform::SetMonotonicSourceForTest(nullptr);
  }
  void StartAV() {
    avThread_ = std::thread([] { AVControlsDialogThread(nullptr); });
    av_ = WaitWindow(gAVControlsWindow);
    ASSERT_NE(av_, nullptr);
  }
  void StartABN() {
    abnThread_ = std::thread([] { ABNDialogThread(nullptr); });
    abn_ = WaitWindow(gABNWindow);
    ASSERT_NE(abn_, nullptr);
  }
  // Polls for about five seconds of real time at least and returns null if the panel has not set
  // its window by then, which the callers assert on.
  static HWND WaitWindow(std::atomic<HWND>& w) {
    for (int i = 0; i < 5000 && w.load() == nullptr; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The window is set at the start of its initialisation: a sent message is served once it is done.
    if (HWND h = w.load()) SendMessage(h, WM_NULL, 0, 0);
    return w.load();
  }
  // SendMessage returns only after the panel's thread has handled the command, so a test can check
  // settings and buttons straight afterwards without waiting.
  void Command(HWND w, int id, LPARAM param = 0) { SendMessage(w, WM_COMMAND, MAKEWPARAM(id, 0), param); }
  // Moves the manual clock one tick on and waits until the panel has served it.
  void Tick(HWND w) {
    // Read before the clock moves: a tick served between the two steps would otherwise be taken as
    // the old count, and the loop below would wait for another that never comes.
    const uint64_t before = gPanelTicks.load();
    // 500 ms in nanoseconds, one period of the panel's timer.
    gManualNs += 500'000'000ull;
    SendMessage(w, WM_NULL, 0, 0);  // wakes the panel's loop, which then finds the timer due
    for (int i = 0; i < 5000 && gPanelTicks.load() == before; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(gPanelTicks.load(), before);
  }
  // The main window belongs to the test's thread, so commands posted to it stay in this thread's
  // queue until they are taken out here. The last argument, 1, removes each message, and the loop
  // ends when the queue is empty.
  void ServeMain() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, 1)) DispatchMessage(&m);
  }

  HWND main_ = nullptr, av_ = nullptr, abn_ = nullptr;
  std::thread avThread_, abnThread_;
};

TEST_F(PanelTest, CommandsFromAnotherThread) {
  // The cast to the simulated driver gives access to the calls it records. It has to be attached
  // before Osprey_Open, which then returns 1.
  auto d = std::dynamic_pointer_cast<platform::devices::SimOspreyDriver>(
      platform::devices::AttachDeviceByName("o540vc.dll"));
  ASSERT_EQ(Osprey_Open(), 1);
  // Written before the panel starts, because its initialisation checks the button from the stored
  // setting: 2 gives the 50 button.
  WriteSettingInt("video_standard", 2);
  StartAV();
  // The HD labels are set at initialisation.
  EXPECT_EQ(GetDlgItemTextString(av_, kAvVideoInputSdi), "HD/SD-SDI");
  EXPECT_EQ(GetDlgItemTextString(av_, kAvVideoInputHdmi), "HDMI");
  EXPECT_EQ(GetDlgItemTextString(av_, kAvAudioInputSdi12), "SDI EMB");
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvStandard50), 1u);

  Command(av_, kAvStandard5994);  // as the AJA capture sends it
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvStandard5994), 1u);
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvStandard50), 0u);
  EXPECT_EQ(ReadSettingInt("video_standard", -1), 0);
  EXPECT_EQ(gRestartRequest.load(), 1);

  // Each row holds the button, the video_source value it stores and the first word of the first
  // driver call it causes. HDMI, for example, stores 0 and sends 2.
  const int inputs[][3] = {
      {kAvVideoInputHdmi, 0, 2}, {kAvVideoInputComposite, 1, 1}, {kAvVideoInputSdi, 2, 16}, {kAvVideoInputDv, 3, 17}};
  for (const auto& in : inputs) {
    // Cleared on each round, so that the calls and the restart request found below come from this
    // press alone.
    d->ClearCalls();
    gRestartRequest = 0;
    Command(av_, in[0]);
    EXPECT_EQ(ReadSettingInt("video_source", -1), in[1]);
    EXPECT_EQ(gRestartRequest.load(), 1);
    const auto calls = d->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(platform::devices::SimOspreyDriver::Words(calls[0])[0], static_cast<uint32_t>(in[2]));
  }

  Command(av_, kAvAudioInputSdi12);  // no embedded-audio device listed
  EXPECT_EQ(ReadSettingInt("audio_input", -1), 3);
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvAudioInputSdi12), 1u);
  Command(av_, kAvPreviewOriginal);
  EXPECT_EQ(ReadSettingInt("preview_org", -1), 1);
  EXPECT_EQ(gPreviewOriginal.load(), 1);
  Command(av_, kAvPreviewEncoderOutput);
  EXPECT_EQ(gPreviewOriginal.load(), 0);
  // STOP/START asks for the stream start or stop that the main window's timer carries out (as the
  // Service menu and the other controls do): with sending off a press asks for the start, the next
  // press for the stop instead, which switches sending off at once.
  Command(av_, kAvStopButton);
  EXPECT_EQ(StartStreamCommand.load(), 1);
  EXPECT_TRUE(StreamSendingWanted());
  Command(av_, kAvStopButton);
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_FALSE(StreamSendingWanted());
  StopStreamCommand = 0;
  // Position 50 of 100 on the 0 to 255 scale is 127.5, stored as 127.
  Command(av_, kCmdAudioLevel, 50);
  EXPECT_EQ(ReadSettingInt("aud_vol", -1), 127);
  Command(av_, kAvNewKeyFrameButton);
  ServeMain();
  EXPECT_TRUE(WaitSeen("main 1032", 100));
  {
    std::lock_guard<std::mutex> lock(gSeenLock);
    for (const auto& s : gSeen) EXPECT_NE(s, "main 0");  // SDI 1/2 posted nothing
  }
  // With a device id set, the same button also posts that id to the main window as a command.
  gAudioDeviceIdEmbedded = 29;
  Command(av_, kAvAudioInputSdi12);
  ServeMain();
  EXPECT_TRUE(WaitSeen("main 29", 100));
}

TEST_F(PanelTest, TickWritesMeterAndStatusLines) {
  StartAV();
  // No Osprey card: the input buttons are disabled.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(av_, kAvVideoInputHdmi)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(av_, kAvAudioInputRca)));
  RunningEncoderSession().queue.gAudioPeakLevel = 100;
  Tick(av_);
  ASSERT_TRUE(WaitSeen("L1 VID-CAP STOPPED"));
  UiControlInfo info;
  ASSERT_TRUE(UiGetControlInfo(GetDlgItem(av_, kAvAudioLevelMeter), &info));
  EXPECT_EQ(info.position, 100);
  // The red part equals the level and the green part is what remains to 255: 100 and 255 - 100 =
  // 155.
  EXPECT_EQ(info.barColour, RGB(100, 155, 0));
  EXPECT_EQ(GetDlgItemTextString(av_, kAvNetBufferFree), "100.0%");
}

TEST_F(PanelTest, DVWithoutAjaWritesSourceOnEveryInitialisation) {
  isDV = 1;
  StartAV();
  EXPECT_EQ(ReadSettingInt("video_source", -1), 3);
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvVideoInputDv), 1u);
  // Another value is stored behind the panel's back. The refresh flag makes the next tick
  // initialise again, which writes 3 once more and clears the flag.
  WriteSettingInt("video_source", 0);
  gAVControlsRefresh = 1;
  Tick(av_);
  EXPECT_EQ(ReadSettingInt("video_source", -1), 3);
  EXPECT_EQ(gAVControlsRefresh.load(), 0);
}

TEST_F(PanelTest, NegotiationPanelFollowsTheRun) {
  StartABN();
  EXPECT_FALSE(IsWindowVisible(abn_));
  // Mode 5 reaches the startNegotiation link as 7.
  SelectEncoderMode(5);
  ASSERT_TRUE(WaitSeen("ABN 7"));
  EXPECT_EQ(GetDlgItemTextString(abn_, kAbnModeText), "Mode: Satellite (UDP)");
  // The UDP speed test ("UseMPUDP" absent: 0, as the start-up writes it) has no pass to accept or skip.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(abn_, kAbnAcceptButton)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(abn_, kAbnNextButton)));
  // The panel shows the new state, time and bitrate only when its next tick reads them.
  gNegotiation.SetState(1);
  gNegotiation.SetTimeLeft(42);
  gNegotiation.SetBitrate(900);
  Tick(abn_);
  EXPECT_TRUE(IsWindowVisible(abn_));
  EXPECT_EQ(GetWindowTextString(abn_), "Auto Bandwidth Negotiation (42s)");
  EXPECT_EQ(GetDlgItemTextString(abn_, kAbnBitrateText), "900 kbps");
  // Going from 1 back to 0 is what the panel takes as the end of the run: on the next tick it
  // hides, restarts the encoder, sets command 1 and switches sending on.
  gNegotiation.SetState(0);
  Tick(abn_);
  EXPECT_TRUE(WaitSeen("restart"));
  EXPECT_EQ(gNegotiation.Command(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_FALSE(IsWindowVisible(abn_));
}

TEST_F(PanelTest, MixerRouteSetsTheLineLevelAndTheGain) {
  const std::vector<std::string> lines = {"Line In", "XLR Balanced", "XLR AES/EBU", "SDI 1/2", "DV (1394)", "SDI 3/4"};
  auto m = std::make_shared<platform::mixer::SimMixer>("card", lines);
  // The order matters: the scan finds the simulated card only once it is set, and the select used
  // below comes from the scan. Item 1 is "XLR Balanced".
  platform::mixer::SetSimulatedMixersForTest({m});
  ScanMixerLines();
  MixerSelect(GetMixerLines().select, 1);
  WriteSettingInt("aud_vol", 200);
  StartAV();
  EXPECT_EQ(IsDlgButtonChecked(av_, kAvAudioInputXlr), 1u);  // the select's item
  std::vector<int32_t> v;
  ASSERT_TRUE(m->GetValues(platform::mixer::SimMixer::kFirstSource + 1, &v));
  // The 0 to 255 level is stretched to the mixer's 16-bit range: 200 * 65535 / 255 = 51400, and
  // 127 further down gives 32639.
  EXPECT_EQ(v[0], 200 * 65535 / 255);
  ASSERT_TRUE(m->GetValues(platform::mixer::SimMixer::kMute, &v));
  EXPECT_EQ(v[0], 0);
  Command(av_, kCmdAudioLevel, 50);
  EXPECT_EQ(ReadSettingInt("aud_vol", -1), 127);
  ASSERT_TRUE(m->GetValues(platform::mixer::SimMixer::kFirstSource + 1, &v));
  EXPECT_EQ(v[0], 127 * 65535 / 255);
  // The meter follows the peak control.
  ASSERT_TRUE(m->SetValues(platform::mixer::SimMixer::kPeak, {65535}));
  Tick(av_);
  UiControlInfo info;
  ASSERT_TRUE(UiGetControlInfo(GetDlgItem(av_, kAvAudioLevelMeter), &info));
  EXPECT_EQ(info.position, 255);
  // The simulated mixers are global, so the list is emptied and scanned again to keep this card
  // out of later tests.
  platform::mixer::SetSimulatedMixersForTest({});
  ScanMixerLines();
}

TEST(PanelStartTest, WithoutTheTemplateStartReturnsAndASecondStartShowsDouble) {
  ClearDialogTestHooks();
  std::vector<std::string> boxes;
  // Answers each message box with 1 at once and keeps its text, so that no box waits for a user.
  SetMessageBoxAnswerForTest([&boxes](const std::string& text, const std::string&, UINT) {
    boxes.push_back(text);
    return 1;
  });
  ResetAVControlsForTest();
  ResetModePanelsForTest();
  // Templates cannot be removed: run alone (as ctest runs each test), no template is registered.
  if (HasDialogTemplate(kAVControlsDialog)) GTEST_SKIP() << "template 101 registered by an earlier test";
  {
    // Real time, as this test installs no manual clock: the start has to give up on its own when
    // no window appears.
    const auto t0 = std::chrono::steady_clock::now();
    StartAVControls(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_EQ(gAVControlsWindow.load(), nullptr);
    StartAVControls(nullptr);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Double1", "Double2"}));
  }
  // The hook holds a reference to the local boxes, so it must be gone before the test returns.
  SetMessageBoxAnswerForTest(nullptr);
  ResetAVControlsForTest();
  ResetModePanelsForTest();
}

}  // namespace

}  // namespace e2e_av_panel_test
