// T1/E1 over WANPIPE interfaces: the check of the driver's settings and the reload, the opening with
// its status queries, the alternation that keeps AAC audio on line 0, and the 15-s rule of a line
// that keeps failing, on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/test_access.h"
#include "tests/transport/t1e1_test_util.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_status.h"
#include "transport/t1e1_status.h"
#include "transport/transport_links.h"

using namespace qmtest;
namespace dev = platform::devices;

namespace {

std::atomic<uint64_t> gFakeNs{0};
uint64_t FakeMonotonic() { return gFakeNs.load(); }

const char kPort1[] = "  Sangoma Hardware Abstraction Driver (Port 1)";
const char kCpuA[] = "  Sangoma Hardware Abstraction Driver (CPU A)";

class T1E1WanpipeTest : public T1E1Test {
 protected:
  void TearDown() override {
    T1E1_Close(*lines_);
    platform::SetMonotonicSourceForTest(nullptr);
    T1E1Test::TearDown();
  }
  // Opens the lines as one opening with the spreading `multiplex` (monitor: the opening's "Enable IP
  // Monitor"); returns T1E1_Init's result. The opening is lines_ (the lines the tests of one line
  // open, before any opening), closed by T1E1_Close or the next Open.
  int Open(int multiplex = 0, bool monitor = false) {
    T1E1_Close(*lines_);
    lines_ = std::make_unique<T1E1Lines>(multiplex, monitor);
    return T1E1_Init(*lines_, 1, kT1E1LineRateT1, 0);
  }
  std::unique_ptr<T1E1Lines> lines_ = std::make_unique<T1E1Lines>(0, false);
  // Driver settings that match a T1 line with the internal clock and build-out 0.
  static void SetT1Values(dev::SimWanpipe& w, const char* lbo = "1", const char* clk = "1") {
    w.SetValue("Media", "1");
    w.SetValue("Framing", "1");
    w.SetValue("LDecoding", "2");
    w.SetValue("LBO", lbo);
    w.SetValue("aft_logic_channel_0_active_ch", "1-24");
    w.SetValue("ClkMode", clk);
  }
  static void SetE1Values(dev::SimWanpipe& w, const char* ldecoding) {
    w.SetValue("Media", "2");
    w.SetValue("Framing", "5");
    w.SetValue("LDecoding", ldecoding);
    w.SetValue("aft_logic_channel_0_active_ch", "1-31");
    w.SetValue("ClkMode", "1");
  }
  void StartTestClock() {
    gFakeNs = 1000000000000ull;
    platform::SetMonotonicSourceForTest(FakeMonotonic);
  }
  static void Advance(uint32_t ms) { gFakeNs += uint64_t{ms} * 1000000ull; }
};

TEST_F(T1E1WanpipeTest, BuildOutCodes) {
  const int expected[9] = {1, 5, 6, 7, 9, 2, 3, 4, 8};
  for (int lbo = 0; lbo <= 8; lbo++) EXPECT_EQ(T1E1_LboCode(lbo), expected[lbo]) << lbo;
}

TEST_F(T1E1WanpipeTest, T1SettingsThatDifferAreLoggedRewrittenAndTheDriverReloaded) {
  auto w = AttachWanpipe(1);
  w->SetValue("Media", "2");
  testing::internal::CaptureStdout();
  ASSERT_EQ(lines_->wanpipeLines[2].Open(0, 1, kT1E1LineRateT1, 4, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sangoma WAN interface wanpipe1\n");
  EXPECT_TRUE(lines_->wanpipeLines[2].IsOpen());
  EXPECT_EQ(w->OpenHandles(), 1);
  for (const char* m : {"Media!=T1", "LineDec!=WAN_LCODE_B8ZS", "Framing!=ESF", "LineDec!=LBO",
                        "ActiveChannels!=1-24", "ClkMode!=WAN_NORMAL_CLK"})
    EXPECT_TRUE(Logged(std::string("T1/E1 NEED RELOAD ") + m + "\r\n")) << m;
  EXPECT_TRUE(Logged(std::string("T1/E1 device found: ") + kPort1 + "\r\n"));
  EXPECT_TRUE(Logged("Reload/restart driver Force=(0)\r\n"));
  const std::vector<std::string> events = {"disable", "Media=1", "LDecoding=2", "Framing=1", "LBO=9",
                                           "aft_logic_channel_0_active_ch=1-24", "ClkMode=1", "enable"};
  EXPECT_EQ(w->Events(), events);
  EXPECT_TRUE(w->Enabled());

  // The values now match: the next opening reloads nothing.
  lines_->wanpipeLines[2].Close();
  w->ClearEvents();
  testing::internal::CaptureStdout();
  ASSERT_EQ(lines_->wanpipeLines[2].Open(0, 1, kT1E1LineRateT1, 4, 0), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(w->Events().empty());
  EXPECT_EQ(CountOf(LogText(), "Reload/restart"), 1);
}

TEST_F(T1E1WanpipeTest, WhichValuesAreExpectedByRateClockAndDescription) {
  struct Case {
    const char* description;
    int rate, telco, lbo;
    void (*values)(dev::SimWanpipe&);
    std::vector<std::string> events;  // empty: no reload
    const char* message;              // the one difference logged, or null
  };
  const Case cases[] = {
      // E1 found by its port expects line decoding 3, found by its processor letter 2.
      {kPort1, kT1E1LineRateE1, 1, 0, [](dev::SimWanpipe& w) { SetE1Values(w, "3"); }, {}, nullptr},
      {kCpuA, kT1E1LineRateE1, 1, 0, [](dev::SimWanpipe& w) { SetE1Values(w, "2"); }, {}, nullptr},
      {kPort1, kT1E1LineRateE1, 1, 0, [](dev::SimWanpipe& w) { SetE1Values(w, "2"); },
       {"disable", "Media=2", "LDecoding=3", "Framing=5", "aft_logic_channel_0_active_ch=1-31", "ClkMode=1",
        "enable"},
       "LineDec!=HDB3"},
      // The clock taken from the line: ClkMode 2.
      {kCpuA, kT1E1LineRateT1, 0, 7, [](dev::SimWanpipe& w) { SetT1Values(w, "4", "1"); },
       {"disable", "Media=1", "LDecoding=2", "Framing=1", "LBO=4", "aft_logic_channel_0_active_ch=1-24",
        "ClkMode=2", "enable"},
       "ClkMode!=WAN_MASTER_CLK"},
      // Build-out 8 is passed on unchanged.
      {kPort1, kT1E1LineRateT1, 1, 8, [](dev::SimWanpipe& w) { SetT1Values(w, "8"); }, {}, nullptr},
      // Any other rate compares the clock only, and writes the T1 set.
      {kPort1, 1544000, 1, 0, [](dev::SimWanpipe& w) { w.SetValue("ClkMode", "1"); }, {}, nullptr},
      {kPort1, 1544000, 1, 0, [](dev::SimWanpipe& w) { w.SetValue("ClkMode", "2"); },
       {"disable", "Media=1", "LDecoding=2", "Framing=1", "LBO=1", "aft_logic_channel_0_active_ch=1-24",
        "ClkMode=1", "enable"},
       "ClkMode!=WAN_NORMAL_CLK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.description) + " rate " + std::to_string(c.rate));
    dev::DetachAllDevices();
    auto w = AttachWanpipe(1);
    w->SetDescription(std::string(c.description) + " #7");
    c.values(*w);
    const int before = CountOf(LogText(), "NEED RELOAD");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lines_->wanpipeLines[2].Open(0, c.telco, c.rate, c.lbo, 0), 1);
    testing::internal::GetCapturedStdout();
    lines_->wanpipeLines[2].Close();
    EXPECT_EQ(w->Events(), c.events);
    EXPECT_EQ(CountOf(LogText(), "NEED RELOAD"), before + (c.message ? 1 : 0));
    if (c.message) {
      EXPECT_TRUE(Logged(std::string("T1/E1 NEED RELOAD ") + c.message + "\r\n"));
    }
  }
}

TEST_F(T1E1WanpipeTest, ALineMarkedDownReloadsWithMatchingValues) {
  auto w = AttachWanpipe(2);  // line 1: "(Port 2)"
  SetT1Values(*w);
  lines_->lineDown[1] = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(lines_->wanpipeLines[3].Open(1, 1, kT1E1LineRateT1, 0, 0), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Logged("Reload/restart driver Force=(1)\r\n"));
  EXPECT_FALSE(Logged("NEED RELOAD"));
  EXPECT_EQ(lines_->lineDown[1].load(), 0);
  ASSERT_FALSE(w->Events().empty());
  EXPECT_EQ(w->Events().front(), "disable");
  EXPECT_EQ(w->Events().back(), "enable");
}

TEST_F(T1E1WanpipeTest, FailedDisableOrEnableIsLogged) {
  // A refused disable leaves the settings as they were; the line opens all the same.
  auto w = AttachWanpipe(1);
  w->FailDisable(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lines_->wanpipeLines[2].Open(0, 1, kT1E1LineRateT1, 0, 0), 1);
  testing::internal::GetCapturedStdout();
  lines_->wanpipeLines[2].Close();
  EXPECT_EQ(w->Events(), std::vector<std::string>{"disable"});
  EXPECT_TRUE(Logged("T1/E1 driver reload: disabling " + std::string(kPort1) + " failed"));

  // A refused enable leaves the device disabled: it is logged, and the interface does not open.
  w->FailDisable(false);
  w->FailEnable(true);
  w->ClearEvents();
  testing::internal::CaptureStdout();
  EXPECT_EQ(lines_->wanpipeLines[2].Open(0, 1, kT1E1LineRateT1, 0, 0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(lines_->wanpipeLines[2].IsOpen());
  EXPECT_EQ(w->Events().back(), "enable");
  EXPECT_FALSE(w->Enabled());
  EXPECT_TRUE(Logged("T1/E1 driver reload: enabling " + std::string(kPort1) + " failed, the device stays disabled"));
}

TEST_F(T1E1WanpipeTest, OpeningOverWanpipeWithStatusQueries) {
  auto w1 = AttachWanpipe(1);
  auto w2 = AttachWanpipe(2);
  SetT1Values(*w1);
  SetT1Values(*w2);
  w1->SetReturnCode(0x60, 9);  // line 0's protocol query fails
  testing::internal::CaptureStdout();
  ASSERT_EQ(Open(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gT1E1.wanpipe.load(), 1);
  EXPECT_EQ(T1E1_PacketCapacity(*lines_), kT1E1WanpipeCapacity);
  EXPECT_TRUE(lines_->wanpipe);  // sends through the WANPIPE interfaces
  EXPECT_NE(out.find("Error: Command WAN_GET_PROTOCOL failed! return code: 0x9"), std::string::npos) << out;
  EXPECT_NE(out.find("Device \\\\.\\WANPIPE2_IF0 running protocol: AFT T1/E1\nAdapter Type: T1\n"),
            std::string::npos) << out;
  EXPECT_TRUE(Logged("***** \\\\.\\WANPIPE2_IF0: T1 Alarms *****"));
  // The failed line keeps its handle; no reader lines without the IP monitor.
  EXPECT_TRUE(lines_->wanpipeLines[0].IsOpen());
  EXPECT_EQ(w1->OpenHandles(), 1);
  EXPECT_FALSE(lines_->wanpipeLines[2].IsOpen());
  EXPECT_EQ(T1E1_Close(*lines_), 1);
  EXPECT_EQ(w1->OpenHandles(), 0);
  EXPECT_EQ(w2->OpenHandles(), 0);

  // With the IP monitor on, reader lines open beside the writers (and are not read).
  testing::internal::CaptureStdout();
  ASSERT_EQ(Open(0, true), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(w1->OpenHandles(), 2);
  EXPECT_EQ(w2->OpenHandles(), 2);
  EXPECT_EQ(T1E1_Close(*lines_), 1);
  EXPECT_EQ(w2->OpenHandles(), 0);
}

TEST_F(T1E1WanpipeTest, AlternationKeepsAacAudioOnLineZero) {
  auto w1 = AttachWanpipe(1);
  auto w2 = AttachWanpipe(2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(Open(1), 1);
  testing::internal::GetCapturedStdout();
  w1->ClearWrites();
  w2->ClearWrites();
  // Types: video, audio, video, video, audio, audio, video.
  const uint8_t types[] = {50, 177, 50, 50, 177, 177, 50};
  std::vector<int> expectedLine = {1, 0, 1, 0, 0, 0, 1};
  std::vector<std::vector<uint8_t>> on[2];
  for (size_t i = 0; i < std::size(types); i++) {
    const auto p = MakePacket(static_cast<uint16_t>(i), 40, types[i]);
    ASSERT_EQ(T1E1_SendPacket(*lines_, p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
    on[expectedLine[i]].push_back(p);
  }
  EXPECT_EQ(w1->Writes(), on[0]);
  EXPECT_EQ(w2->Writes(), on[1]);
}

TEST_F(T1E1WanpipeTest, FifteenSecondRuleByMode) {
  struct Case {
    int mode;
    bool otherDown;
    bool restart;
    const char* message;
  };
  const Case cases[] = {
      {1, false, true, "T1/E1 time out, RESTARTING, MULTIPLEX MODE"},
      {2, false, true, "T1/E1 time out, RESTARTING, SINGLE INTERFACE MODE"},
      {0, false, false, nullptr},
      {0, true, true, "T1/E1 time out, RESTARTING, BROADCAST MODE AND BOTH INTERFACES ARE DOWN"},
  };
  auto w1 = AttachWanpipe(1);
  AttachWanpipe(2);
  StartTestClock();
  const auto p = MakePacket(1, 100);
  const int n = static_cast<int>(p.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SCOPED_TRACE(c.otherDown);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Open(c.mode), 1);
    testing::internal::GetCapturedStdout();
    T1E1WanpipeLine& line = lines_->wanpipeLines[0];
    gRestartPending = 0;
    lines_->lineDown[1] = c.otherDown ? 1 : 0;
    const int timeouts = CountOf(LogText(), "T1/E1 time out on interface");
    const int restarts = CountOf(LogText(), "RESTARTING");
    w1->SetWriteStatus(11);
    EXPECT_EQ(line.Write(p.data(), n), 0);
    Advance(15000);
    EXPECT_EQ(line.Write(p.data(), n), 0);
    EXPECT_EQ(lines_->lineDown[0].load(), 0);
    Advance(1);
    EXPECT_EQ(line.Write(p.data(), n), 0);
    EXPECT_EQ(lines_->lineDown[0].load(), 1);
    EXPECT_EQ(gRestartPending.load(), c.restart ? 1 : 0);
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "T1/E1 time out on interface (A), need restart, error=SANG_STATUS_TX_TIMEOUT code=11\r\n"),
              timeouts + 1);
    EXPECT_EQ(CountOf(log, "RESTARTING"), restarts + (c.restart ? 1 : 0));
    if (c.message) {
      EXPECT_NE(log.find(std::string(c.message) + "\r\n"), std::string::npos);
    }
    // The next good write clears the flag.
    w1->SetWriteStatus(0);
    EXPECT_EQ(line.Write(p.data(), n), n);
    EXPECT_EQ(lines_->lineDown[0].load(), 0);
  }

  // A status scripted for a span ends by itself; a failure run shorter than 15 s asks for nothing.
  testing::internal::CaptureStdout();
  ASSERT_EQ(Open(1), 1);
  testing::internal::GetCapturedStdout();
  T1E1WanpipeLine& line = lines_->wanpipeLines[0];
  gRestartPending = 0;
  w1->SetWriteStatus(15, 10000);
  EXPECT_EQ(line.Write(p.data(), n), 0);
  Advance(9999);
  EXPECT_EQ(line.Write(p.data(), n), 0);
  Advance(1);
  EXPECT_EQ(line.Write(p.data(), n), n);
  Advance(20000);
  w1->SetWriteStatus(15);
  EXPECT_EQ(line.Write(p.data(), n), 0);
  EXPECT_EQ(gRestartPending.load(), 0);
  w1->SetWriteStatus(0);
  EXPECT_EQ(line.Write(p.data(), n), n);

  // The written block carries the packet unchanged.
  const auto writes = w1->Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), p);
}

}  // namespace

namespace {

std::vector<std::string> gStatusLines;
void CaptureStatusLine(int line, const char* text) {
  if (line == 1) gStatusLines.emplace_back(text);
}

std::string NetStatus() {
  char text[kNetStatusTextSize];
  GetNetStatusText(text, sizeof text);
  return text;
}

// The alarms are read again once a second while the line carries packets; each change is logged with
// the alarm report and shown on status line 1; the network status text holds the state of every open
// line from the opening on.
TEST_F(T1E1WanpipeTest, AlarmsAreReadWhileTheLineRunsAndEachChangeIsShown) {
  struct Step {
    uint32_t advanceMs;
    int line;              // the line whose alarm word changes (0: A, 1: B)
    uint32_t word;         // the alarm word that line's driver answers from now on
    const char* shown;     // the status line after the send, "" when nothing new
    const char* netStatus; // the network status text after the send
  };
  struct Case {
    const char* what;
    int lines;
    const char* atOpening;
    std::vector<Step> steps;
  } cases[] = {
      {"one line",
       1,
       "T1/E1 A: no alarm",
       {
           {kT1E1StatusPollMs, 0, 0, "", "T1/E1 A: no alarm"},  // as at the opening: nothing to show
           {kT1E1StatusPollMs, 0, 0x12, "T1/E1 A: LOS RED", "T1/E1 A: LOS RED"},  // loss of signal
           {kT1E1StatusPollMs / 2, 0, 0x00, "", "T1/E1 A: LOS RED"},              // cleared, not read yet
           {kT1E1StatusPollMs / 2, 0, 0x00, "T1/E1 A: no alarm", "T1/E1 A: no alarm"},
           {kT1E1StatusPollMs, 0, 0x428, "T1/E1 A: AIS YEL OOF", "T1/E1 A: AIS YEL OOF"},
       }},
      {"two lines, one with an alarm from the start",
       2,
       "T1/E1 A: no alarm, B: RED",
       {
           {kT1E1StatusPollMs, 1, 0, "T1/E1 B: no alarm", "T1/E1 A: no alarm, B: no alarm"},
           {kT1E1StatusPollMs, 0, 0x2, "T1/E1 A: LOS", "T1/E1 A: LOS, B: no alarm"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::shared_ptr<dev::SimWanpipe>> w;
    for (int i = 0; i < c.lines; i++) {
      w.push_back(AttachWanpipe(i + 1));
      SetT1Values(*w.back());
    }
    if (c.lines == 2) w[1]->SetAnswer(0xB0, {0x10, 0, 0, 0});
    gStatusLines.clear();
    SetTransportLink(&TransportLinks::statusLine, CaptureStatusLine);
    SetNetStatusText("");
    StartTestClock();
    testing::internal::CaptureStdout();
    ASSERT_EQ(Open(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(NetStatus(), c.atOpening);
    const std::vector<uint8_t> packet(100, 0);
    for (const Step& s : c.steps) {
      w[static_cast<size_t>(s.line)]->SetAnswer(0xB0, {static_cast<uint8_t>(s.word), static_cast<uint8_t>(s.word >> 8), 0, 0});
      Advance(s.advanceMs);
      const size_t before = gStatusLines.size();
      EXPECT_EQ(T1E1_SendPacket(*lines_, packet.data(), 100), 100);
      if (s.shown[0] == 0) {
        EXPECT_EQ(gStatusLines.size(), before);
      } else {
        ASSERT_EQ(gStatusLines.size(), before + 1);
        EXPECT_EQ(gStatusLines.back(), s.shown);
        EXPECT_TRUE(Logged(s.shown));
      }
      EXPECT_EQ(NetStatus(), s.netStatus);
    }
    if (c.lines == 1) {  // the opening and three changes
      EXPECT_EQ(CountOf(LogText(), "***** \\\\.\\WANPIPE1_IF0: T1 Alarms *****"), 4);
    }
    SetTransportLink(&TransportLinks::statusLine, nullptr);
    EXPECT_EQ(T1E1_Close(*lines_), 1);
    platform::SetMonotonicSourceForTest(nullptr);
    dev::DetachAllDevices();
    ResetT1E1State();
  }
}

TEST(WanpipeAlarmText, NamesTheAlarmsThatAreOn) {
  struct Case {
    int media;
    uint32_t word;
    const char* text;
  } cases[] = {{1, 0, "no alarm"},
               {1, 0x12, "LOS RED"},
               {2, 0x12, "LOS RED"},
               {1, 0x43F, "ALOS LOS RED AIS YEL OOF"},
               {2, 0x400, "no alarm"},  // no yellow alarm on E1
               {3, 0x0900, "In Service: GREEN"},
               {3, 0x8800, "In Service: RED, Rx loss of signal"}};  // 56K: 0x800 is not above 0x800
  for (const Case& c : cases) {
    char text[64];
    WanpipeAlarmText(c.media, c.word, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.media << " " << c.word;
  }
}

}  // namespace
