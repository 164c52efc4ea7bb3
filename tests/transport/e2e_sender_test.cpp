// The sender thread against the net layer with a capturing send hook: interleaving order, the
// waiting window, resends overtaking the ring, stuffing sizes, draining while sending is off, pacing
// off for the line transports, and a paused interleaving that must not send a slot twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/fec.h"
#include "transport/net_layer.h"
#include "transport/net_packet.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/sender_state.h"
#include "transport/shell_state_link.h"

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

class SenderTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    EnableNetworkSend.store(1);
    gEncodingEnabled.store(1);
    gEnableStuffing.store(0);
    ShuffleMaxIndex.store(0);
    FEC_P_Enable.store(0);
    FEC_Distance.store(0);
    FEC_Packets.store(1);
    gTargetBitrate.store(1000);
    std::lock_guard<std::mutex> lk(gCaptureLock);
    gCaptured.clear();
    gHookCalls = 0;
  }
  void TearDown() override {
    Net_Layer_Close();
    EnableNetworkSend.store(0);
    gEncodingEnabled.store(0);
    gEnableStuffing.store(0);
    ShuffleMaxIndex.store(0);
  }
  // Opens the net layer without a transport and captures what the sender hands over.
  void Open() {
    NET_LAYER_CONFIG cfg;
    ASSERT_EQ(Net_Layer_Init(kNetModeNone, cfg), 1);
    gPacketCapacity.store(1000);
    gNetSendHook.store(CaptureHook);
  }
  static std::vector<std::vector<uint8_t>> Captured() {
    std::lock_guard<std::mutex> lk(gCaptureLock);
    return gCaptured;
  }
  static bool WaitForCaptured(size_t n, int ms = 2000) {
    for (int i = 0; i < ms; i++) {
      if (Captured().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static void SendPayload(int size, uint8_t fill, uint8_t type = 50) {
    std::vector<uint8_t> p(static_cast<size_t>(size), fill);
    ASSERT_EQ(Net_Layer_Send(p.data(), size, type, 1000 + fill), 1);
  }
};

TEST_F(SenderTest, PlainOrderSendsEveryPacketOnceInSequence) {
  Open();
  for (int i = 0; i < 50; i++) SendPayload(100 + i, static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitForCaptured(51));  // the stream description goes first
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = Captured();
  ASSERT_EQ(got.size(), 51u);
  EXPECT_EQ(got[0][3], kPacketStuffing);
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_EQ(SeqOf(got[i]), static_cast<uint16_t>(SeqOf(got[0]) + i));
    EXPECT_EQ(got[i].size(), 8 + 100 + i - 1);
  }
  EXPECT_EQ(netLayerIndex.load(), 0);
}

TEST_F(SenderTest, InterleavingSendsColumnByColumnAndOnlyWholeWindows) {
  // S = 2, D = 3, P = 1 without FEC on the wire: windows of 8 packets.
  ShuffleMaxIndex.store(2);
  FEC_Distance.store(3);
  FEC_Packets.store(1);
  Open();
  {
    // Hold the ring while it fills, so the sender sees all sixteen at once.
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    for (int i = 0; i < 15; i++) SendPayload(20, static_cast<uint8_t>(i));
  }
  // A packet leaves only while a whole window (8) waits: after the first window and the first
  // packet of the second, 7 wait and the sender stops.
  ASSERT_TRUE(WaitForCaptured(9));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = Captured();
  ASSERT_EQ(got.size(), 9u);
  const uint16_t first = SeqOf(got[0]);
  std::vector<int> order;
  for (auto& p : got) order.push_back(static_cast<uint16_t>(SeqOf(p) - first));
  EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8}));
  EXPECT_EQ(netLayerIndex.load(), 7);

  // One more makes eight waiting: exactly one packet, the next of the window, leaves.
  SendPayload(20, 100);
  ASSERT_TRUE(WaitForCaptured(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  got = Captured();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(static_cast<uint16_t>(SeqOf(got[9]) - first), 12);
  EXPECT_EQ(netLayerIndex.load(), 7);
}

TEST_F(SenderTest, PausedInterleavingNeverSendsASlotTwiceOrEmpty) {
  ShuffleMaxIndex.store(2);
  FEC_Distance.store(3);
  FEC_Packets.store(1);
  Open();
  gEncodingEnabled.store(0);
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    for (int i = 0; i < 15; i++) SendPayload(20, static_cast<uint8_t>(i));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto paused = Captured();
  EXPECT_LE(paused.size(), 1u);  // the interleaving stands still
  gEncodingEnabled.store(1);
  ASSERT_TRUE(WaitForCaptured(9));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = Captured();
  ASSERT_EQ(got.size(), 9u);
  // The packet taken while paused is not taken again; the rest follow in interleaved order.
  const uint16_t first = SeqOf(got[0]);
  std::vector<int> order;
  for (auto& p : got) {
    EXPECT_GT(p.size(), 8u);
    order.push_back(static_cast<uint16_t>(SeqOf(p) - first));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8}));
}

TEST_F(SenderTest, AResendOvertakesTheRingPacketWaitingForTheBucket) {
  // Pacing as for IP at 40 kbit/s: about 200 ms per 1000-byte packet.
  gTargetBitrate.store(40);
  Open();
  gTransportMode.store(kNetModeIP);
  for (int i = 0; i < 4; i++) SendPayload(1000, static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitForCaptured(2, 3000));  // stream description, then the first data packet
  auto got = Captured();
  uint16_t firstData = SeqOf(got[1]);
  ASSERT_EQ(Net_Layer_Resend(firstData), 1);
  ASSERT_TRUE(WaitForCaptured(4, 3000));
  got = Captured();
  EXPECT_EQ(got[2], got[1]) << "the resend did not come next";
  EXPECT_EQ(SeqOf(got[3]), static_cast<uint16_t>(firstData + 1));
  gTransportMode.store(kNetModeNone);
}

TEST_F(SenderTest, StuffingPacketsCarryExactlyThePacketCapacity) {
  gEnableStuffing.store(1);
  Open();
  SendPayload(10, 1);  // sends the stream description, after which stuffing may follow
  ASSERT_TRUE(WaitForCaptured(20, 10000));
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

TEST_F(SenderTest, WithoutStuffingTheSenderSleepsUntilAPacketArrives) {
  Open();
  SendPayload(10, 1);
  ASSERT_TRUE(WaitForCaptured(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Captured().size(), 2u);
  SendPayload(10, 2);
  ASSERT_TRUE(WaitForCaptured(3));
}

TEST_F(SenderTest, WithSendingOffPacketsAreDrainedAndCountedOffUnsent) {
  Open();
  EnableNetworkSend.store(0);  // gEncodingEnabled keeps the submissions accepted
  const int before = cNetworkBytesInBuffer.load();
  (void)before;
  for (int i = 0; i < 10; i++) SendPayload(200, static_cast<uint8_t>(i));
  for (int i = 0; i < 2000 && netLayerIndex.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(netLayerIndex.load(), 0);
  EXPECT_EQ(gHookCalls.load(), 0);
  EXPECT_EQ(cNetworkBytesInBuffer.load(), 0);
}

TEST_F(SenderTest, LineTransportsAreNotPaced) {
  gTargetBitrate.store(16);  // paced, 300 KB would take minutes
  Open();
  for (int mode : {kNetModeT1E1, kNetModeASI}) {
    gTransportMode.store(mode);
    size_t start = Captured().size();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; i++) SendPayload(1000, static_cast<uint8_t>(i));
    ASSERT_TRUE(WaitForCaptured(start + 300, 3000)) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  gTransportMode.store(kNetModeNone);
}

TEST_F(SenderTest, CloseStopsASenderWhoseTransportRefusesEverything) {
  Open();
  gNetSendHook.store([](const uint8_t*, int) { return 0; });
  SendPayload(100, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(IsSenderThreadRunning(), 0);
}

}  // namespace
