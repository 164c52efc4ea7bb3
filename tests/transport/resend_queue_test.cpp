#include "transport/resend_queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/sync.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/net_status.h"
#include "transport/pipeline_state.h"
#include "transport/stream_info.h"

namespace {

using qmtest::DrainRing;
using qmtest::FecLayout;
using qmtest::ReferenceReceiver;

TEST(ResendQueue, FirstInFirstOut) {
  auto q = std::make_unique<ResendQueue>();
  ASSERT_TRUE(q->ok());
  uint8_t buf[kResendEntrySize];
  int32_t len = 0;
  EXPECT_EQ(q->Pop(buf, &len), 0);
  for (uint8_t i = 1; i <= 3; i++) {
    std::vector<uint8_t> p(10u + i, i);
    q->Push(p.data(), static_cast<int>(p.size()));
  }
  for (uint8_t i = 1; i <= 3; i++) {
    ASSERT_EQ(q->Pop(buf, &len), 1);
    EXPECT_EQ(len, 10 + i);
    EXPECT_EQ(buf[0], i);
  }
  EXPECT_EQ(q->count(), 0);
  EXPECT_EQ(q->Pop(buf, &len), 0);
  q->Push(buf, 0);  // a length of 0 is never queued
  EXPECT_EQ(q->count(), 0);
}

TEST(ResendQueue, PushBeyondTheCapacityDropsTheOldest) {
  auto q = std::make_unique<ResendQueue>();
  for (int i = 0; i < kResendQueueCapacity + 1; i++) {
    const uint8_t p[2] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)};
    q->Push(p, 2);
  }
  EXPECT_EQ(q->count(), kResendQueueCapacity);
  uint8_t buf[kResendEntrySize];
  int32_t len = 0;
  for (int i = 1; i <= kResendQueueCapacity; i++) {
    ASSERT_EQ(q->Pop(buf, &len), 1);
    ASSERT_EQ(buf[0] | (buf[1] << 8), i);
  }
  EXPECT_EQ(q->Pop(buf, &len), 0);
  // Still usable after wrapping round its entries.
  for (int i = 0; i < 10; i++) q->Push(buf, 5);
  EXPECT_EQ(q->count(), 10);
}

class ResendTest : public qmtest::NetLayerTest {
 protected:
  void SetUp() override {
    NetLayerTest::SetUp();
    WriteSettingInt("Enable IP Monitor", 1);
    WriteSettingString("MonitorIP", "127.0.0.1");
    // The monitor's copies go to a port of this test's own, not to the default decoder port, where a
    // program test running beside it may listen.
    portBefore_ = CurrentEncoderConfig()->udp_port;
    AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor_.port(); });
    Net_Layer_SetDecoderAddresses(nullptr, nullptr);
  }
  void TearDown() override {
    Net_Layer_SetDecoderAddresses(nullptr, nullptr);
    NetLayerTest::TearDown();
    AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = portBefore_; });
  }
  qmtest::UdpEndpoint monitor_;
  int32_t portBefore_ = 0;
  // Opens and sends n data packets starting at sequence `first` (the record is taken as sent).
  void OpenWithPackets(uint16_t first, int n, const NET_FEC_LAYOUT& fec = {}) {
    ASSERT_EQ(Open(fec), 1);
    Net_Layer_MarkStreamInfoSent();
    gNetSequence = first;
    for (int i = 0; i < n; i++) SendBytes(20 + i, 50, static_cast<uint32_t>(i), static_cast<uint8_t>(i));
    sent_ = DrainRing();
  }
  void Request(uint16_t first, uint16_t count, const sockaddr_in* from = nullptr) {
    const auto msg = ReferenceReceiver::MakeResendRequest(first, count, 42);
    Net_Layer_OnBackChannel(msg.data(), static_cast<int>(msg.size()), from);
  }
  std::vector<std::vector<uint8_t>> Queued() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[kResendEntrySize];
    int32_t len = 0;
    while (Net_Layer_PopResend(buf, &len)) out.emplace_back(buf, buf + len);
    return out;
  }
  static sockaddr_in Addr(const char* ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }
  std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(ResendTest, RequestAcrossTheWrapQueuesEachPacket) {
  OpenWithPackets(65530, 10);
  Request(65535, 3);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 3);
  const auto q = Queued();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], sent_[5]);  // 65535
  EXPECT_EQ(q[1], sent_[6]);  // 0
  EXPECT_EQ(q[2], sent_[7]);  // 1
  char status[kNetStatusTextSize];
  GetNetStatusText(status, sizeof status);
  EXPECT_NE(std::string(status).find("Seq~  65535 len~  3 id~     42"), std::string::npos) << status;
  EXPECT_NE(LogText().find("Seq~  65535 len~  3 id~     42 TOTAl~"), std::string::npos);
}

TEST_F(ResendTest, CountZeroOnlyLogs) {
  OpenWithPackets(100, 4);
  Request(101, 0);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  EXPECT_NE(LogText().find("Seq~    101 len~  0"), std::string::npos);
}

TEST_F(ResendTest, MonitorOffIgnoresRequests) {
  WriteSettingInt("Enable IP Monitor", 0);
  OpenWithPackets(100, 4);
  Request(101, 2);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  EXPECT_EQ(LogText().find("Seq~"), std::string::npos);
}

TEST_F(ResendTest, ShortRequestIsIgnoredAndLogged) {
  OpenWithPackets(100, 4);
  const auto msg = ReferenceReceiver::MakeResendRequest(101, 2, 1);
  for (int len : {6, 4, 1}) Net_Layer_OnBackChannel(msg.data(), len, nullptr);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  EXPECT_NE(LogText().find("Resend request of 6 bytes from link ignored"), std::string::npos);
}

TEST_F(ResendTest, TooOldPacketIsLoggedOnceASecondAndTheRestServed) {
  OpenWithPackets(100, 4);
  Request(98, 4);  // 98 and 99 were never in this opening's ring
  const auto q = Queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], sent_[0]);
  EXPECT_NE(LogText().find("ERROR! id 98 not found, netLayerIndex=0"), std::string::npos);
  // The same line within the second is not written again.
  EXPECT_EQ(LogText().find("ERROR! id 99 not found"), std::string::npos);
}

TEST_F(ResendTest, OverwrittenSlotNoLongerAnswersItsOldSequence) {
  OpenWithPackets(0, 1);
  for (int i = 0; i < kNetRingSlots + 5; i++) {
    SendBytes(3);
    if (i % 1000 == 0) DrainRing();
  }
  DrainRing();
  Request(0, 1);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  const uint16_t recent = static_cast<uint16_t>(gNetSequence - 2);
  Request(recent, 1);
  const auto q = Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0][0] | (q[0][1] << 8), recent);
}

TEST_F(ResendTest, OnlyAPacketThatLeftIsResentWithItsOwnLength) {
  OpenWithPackets(200, 0);
  SendBytes(700);
  SendBytes(40);
  Request(200, 2);  // neither has left: the decoder gets them anyway
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  ASSERT_EQ(DrainRing(1).size(), 1u);  // 200 leaves, 201 still waits
  Request(200, 2);
  const auto q = Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].size(), 708u);
  EXPECT_EQ(q[0][0] | (q[0][1] << 8), 200);
}

TEST_F(ResendTest, APacketIsResentOncePerIntervalAndAFewTimesInAll) {
  codecBufferSizeSeconds = 5.0f;  // the latency outlasts the tries
  OpenWithPackets(500, 1);
  Request(500, 1);
  Request(500, 1);  // within the interval: refused
  EXPECT_EQ(Queued().size(), 1u);
  for (int i = 1; i < kMaxResendsPerPacket + 2; i++) {
    platform::SleepMs(kResendIntervalMs + 5);
    Request(500, 1);
  }
  EXPECT_EQ(Queued().size(), static_cast<size_t>(kMaxResendsPerPacket - 1));
  EXPECT_NE(LogText().find("Resend of id 500 refused"), std::string::npos);
}

// What the decoder's requests tell of the path counts once per packet, however often it asks: lost at
// its first sending, given up once its tries are spent, asked for only after its latency had passed
// (the decoder was cut off: nothing is sent, as it could no longer be played).
TEST_F(ResendTest, TheRequestsCountForThePathOncePerPacket) {
  codecBufferSizeSeconds = 5.0f;
  OpenWithPackets(700, 3);
  const NET_PATH_COUNTERS before = Net_Layer_PathCounters();
  Request(700, 1);
  Request(700, 1);  // again within the interval
  EXPECT_EQ(Queued().size(), 1u);
  NET_PATH_COUNTERS c = Net_Layer_PathCounters();
  EXPECT_EQ(c.lostBytes - before.lostBytes, static_cast<int64_t>(sent_[0].size()));
  EXPECT_EQ(c.givenUp, before.givenUp);
  for (int i = 0; i < kMaxResendsPerPacket + 3; i++) {
    platform::SleepMs(kResendIntervalMs + 5);
    Request(700, 1);
  }
  Queued();
  c = Net_Layer_PathCounters();
  EXPECT_EQ(c.lostBytes - before.lostBytes, static_cast<int64_t>(sent_[0].size()));
  EXPECT_EQ(c.givenUp - before.givenUp, 1);
  // Past the latency: refused, counted once as asked for too late, and neither lost nor given up.
  codecBufferSizeSeconds = 0.2f;
  Request(701, 2);
  Request(701, 2);
  EXPECT_TRUE(Queued().empty());
  const NET_PATH_COUNTERS late = Net_Layer_PathCounters();
  EXPECT_EQ(late.lateAsked - before.lateAsked, 2);
  EXPECT_EQ(late.lostBytes, c.lostBytes);
  EXPECT_EQ(late.givenUp, c.givenUp);
  EXPECT_NE(LogText().find("Resend of id 701 refused: asked for"), std::string::npos);
}

TEST_F(ResendTest, ResendsTakeAtMostAQuarterOfTheTargetRate) {
  // 64 kbit/s: a quarter is 2048 bytes a second, and the budget holds one second of it.
  gTargetBitrate = 64;
  OpenWithPackets(0, 0);
  for (int i = 0; i < 100; i++) SendBytes(92);  // 100-byte packets
  DrainRing();
  Request(0, 100);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 20);
  EXPECT_NE(LogText().find("resends are over their share of the rate"), std::string::npos);
  // The queued resends count as bytes waiting, as ring packets do.
  EXPECT_EQ(Net_Layer_WaitingBytes(), 2000);
  Net_Layer_Close();
  EXPECT_EQ(Net_Layer_WaitingBytes(), 0);
}

TEST_F(ResendTest, DistanceOneQueuesOneCopy) {
  OpenWithPackets(300, 3, FecLayout(1, 1));
  ASSERT_EQ(sent_.size(), 6u);
  Request(301, 1);
  const auto q = Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], sent_[2]);
}

TEST_F(ResendTest, RequestsAreTakenOnlyFromTheDecoder) {
  OpenWithPackets(100, 4);
  const sockaddr_in decoder = Addr("127.0.0.2"), stranger = Addr("127.0.0.9");
  Request(100, 1, &stranger);  // no decoder known yet: a datagram is taken from nobody
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  Net_Layer_SetDecoderAddresses(&decoder, nullptr);
  Request(100, 1, &stranger);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 0);
  EXPECT_NE(LogText().find("Resend request from 127.0.0.9 ignored: not the decoder"),
            std::string::npos);
  Request(100, 1, &decoder);
  Request(101, 1, nullptr);  // a link bound to the decoder
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 2);
  // A multicast stream's receivers answer from their own addresses.
  const sockaddr_in group = Addr("239.1.2.3");
  Net_Layer_SetDecoderAddresses(&group, nullptr);
  Request(102, 1, &stranger);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), 3);
}

TEST_F(ResendTest, HugeCountIsCutToTheQueueCapacity) {
  gTargetBitrate = 100000;  // a resend budget far above the queue
  // Filling the ring takes seconds in a sanitizer build: a latency that outlasts it, or the requests
  // would come too late for the packets.
  codecBufferSizeSeconds = 60.0f;
  OpenWithPackets(0, 0);
  for (int i = 0; i < kNetRingSlots - 1; i++) SendBytes(1);
  DrainRing();
  Request(0, 65535);
  EXPECT_EQ(Net_Layer_GetResendQueueLength(), kResendQueueCapacity);
  const auto q = Queued();
  EXPECT_EQ(q.front()[0] | (q.front()[1] << 8), 0);
  EXPECT_EQ(q.back()[0] | (q.back()[1] << 8), kResendQueueCapacity - 1);
  EXPECT_NE(LogText().find("Resend request for 65535 packets cut to 6144"), std::string::npos);
}

TEST_F(ResendTest, NothingIsResentWhileSendingIsOff) {
  OpenWithPackets(100, 4);
  EnableNetworkSend = 0;
  gEncodingEnabled = 1;
  Request(100, 2);
  EXPECT_EQ(Net_Layer_PopResend(nullptr, nullptr), 0);
}

}  // namespace
