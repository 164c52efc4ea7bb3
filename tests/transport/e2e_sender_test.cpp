// The sender thread against the net layer over a capturing transport: interleaving order, the
// waiting window and its tail (at close, at a pause, after the window time), resends overtaking the
// ring, stuffing sizes, draining while sending is off, pacing off for the line transports. Every wait
// is for an event; the limits only end a test that would otherwise hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/sync.h"
#include "tests/support/capture_transport.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/net_packet.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/sender_state.h"

using namespace qmtest;

namespace {

std::mutex gCaptureLock;
std::vector<std::vector<uint8_t>> gCaptured;
std::atomic<int> gHookCalls{0};

int CaptureHook(const uint8_t* packet, int length) {
  std::lock_guard<std::mutex> lk(gCaptureLock);
  gCaptured.emplace_back(packet, packet + length);
  gHookCalls++;
  return length;
}

uint16_t SeqOf(const std::vector<uint8_t>& p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A target rate at which a window of full packets fills within a millisecond: interleaving stays on
// whatever the latency.
constexpr int32_t kWindowFillingKbps = 100000;

class SenderTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    EnableNetworkSend.store(1);
    gEncodingEnabled.store(1);
    WriteSettingInt("EnableStuffing", 0);
    fec_ = {};
    gTargetBitrate.store(1000);
    savedLatency_ = codecBufferSizeSeconds.load();
    std::lock_guard<std::mutex> lk(gCaptureLock);
    gCaptured.clear();
    gHookCalls = 0;
  }
  void TearDown() override {
    Net_Layer_Close();
    EnableNetworkSend.store(0);
    gEncodingEnabled.store(0);
    WriteSettingInt("EnableStuffing", 0);
    codecBufferSizeSeconds.store(savedLatency_);
  }
  float savedLatency_ = 0;
  NET_FEC_LAYOUT fec_;  // the FEC layout Open opens with (SetUp: off)
  // Opens the net layer over a transport that opens nothing and hands what the sender sends to `send`
  // (captures it), with packets of `capacity` bytes and the layout fec_; it answers as a transport of
  // `answers` does (by default as the empty transport: not paced).
  void Open(CaptureTransport::SendFunction send = CaptureHook, int32_t capacity = 1000,
            TransportKind answers = {kNetModeNone}) {
    NET_LAYER_CONFIG cfg;
    cfg.fec = fec_;
    ASSERT_EQ(Net_Layer_Open(MakeCapture(std::move(send), nullptr, MakeTransport(answers)), cfg), 1);
    Net_Layer_SetPacketCapacity(capacity);
  }
  static std::vector<std::vector<uint8_t>> Captured() {
    std::lock_guard<std::mutex> lk(gCaptureLock);
    return gCaptured;
  }
  // Waits until n packets were captured; the limit only ends a test that would otherwise hang.
  static bool WaitForCaptured(size_t n, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Captured().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static void SendPayload(int size, uint8_t fill, uint8_t type = 50) {
    std::vector<uint8_t> p(static_cast<size_t>(size), fill);
    ASSERT_EQ(Net_Layer_Send(p.data(), size, type, 1000 + fill), 1);
  }
};

std::vector<int> OrderFrom(const std::vector<std::vector<uint8_t>>& got, uint16_t first) {
  std::vector<int> order;
  for (const auto& p : got) order.push_back(static_cast<uint16_t>(SeqOf(p) - first));
  return order;
}

TEST_F(SenderTest, PlainOrderSendsEveryPacketOnceInSequence) {
  Open();
  for (int i = 0; i < 50; i++) SendPayload(100 + i, static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitForCaptured(51, 20000));  // the stream description goes first
  Net_Layer_Close();  // nothing can be sent after this
  auto got = Captured();
  ASSERT_EQ(got.size(), 51u);
  EXPECT_EQ(got[0][3], kPacketStuffing);
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_EQ(SeqOf(got[i]), static_cast<uint16_t>(SeqOf(got[0]) + i));
    EXPECT_EQ(got[i].size(), 8 + 100 + i - 1);
  }
}

TEST_F(SenderTest, InterleavingSendsWholeWindowsColumnByColumnAndTheTailAtClose) {
  // S = 2, D = 3, P = 1 without FEC on the wire: windows of 8 packets. A 20 s latency budget holds a
  // partial window for 5 s, far longer than this test waits before the close. The rate fills a window
  // of full packets in a fraction of that (no pacing without a transport).
  gTargetBitrate.store(kWindowFillingKbps);
  codecBufferSizeSeconds.store(20.0f);
  fec_ = FecLayout(0, 3, 1, 2);
  Open();
  ASSERT_EQ(Net_Layer_WindowHoldMs(), 5000u);
  {
    // Hold the ring while it fills, so the sender sees all sixteen at once.
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    for (int i = 0; i < 15; i++) SendPayload(20, static_cast<uint8_t>(i));
  }
  // A packet leaves only while a whole window (8) waits: after the first window and the first
  // packet of the second, 7 wait and the sender stops.
  ASSERT_TRUE(WaitForCaptured(9, 20000));
  for (int i = 0; i < 20000 && Net_Layer_WaitingPackets() != 7; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Net_Layer_WaitingPackets(), 7);
  const uint16_t first = SeqOf(Captured()[0]);
  // One more makes eight waiting: exactly one packet, the next of the window, leaves.
  SendPayload(20, 100);
  ASSERT_TRUE(WaitForCaptured(10, 20000));
  // The close sends what waits: the rest of the written window still interleaved, then the
  // unfinished one (packet 16) in ring order.
  Net_Layer_Close();
  auto got = Captured();
  EXPECT_EQ(OrderFrom(got, first),
            (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 16}));
}

TEST_F(SenderTest, APartialWindowLeavesInRingOrderAfterAQuarterOfTheLatencyBudget) {
  codecBufferSizeSeconds.store(0.4f);  // a window holds its packets at most 100 ms
  gTargetBitrate.store(kWindowFillingKbps);
  fec_ = FecLayout(0, 3, 1, 2);
  Open();
  const uint32_t hold = Net_Layer_WindowHoldMs();
  EXPECT_EQ(hold, 100u);
  // A window and five at once (the stream description and 12): the window goes interleaved; the five
  // of the unfinished one wait for about the hold, then go in ring order.
  const uint64_t t0 = platform::MonotonicNs();
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    for (int i = 0; i < 12; i++) SendPayload(20, static_cast<uint8_t>(i));
  }
  ASSERT_TRUE(WaitForCaptured(13, 20000));
  const double ms = static_cast<double>(platform::MonotonicNs() - t0) / 1e6;
  EXPECT_GE(ms, hold * 0.8);
  auto got = Captured();
  EXPECT_EQ(OrderFrom(got, SeqOf(got[0])), (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9, 10, 11, 12}));
}

// Packets submitted one at a time, every `spacingMs`, as an encoder produces them.
void SubmitPaced(int count, int spacingMs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; i++) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(i * spacingMs));
    std::vector<uint8_t> p(20, static_cast<uint8_t>(i));
    ASSERT_EQ(Net_Layer_Send(p.data(), 20, 50, 1000 + i), 1);
  }
}

// The share of packets that left after one with a higher sequence number.
double OutOfOrderShare(const std::vector<std::vector<uint8_t>>& got) {
  if (got.empty()) return 0;
  const uint16_t first = SeqOf(got[0]);
  int highest = -1, late = 0;
  for (const auto& p : got) {
    const int n = static_cast<uint16_t>(SeqOf(p) - first);
    if (n < highest) late++;
    highest = std::max(highest, n);
  }
  return static_cast<double>(late) / static_cast<double>(got.size());
}

// The encoder's own pace decides: windows it fills well within the hold (5 s at a 20 s budget) go
// interleaved, whatever the target rate says (here a window of full packets would take a fraction of
// a millisecond); packets that come too slowly for a window to fill in time are not held at all and
// leave in ring order, although a window of them would be complete long before the hold ran out.
TEST_F(SenderTest, WindowsInterleaveWhenTheEncoderFillsThemInTimeAndNothingIsHeldOtherwise) {
  struct Case {
    const char* what;
    int spacingMs;
    double leastShare, mostShare;  // of packets sent after a higher one (3/8 in whole windows)
  } cases[] = {{"a packet every 20 ms: a window fills in 160 ms", 20, 0.25, 0.375},
               // Only the first window, before the pace is known, may go interleaved (3 of 33).
               {"a packet every 400 ms: a window fills in 3.2 s, twice that passes the hold", 400, 0.0, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    gTargetBitrate.store(100000);
    codecBufferSizeSeconds.store(20.0f);
    fec_ = FecLayout(0, 3, 1, 2);
    Open();
    SubmitPaced(32, c.spacingMs);
    Net_Layer_Close();  // what still waits leaves at the close
    const auto got = Captured();
    ASSERT_EQ(got.size(), 33u);
    std::vector<int> order = OrderFrom(got, SeqOf(got[0]));
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 33; i++) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    const double share = OutOfOrderShare(got);
    EXPECT_GE(share, c.leastShare);
    EXPECT_LE(share, c.mostShare);
    TearDown();
  }
}

// A window that cannot fill at the target rate within what the latency lets it hold (two windows'
// time at most a quarter of the latency) is not interleaved: each packet leaves in ring order as soon
// as it is submitted, the stream description says no groups are interleaved, and the log says why.
TEST_F(SenderTest, AWindowThatCannotFillInTimeIsNeitherInterleavedNorHeldAndTheLogSaysSo) {
  struct Case {
    const char* what;
    float latencySeconds;
    int32_t kbps;
  } cases[] = {
      // Windows of 4 groups of 16+4 full packets: 80 x 1364 bytes, about 213 ms at 4000 kbit/s.
      {"1.35 s at 4000 kbit/s: two windows take 426 ms, the hold is 337 ms", 1.35f, 4000},
      {"0.12 s at 4000 kbit/s", 0.12f, 4000},
      {"3 s at 1500 kbit/s: two windows take 1136 ms, the hold is 750 ms", 3.0f, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetProgramLog(true);
    codecBufferSizeSeconds.store(c.latencySeconds);
    gTargetBitrate.store(c.kbps);
    fec_ = FecLayout(2, 16, 4, 4);
    Open(CaptureHook, 1356);
    // One packet at a time: each leaves before the next is submitted (the first submission sends
    // the stream description too). Nothing waits for a window.
    for (int i = 0; i < 40; i++) {
      SendPayload(1000, static_cast<uint8_t>(i));
      ASSERT_TRUE(WaitForCaptured(static_cast<size_t>(i) + 2 + (i + 1) / 16 * 4, 20000)) << i;
    }
    Net_Layer_Close();
    const auto got = Captured();
    std::vector<int> order = OrderFrom(got, SeqOf(got[0]));
    for (size_t k = 0; k < order.size(); k++) EXPECT_EQ(order[k], static_cast<int>(k));
    StreamInfoRecord info;
    ASSERT_TRUE(ReferenceReceiver::ParseStreamInfo(got[0].data() + 8, got[0].size() - 8, &info));
    EXPECT_EQ(info.shuffle, 0);
    EXPECT_EQ(info.fecDistance, 16);
    const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
    EXPECT_NE(log.find("FEC interleaving (4 groups of 16+4 packets) is off at this latency and rate"),
              std::string::npos)
        << log;
    SetProgramLog(false);
    TearDown();
  }
}

TEST_F(SenderTest, PausedInterleavingSendsWhatWaitsEachSlotOnce) {
  gTargetBitrate.store(kWindowFillingKbps);
  fec_ = FecLayout(0, 3, 1, 2);
  Open();
  gEncodingEnabled.store(0);
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    for (int i = 0; i < 13; i++) SendPayload(20, static_cast<uint8_t>(i));
  }
  // The whole window goes interleaved; the six of the unfinished one follow in ring order at once,
  // long before the window time (4 s) would send them.
  ASSERT_TRUE(WaitForCaptured(14, 20000));
  Net_Layer_Close();
  auto got = Captured();
  ASSERT_EQ(got.size(), 14u);
  for (auto& p : got) EXPECT_GT(p.size(), 8u);
  EXPECT_EQ(OrderFrom(got, SeqOf(got[0])),
            (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(SenderTest, AResendOvertakesTheRingPacketWaitingForTheBucket) {
  // Paced as plain IP is at 40 kbit/s: about 200 ms per 1000-byte packet.
  gTargetBitrate.store(40);
  Open(CaptureHook, 1000, {kNetModeIP});
  for (int i = 0; i < 4; i++) SendPayload(1000, static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitForCaptured(2, 20000));  // stream description, then the first data packet
  auto got = Captured();
  uint16_t firstData = SeqOf(got[1]);
  ASSERT_EQ(Net_Layer_Resend(firstData), 1);
  ASSERT_TRUE(WaitForCaptured(4, 20000));
  got = Captured();
  EXPECT_EQ(got[2], got[1]) << "the resend did not come next";
  EXPECT_EQ(SeqOf(got[3]), static_cast<uint16_t>(firstData + 1));
}

TEST_F(SenderTest, StuffingPacketsCarryExactlyThePacketCapacity) {
  WriteSettingInt("EnableStuffing", 1);
  Open();
  SendPayload(10, 1);  // sends the stream description, after which stuffing may follow
  ASSERT_TRUE(WaitForCaptured(20, 20000));
  auto got = Captured();
  int stuffing = 0;
  for (size_t i = 1; i < got.size(); i++) {  // the first is the record alone, at its own length
    const std::vector<uint8_t>& p = got[i];
    if (p[3] != kPacketStuffing) continue;
    stuffing++;
    EXPECT_EQ(p.size(), 8u + 1000u);
    StreamInfoRecord rec;
    EXPECT_TRUE(ReferenceReceiver::ParseStreamInfo(p.data() + 8, p.size() - 8, &rec));
    EXPECT_TRUE(rec.magicOk);
  }
  EXPECT_GE(stuffing, 15);
}

TEST_F(SenderTest, WithoutStuffingOnlySubmittedPacketsLeave) {
  Open();
  SendPayload(10, 1);
  ASSERT_TRUE(WaitForCaptured(2, 20000));
  SendPayload(10, 2);
  ASSERT_TRUE(WaitForCaptured(3, 20000));
  Net_Layer_Close();
  auto got = Captured();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(OrderFrom(got, SeqOf(got[0])), (std::vector<int>{0, 1, 2}));
}

TEST_F(SenderTest, WithSendingOffPacketsAreDrainedAndCountedOffUnsent) {
  Open();
  EnableNetworkSend.store(0);  // gEncodingEnabled keeps the submissions accepted
  for (int i = 0; i < 10; i++) SendPayload(200, static_cast<uint8_t>(i));
  for (int i = 0; i < 20000 && (Net_Layer_WaitingPackets() > 0 || Net_Layer_WaitingBytes() != 0); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  EXPECT_EQ(Net_Layer_WaitingBytes(), 0);
  EXPECT_EQ(gHookCalls.load(), 0);
}

TEST_F(SenderTest, LineTransportsAreNotPaced) {
  // Paced at 16 kbit/s, the 300 KB of each mode would take about 150 s.
  gTargetBitrate.store(16);
  for (int mode : {kNetModeT1E1, kNetModeASI}) {
    Open(CaptureHook, 1000, {mode});
    size_t start = Captured().size();
    for (int i = 0; i < 300; i++) SendPayload(1000, static_cast<uint8_t>(i));
    ASSERT_TRUE(WaitForCaptured(start + 300, 30000)) << mode;
    Net_Layer_Close();
  }
}

TEST_F(SenderTest, CloseStopsASenderWhoseTransportRefusesEverything) {
  Open([](const uint8_t*, int) {
    gHookCalls++;
    return 0;
  });
  SendPayload(100, 1);
  for (int i = 0; i < 20000 && gHookCalls.load() < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(gHookCalls.load(), 2);  // offered, refused, offered again
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  // The close gives a sender that makes no progress 100 ms, then stops it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(IsSenderThreadRunning(), 0);
}

}  // namespace
