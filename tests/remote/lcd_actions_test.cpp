// The front panel's performer and value texts over a temporary settings folder, with a main window
// and an A/V dialog that record the commands they receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <atomic>
#include <mutex>

#include "core/capture_state.h"
#include "core/command_ids.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/frame_slots.h"
#include "platform/net_adapters.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "platform/ui_window.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"
#include "transport/test_access.h"
#include "transport/wire_bytes.h"
#include "pipeline/encoder_session.h"

namespace {

// These tests drive the panel's performer and value texts by numeric action id and check where
// each id's effect lands: in the settings store, in shared atomics, in a window message or in a
// shell call. Two windows share one recording procedure that appends to gReceived, while stub
// functions placed in gLcdShellEntries append to gShellCalls. Nearly all of this state is global,
// so the fixture resets the common part before each test, and a test that changes more puts that
// back itself. Sent messages are recorded at once; posted ones only after the test pumps its
// queue.
struct Received {
  HWND window;
  UINT msg;
  WPARAM command;
  LPARAM parameter;
};
std::vector<Received> gReceived;
std::vector<std::string> gShellCalls;

// Swallowing WM_CLOSE matters: DefWindowProc would destroy the window, and the later steps and
// TearDown still need the handle. Everything else, including the messages CreateWindowEx sends,
// takes the default path and stays out of gReceived.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND || msg == WM_CLOSE) {
    gReceived.push_back({hwnd, msg, wParam, lParam});
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Calls are kept as plain strings in one list, so a single vector comparison checks which entries
// ran, with what argument and in what order.
void RecordCall(const std::string& call) { gShellCalls.push_back(call); }
void LoadPreset(int slot) { RecordCall("load " + std::to_string(slot)); }
void SavePreset(int slot) { RecordCall("save " + std::to_string(slot)); }
void PresetsMenu() { RecordCall("presets menu"); }
void RefreshMenus() { RecordCall("refresh"); }
void AdapterDhcp(int, const char* name) { RecordCall(std::string("dhcp ") + name); }
// A false return stands for a program that did not start; the upgrade action must then not close
// the main window.
bool RunFails(const char* path) {
  RecordCall(std::string("run ") + path);
  return false;
}
bool RunStarts(const char* path) {
  RecordCall(std::string("run ") + path);
  return true;
}

class ActionsTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    WNDCLASS wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "LcdActionsRecorder";
    RegisterClass(&wc);  // a second registration of the same name is refused, which is fine here
    // Both windows belong to the test's own thread, so a message sent to them runs RecordingProc
    // before the send returns, and a posted one waits in this thread's queue.
    main_ = CreateWindowEx(0, "LcdActionsRecorder", "main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    av_ = CreateWindowEx(0, "LcdActionsRecorder", "av", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    gLcdCommandWindow.store(main_);
    gLcdAVControlsWindow.store(av_);
    gLcdShellEntries.loadPresetAndRestart.store(&LoadPreset);
    gLcdShellEntries.savePresetFromMenu.store(&SavePreset);
    gLcdShellEntries.setUpPresetsMenu.store(&PresetsMenu);
    gLcdShellEntries.refreshMainMenus.store(&RefreshMenus);
    gLcdShellEntries.setAdapterDhcp.store(&AdapterDhcp);
    gReceived.clear();
    gShellCalls.clear();
    gRestartRequest.store(0);
    // -1 means no adapter is selected; 0 is already the first entry of the adapter table.
    gSelectedAdapter.store(-1);
    gLcdPresetMode.store(0);
    gMultiplexMode.store(0);
    isHDTV.store(0);
  }
  void TearDown() override {
    // The shared handles are cleared before the windows go, so nothing can send to a destroyed
    // window through them.
    gLcdCommandWindow.store(nullptr);
    gLcdAVControlsWindow.store(nullptr);
    DestroyWindow(main_);
    DestroyWindow(av_);
    gLcdShellEntries.runProgram.store(nullptr);
    platform::SetLocalIPv4AddressesForTest(nullptr);
  }
  std::vector<Received> CommandsTo(HWND w) const {
    std::vector<Received> out;
    for (const auto& r : gReceived)
      if (r.window == w) out.push_back(r);
    return out;
  }
  // Copying into a std::string makes EXPECT_EQ compare the characters and not a pointer.
  std::string Text(int action) const { return Encoder_LCD_GetValueText(action); }

  HWND main_ = nullptr;
  HWND av_ = nullptr;
};

TEST_F(ActionsTest, DirectSettingsWriteAndRequestARestart) {
  LogConsoleCapture console;
  Encoder_LCD_PerfomAction(1039);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2048);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_TRUE(console.WaitFor("Encoder_LCD_PerfomAction: 1039\n"));
  EXPECT_TRUE(console.WaitFor("Encoder_LCD_Perfom done: 1039\n"));

  struct Case {
    int action;
    const char* setting;
    int expected;
  };
  // The last case stores 0, which is why the read below falls back to -1: a setting that was never
  // written would otherwise pass as the expected value.
  for (const Case& c : {Case{1204, "FEC", 4}, Case{9030, "FEC", 30}, Case{1200, "FEC", 0}}) {
    // Cleared on each round, so the 1 seen afterwards was set by this action and not left by the
    // one before.
    gRestartRequest.store(0);
    Encoder_LCD_PerfomAction(c.action);
    EXPECT_EQ(ReadSettingInt(c.setting, -1), c.expected) << c.action;
    EXPECT_EQ(gRestartRequest.load(), 1) << c.action;
  }
}

TEST_F(ActionsTest, BitrateStepsAndARefusedSubtraction) {
  SetTargetBitrate(1500);
  // The step is 102: 1500 becomes 1602.
  Encoder_LCD_PerfomAction(1304);
  EXPECT_EQ(GetTargetBitrate(), 1602);

  SetTargetBitrate(100);
  const int before = ReadSettingInt("TargetBitrate", -1);
  gRestartRequest.store(0);
  // Taking a step from 100 would leave nothing usable, so the action is refused as a whole: the
  // value in use, the stored setting and the restart request all stay as they were.
  Encoder_LCD_PerfomAction(1305);
  EXPECT_EQ(GetTargetBitrate(), 100);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), before);
  EXPECT_EQ(gRestartRequest.load(), 0);
}

// The latency entries store what the panel then shows and the encoder runs with: a value of the
// setting's range (0.1..20 s), also for "SET 0 Seconds" and an ADD at the top.
TEST_F(ActionsTest, LatencyEntriesStoreAValueOfTheSettingsRange) {
  // Action 1302 adds a second and stops at the top, so 19.5 gives 20.0. Action 1303 takes one off,
  // but from 0.5 it leaves the value alone and does not drop to the minimum of 0.1. Action 1300
  // adds a tenth: 0.1 becomes 0.2, and 20.0 stays.
  struct Case {
    float before;
    int action;
    const char* stored;
  } cases[] = {
      {3.0f, 1056, "0.1"},  {3.0f, 1057, "10.0"}, {19.5f, 1302, "20.0"}, {20.0f, 1302, "20.0"},
      {20.0f, 1300, "20.0"}, {0.5f, 1303, "0.5"},  {20.0f, 1303, "19.0"}, {0.1f, 1300, "0.2"},
  };
  for (const Case& c : cases) {
    SetBufferSize(c.before);
    Encoder_LCD_PerfomAction(c.action);
    char stored[64];
    EXPECT_STREQ(ReadSettingString("BufferSuze", stored, ""), c.stored) << c.action << " from " << c.before;
    EXPECT_EQ(Text(16), std::string(c.stored) + " SEC") << c.action << " from " << c.before;
  }
}

TEST_F(ActionsTest, CommandsReachTheMainWindowAndTheAVDialog) {
  struct Case {
    int action;
    bool toMain;
    WPARAM command;
    LPARAM parameter;
  };
  // Actions 1060 and 1070 send the same command and differ only in the message parameter, 100
  // against 0, so the parameter has to be checked as well as the command.
  for (const Case& c : {Case{1001, true, kCmdSdHalf, 0}, Case{1404, true, kCmdShuffle20, 0},
                        Case{1028, true, kCmdTcpIp, 0}, Case{1021, false, 1007, 0},
                        Case{1060, false, kCmdAudioLevel, 100}, Case{1070, false, kCmdAudioLevel, 0},
                        Case{1071, false, 3, 0}}) {
    gReceived.clear();
    Encoder_LCD_PerfomAction(c.action);
    // Exactly one message is expected, and the assertion stops the test before the element reads
    // below could index an empty vector.
    ASSERT_EQ(gReceived.size(), 1u) << c.action;
    EXPECT_EQ(gReceived[0].window, c.toMain ? main_ : av_) << c.action;
    EXPECT_EQ(gReceived[0].msg, WM_COMMAND);
    EXPECT_EQ(gReceived[0].command, c.command) << c.action;
    EXPECT_EQ(gReceived[0].parameter, c.parameter) << c.action;
  }
  // Without the A/V dialog the A-commands do nothing.
  gLcdAVControlsWindow.store(nullptr);
  gReceived.clear();
  Encoder_LCD_PerfomAction(1021);
  EXPECT_TRUE(gReceived.empty());
  // An unknown id does nothing.
  Encoder_LCD_PerfomAction(4242);
  EXPECT_TRUE(gReceived.empty());
  // The request was last cleared in SetUp, so this covers every action above: passing a command to
  // a window does not by itself ask for a restart.
  EXPECT_EQ(gRestartRequest.load(), 0);
}

TEST_F(ActionsTest, OnOffPairsSetTheOppositeThenToggle) {
  // Starting at 1 makes the 0 checked below proof that the performer wrote it. The "on" action
  // 1700 stores 0 so that the window's toggle ends at 1; 1701 works the other way round.
  codecEnableDeinterlace.store(1);
  // The recorder does not flip the value, so what it holds is what the performer set before sending.
  Encoder_LCD_PerfomAction(1700);
  EXPECT_EQ(codecEnableDeinterlace.load(), 0);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0].command, 40036u);
  Encoder_LCD_PerfomAction(1701);
  EXPECT_EQ(codecEnableDeinterlace.load(), 1);
  EXPECT_EQ(Text(44), "ON");
}

TEST_F(ActionsTest, KeyFrameDistanceRefreshesMenusWithoutRestart) {
  Encoder_LCD_PerfomAction(1080);
  EXPECT_EQ(GetMaxIFrameDistance(), 600);
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(gShellCalls, std::vector<std::string>{"refresh"});
}

TEST_F(ActionsTest, PresetSlotsFollowThePresetMode) {
  Encoder_LCD_GetValueText(1500);  // LOAD PRESET
  Encoder_LCD_PerfomAction(1540);
  Encoder_LCD_GetValueText(1501);  // STORE PRESET
  // Asking for the text of 1501 is not a pure read: it switches the preset mode, and that mode
  // decides what the next slot action does. The order of text requests and actions therefore
  // matters.
  EXPECT_EQ(gLcdPresetMode.load(), 1);
  Encoder_LCD_PerfomAction(1540);
  // The slot is the action id less 1510, so 1540 is slot 30. The save stub only records its call,
  // so the 7 was written by the performer itself.
  EXPECT_EQ(ReadSettingInt("_Preset_30_Present", 0), 7);
  Encoder_LCD_GetValueText(1502);  // DELETE PRESET
  Encoder_LCD_PerfomAction(1540);
  // The fallback of -1 tells a stored 0 from a missing key: deleting marks the slot as absent and
  // keeps the entry.
  EXPECT_EQ(ReadSettingInt("_Preset_30_Present", -1), 0);
  EXPECT_EQ(gShellCalls, (std::vector<std::string>{"load 30", "presets menu", "save 30", "presets menu",
                                                   "presets menu"}));
}

TEST_F(ActionsTest, StoringIntoAFreeSlotNamesItFirst) {
  gLcdPresetMode.store(1);
  Encoder_LCD_PerfomAction(1522);
  EXPECT_EQ(ReadSettingInt("_Preset_12_Present", 0), 7);
  char name[512];
  EXPECT_STREQ(ReadSettingString("_Preset_12_Name", name, ""), "Preset#12");
  // A slot already present keeps its name.
  WriteSettingString("_Preset_12_Name", "Studio");
  // The first store left the slot marked present, and that mark is what keeps the default name
  // from being written over "Studio".
  Encoder_LCD_PerfomAction(1522);
  EXPECT_STREQ(ReadSettingString("_Preset_12_Name", name, ""), "Studio");
}

TEST_F(ActionsTest, AdapterActionsWithoutASelectedAdapterChangeNothing) {
  Encoder_LCD_PerfomAction(7006);
  Encoder_LCD_PerfomAction(7005);
  EXPECT_TRUE(gShellCalls.empty());
  EXPECT_EQ(gRestartRequest.load(), 0);
}

TEST_F(ActionsTest, DhcpOnASelectedAdapterLeavesTwoPagesOnlyOnThePanelThread) {
  const std::vector<platform::NetAdapterInfo> adapters{{"eth7", "10.0.0.5", "255.255.255.0", "10.0.0.1", false}};
  platform::SetNetAdaptersForTest(&adapters);
  gSelectedAdapter.store(0);
  // Depth 1 is the root, so 3 is two pages below it, just enough for the action to leave both.
  gLcdMenuStack.depth = 3;
  Encoder_LCD_PerfomAction(7006);  // from the web: the panel's position stays
  EXPECT_EQ(gLcdMenuStack.depth, 3);
  EXPECT_EQ(gShellCalls, std::vector<std::string>{"dhcp eth7"});
  EXPECT_EQ(gRestartRequest.load(), 1);
  {
    // Until the end of this block the test's thread counts as the panel's own, which is the only
    // difference from the call above.
    LcdPanelThreadScopeForTest panelThread;
    Encoder_LCD_PerfomAction(7006);
    EXPECT_EQ(gLcdMenuStack.depth, 1);
    Encoder_LCD_PerfomAction(7006);  // never above the root
    EXPECT_EQ(gLcdMenuStack.depth, 1);
  }
  // The override was given the address of a local vector, so it is removed before that vector goes
  // out of scope.
  platform::SetNetAdaptersForTest(nullptr);
  Encoder_LCD_ResetMenuPosition();
}

TEST_F(ActionsTest, ProgramControlPostsTheClose) {
  LogConsoleCapture console;
  Encoder_LCD_PerfomAction(1073);
  EXPECT_TRUE(gReceived.empty());  // posted, not sent
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0].msg, WM_CLOSE);

  // An upgrade that cannot start leaves the program running.
  gReceived.clear();
  gLcdShellEntries.runProgram.store(&RunFails);
  Encoder_LCD_PerfomAction(1072);
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Pumping first is what gives this check its meaning, since a posted close would still be
  // waiting in the queue.
  EXPECT_TRUE(gReceived.empty());
  ASSERT_EQ(gShellCalls.size(), 1u);
  EXPECT_NE(gShellCalls[0].find("/Upgrade"), std::string::npos);
  // One that starts closes the program.
  gLcdShellEntries.runProgram.store(&RunStarts);
  Encoder_LCD_PerfomAction(1072);
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0].msg, WM_CLOSE);
}

TEST_F(ActionsTest, BitrateAndDateTexts) {
  SetTargetBitrate(1500);
  // 1500 / 1024 is 1.4648, shown with two decimals.
  EXPECT_EQ(Text(14), "1.46 Mbps");
  // C-BITRATE is what left the machine in the last second (Kbps of 1024 bit/s), not the pacer's
  // smoothed rate, which stays up after the stream stopped.
  static std::atomic<uint32_t> now{100000};
  SetWireClockForTest([] { return now.load(); });
  Text(23);  // a new second starts here
  // An open net layer without a sender thread, its smoothed rate set high as a sender would.
  ASSERT_EQ(Net_Layer_InitForTest(kNetModeNone, NET_LAYER_CONFIG{}, {.holdSender = true}), 1);
  // If the text used this rate it would read 2.00Mbps in the first check below, where 1023Kbps is
  // expected.
  ASSERT_TRUE(SetSendRateForTest(2048));
  // 128 bytes are 1024 bits, so this counts as 1023 Kbps, the last value before the text changes
  // to Mbps. The later 2048 * 128 bytes give 2048 Kbps, shown as 2.00Mbps.
  CountWireBytes(1023 * 128);
  // Moving the clock on by 1000 ms ends the second, so the bytes just counted become the figure
  // shown.
  now += 1000;
  EXPECT_EQ(Text(23), "1023Kbps");
  CountWireBytes(2048 * 128);
  now += 1000;
  EXPECT_EQ(Text(23), "2.00Mbps");
  now += 1000;
  EXPECT_EQ(Text(23), "0Kbps");  // nothing left in that second
  Net_Layer_Close();
  SetWireClockForTest(nullptr);
  // The compiler's date pads a one-digit day with a second space; both spaces together become one
  // dash.
  EXPECT_STREQ(Encoder_LCD_FormatBuildDate("Jun  6 2013"), "JUN-6-2013");
  WriteSettingInt("FEC", 12);
  EXPECT_EQ(Text(35), "3% RS-64/2");
  WriteSettingInt("FEC", 4);
  EXPECT_EQ(Text(35), "5%,20p");
  EXPECT_EQ(Text(4242), "");
}

TEST_F(ActionsTest, NetworkTexts) {
  // One local address, whatever the machine has: with two the NET text names the second one's use.
  const std::vector<std::string> one{"10.0.0.5"};
  platform::SetLocalIPv4AddressesForTest(&one);
  EXPECT_EQ(Text(1), "IP-mode");  // a fresh store runs IP
  EXPECT_EQ(Text(28), "IP-mode");
  EXPECT_EQ(Text(13), "OFF");  // the transport's default: clock off
  WriteSettingInt("Network", 2);
  EXPECT_EQ(Text(1), "ASI-mode");
  EXPECT_EQ(Text(28), "ASI-mode");
  WriteSettingInt("Network", 1);
  // With Network at 1 the E1 setting picks the T1 or E1 prefix and the multiplex mode picks the
  // ending: 2 gives SINGLE, 0 gives BROAD.
  gMultiplexMode.store(2);
  EXPECT_EQ(Text(1), "T1 SINGLE");
  EXPECT_EQ(Text(28), "T1 SINGLE");
  WriteSettingInt("E1", 1);
  gMultiplexMode.store(0);
  EXPECT_EQ(Text(1), "E1 BROAD");
}

TEST_F(ActionsTest, SecondInterfaceTextsNeedTwoLocalAddresses) {
  const std::vector<std::string> one{"10.0.0.5"};
  platform::SetLocalIPv4AddressesForTest(&one);
  EXPECT_EQ(Text(37), "N/A");
  EXPECT_EQ(Text(39), "N/A");
  const std::vector<std::string> two{"10.0.0.5", "10.0.1.5"};
  platform::SetLocalIPv4AddressesForTest(&two);
  // Index 1 is the second decoder address, the one text 39 shows once there are two local
  // addresses.
  SetDecoderIP(1, "10.0.1.9");
  EXPECT_EQ(Text(39), "10.0.1.9");
  WriteSettingInt("Network", 0);
  gMultiplexMode.store(1);
  // With two local addresses the two network texts part: 28 reflects the multiplex mode, while 1
  // still names the plain IP mode.
  EXPECT_EQ(Text(28), "IP-MULT");
  EXPECT_EQ(Text(1), "IP-mode");
}

TEST_F(ActionsTest, InfoFiguresAndLowBitrateAudioTexts) {
  EXPECT_EQ(Text(26), "0");  // no capture layer installed
  EXPECT_EQ(Text(32), "OFF");
  gLcdShellEntries.videoCaptureDrops.store([] { return 7; });
  gLcdShellEntries.bypassColor.store([] { return 1; });
  EXPECT_EQ(Text(26), "7");
  EXPECT_EQ(Text(32), "ON");
  // The fixture does not reset these two entries, so they are cleared here before they can reach
  // another test.
  gLcdShellEntries.videoCaptureDrops.store(nullptr);
  gLcdShellEntries.bypassColor.store(nullptr);
  FrameQueue& queue = RunningEncoderSession().queue;
  {
    // The statistics are plain fields guarded by this lock, unlike the atomics set further down.
    std::lock_guard<platform::CriticalSection> lk(gAVBufferLock);
    queue.stats.framesDropped = 3;
    queue.stats.conversionDrops = 2;
  }
  // The figure is the sum of both counters, 3 + 2.
  EXPECT_EQ(Text(27), "5");
  {
    std::lock_guard<platform::CriticalSection> lk(gAVBufferLock);
    queue.stats = CaptureStatistics{};
  }
  // The queue belongs to the running session and outlives this test, so its slot count and index
  // are kept and put back.
  const int32_t slots = queue.MAX_VBUFFERS.load(), index = queue.VBUFFER_INDEX.load();
  queue.MAX_VBUFFERS.store(30);
  queue.VBUFFER_INDEX.store(10);
  // 10 of 30 slots is 33.3 percent, shown without the fraction.
  EXPECT_EQ(Text(29), "33%");
  // With no slots there is nothing to divide by, and the text must fall back to 0% even though the
  // index is still 10.
  queue.MAX_VBUFFERS.store(0);
  EXPECT_EQ(Text(29), "0%");
  queue.MAX_VBUFFERS.store(slots);
  queue.VBUFFER_INDEX.store(index);
  EXPECT_EQ(Text(7009), "Unavailable");  // no capture board installed

  queue.gAudioChannels.store(2);
  gAudioSamplingRate.store(48000);
  WriteSettingInt("AudioCodec", 1);
  // The flag adds "-LB" to the codec name, and the codec setting picks the name itself: 1 is GSM,
  // 2 is CELP.
  gAudioLowBitrate.store(1);
  EXPECT_EQ(Text(3), "GSM-LB 2-CH/48k");
  WriteSettingInt("AudioCodec", 2);
  EXPECT_EQ(Text(3), "CELP-LB 2-CH/48k");
  gAudioLowBitrate.store(0);
  EXPECT_EQ(Text(3), "CELP 2-CH/48k");
}

}  // namespace
