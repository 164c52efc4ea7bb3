/*
 * Drives the net layer through its own calls and checks the packets that reach its ring. The
 * fixture opens the layer, SendBytes hands in payloads, and DrainRing takes the finished packets
 * out so that headers, parity and counts can be compared byte by byte. The tests share
 * program-wide state such as gNetSequence, the stream id, EnableNetworkSend and gTargetBitrate,
 * and what an opening sizes from them must be set before it. An opening puts a stream-description
 * record ahead of the first packet unless Net_Layer_MarkStreamInfoSent is called first, so tests
 * that count packets call it straight after opening.
 */
#include "transport/net_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "tests/support/capture_transport.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "transport/net_session.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"
#include "transport/stream_info.h"
#include "transport/test_access.h"
#include "transport/transport.h"

namespace {

using qmtest::DrainRing;
using qmtest::FecLayout;
using qmtest::NetLayerTest;

// Net_Layer_ReadHeader gets no length here, so the packet must hold at least the 8 header bytes.
NET_LAYER_HEADER Header(const std::vector<uint8_t>& pkt) {
  NET_LAYER_HEADER h;
  Net_Layer_ReadHeader(&h, pkt.data());
  return h;
}

TEST(NetPacket, HeaderRoundTripsInWireOrder) {
  NET_LAYER_HEADER h;
  h.sequence = 0x1234;
  h.streamId = 1;
  h.packetType = 253;
  h.timestamp = 0xA1B2C3D4;
  uint8_t b[8];
  EXPECT_EQ(Net_Layer_WriteHeader(h, b), 8);
  // Multi-byte fields go low byte first: 0x1234 becomes 34 12, and the timestamp ends with its
  // highest byte, A1.
  const uint8_t expect[8] = {0x34, 0x12, 1, 253, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(b, expect, 8), 0);
  NET_LAYER_HEADER r;
  EXPECT_EQ(Net_Layer_ReadHeader(&r, b), 8);
  EXPECT_EQ(r.sequence, 0x1234);
  EXPECT_EQ(r.streamId, 1);
  EXPECT_EQ(r.packetType, 253);
  EXPECT_EQ(r.timestamp, 0xA1B2C3D4u);
}

// The child process reports through its exit code: the stream id plus 10 on success, 0 when the
// opening fails. Id 1 therefore exits with 11, while an id left at 0 would give 10 and stay
// distinct from a failed opening.
TEST(NetLayerFirstOpening, SendsStreamIdOne) {
  // This style runs the test program anew for the child instead of continuing from a fork, so
  // state left by earlier tests does not reach it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the program starts with id 0 and the first opening flips it.
  EXPECT_EXIT(
      {
        qmtest::ResetTransportGlobals();
        NET_LAYER_CONFIG c;
        const int ok = Net_Layer_InitForTest(kNetModeNone, c, {.holdSender = true});
        std::exit(ok ? gNetLayer.streamId.load() + 10 : 0);
      },
      ::testing::ExitedWithCode(11), "");
}

TEST_F(NetLayerTest, HeadersCarrySequenceStreamIdTypeAndTimestamp) {
  ASSERT_EQ(Open(), 1);
  // gNetSequence is the number the next packet will get, so it is read before anything is sent.
  const uint16_t first = gNetSequence;
  EXPECT_EQ(SendBytes(100, 50, 1000), 1);
  EXPECT_EQ(SendBytes(33 * 3, 160, 1040), 1);
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 3u);  // the stream-description record goes first
  const NET_LAYER_HEADER info = Header(pkts[0]), video = Header(pkts[1]), audio = Header(pkts[2]);
  EXPECT_EQ(info.packetType, kPacketStuffing);
  EXPECT_EQ(info.sequence, first);
  // The sum is an int, so without the cast a first sequence of 65535 would be compared with 65536
  // instead of 0.
  EXPECT_EQ(video.sequence, static_cast<uint16_t>(first + 1));
  EXPECT_EQ(audio.sequence, static_cast<uint16_t>(first + 2));
  EXPECT_EQ(video.packetType, 50);
  EXPECT_EQ(video.timestamp, 1000u);
  EXPECT_EQ(audio.timestamp, 1040u);
  // 100 payload bytes behind the 8-byte header.
  EXPECT_EQ(pkts[1].size(), 108u);
  for (const auto& p : pkts) EXPECT_EQ(Header(p).streamId, gNetLayer.streamId.load());
  // The payload starts at byte 8 and counts up from 0, so its hundredth byte, at index 107, is 99.
  EXPECT_EQ(pkts[1][8], 0);
  EXPECT_EQ(pkts[1][107], 99);
}

TEST_F(NetLayerTest, SequenceWrapsAfter65535) {
  ASSERT_EQ(Open(), 1);
  // Without this the record would take sequence 65534 and the drain would return four packets.
  Net_Layer_MarkStreamInfoSent();
  gNetSequence = 65534;
  for (int i = 0; i < 3; i++) SendBytes(10);
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(Header(pkts[0]).sequence, 65534);
  EXPECT_EQ(Header(pkts[1]).sequence, 65535);
  EXPECT_EQ(Header(pkts[2]).sequence, 0);
}

// A receiver must be able to follow a reopening without seeing a loss: the numbering goes on where
// it stopped, and only the flipped stream id tells that a new opening began.
TEST_F(NetLayerTest, ReopeningContinuesTheSequenceAndFlipsTheStreamId) {
  ASSERT_EQ(Open(), 1);
  const uint8_t id1 = gNetLayer.streamId;
  SendBytes(10);
  SendBytes(10);
  // Drained before the close, so that the second drain holds only what the second opening queued.
  const auto a = DrainRing();
  EXPECT_EQ(Net_Layer_Close(), 1);
  ASSERT_EQ(Open(), 1);
  // The id alternates between 0 and 1, so a third opening would carry the first one's id again.
  EXPECT_EQ(gNetLayer.streamId, id1 ^ 1);
  SendBytes(10);
  const auto b = DrainRing();
  ASSERT_EQ(b.size(), 2u);  // the record is sent again after the opening
  EXPECT_EQ(Header(b[0]).packetType, kPacketStuffing);
  EXPECT_EQ(Header(b[0]).sequence, static_cast<uint16_t>(Header(a.back()).sequence + 1));
  EXPECT_EQ(Header(b[0]).streamId, id1 ^ 1);
  // One receiver is fed both openings in turn; a restarted sequence would show up here as missing
  // packets.
  qmtest::ReferenceReceiver rx;
  for (const auto& p : a) rx.Feed(p);
  for (const auto& p : b) rx.Feed(p);
  EXPECT_EQ(rx.Stats().streamIdChanges, 1);
  EXPECT_TRUE(rx.Missing().empty());
}

// With one packet per XOR group the parity would equal the packet itself, so the layer sends the
// packet twice instead of building an FEC packet.
TEST_F(NetLayerTest, DistanceOneRepeatsEachPacketWithTheSameSequence) {
  ASSERT_EQ(Open(FecLayout(1, 1)), 1);
  Net_Layer_MarkStreamInfoSent();
  const uint16_t first = gNetSequence;
  SendBytes(50);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 2);
  // Both copies count as waiting, each with 50 payload and 8 header bytes: 116 in all.
  EXPECT_EQ(Net_Layer_WaitingBytes(), 2 * 58);
  SendBytes(60);
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 4u);
  EXPECT_EQ(pkts[0], pkts[1]);
  EXPECT_EQ(Header(pkts[0]).sequence, first);
  // The copy uses up no sequence number, so the second packet is first + 1 and not first + 2.
  EXPECT_EQ(Header(pkts[2]).sequence, static_cast<uint16_t>(first + 1));
  EXPECT_EQ(pkts[2], pkts[3]);
  qmtest::ReferenceReceiver rx;
  for (const auto& p : pkts) rx.Feed(p);
  // The receiver counts a repeat as a duplicate only when its bytes match; the same sequence with
  // other bytes would be a conflict.
  EXPECT_EQ(rx.Stats().duplicates, 2);
  EXPECT_EQ(rx.Stats().conflicts, 0);
}

TEST_F(NetLayerTest, FecPacketsFollowTheirGroupWithTheCompletingTimestamp) {
  struct Case {
    int mode, d, p;
    uint8_t type;
  };
  // One XOR layout, 3 data packets and 1 parity, and one GF layout, 4 data and 2 parity, giving 4
  // and 6 packets per group.
  for (const Case c : {Case{1, 3, 1, kPacketFecXor}, Case{2, 4, 2, kPacketFecGf}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(Open(FecLayout(c.mode, c.d, c.p)), 1);
    Net_Layer_MarkStreamInfoSent();
    const uint16_t first = gNetSequence;
    // Each packet has its own length and timestamp, so the parity's timestamp shows which packet
    // it came from: 300 for the group of three, 400 for the group of four.
    for (int i = 0; i < c.d; i++) SendBytes(20 + i, 50, 100u * (i + 1));
    const auto pkts = DrainRing();
    ASSERT_EQ(pkts.size(), static_cast<size_t>(c.d + c.p));
    for (int i = 0; i < c.p; i++) {
      const auto h = Header(pkts[c.d + i]);
      EXPECT_EQ(h.packetType, c.type);
      EXPECT_EQ(h.timestamp, 100u * c.d);
      // Parity packets take sequence numbers of their own, directly after the last data packet of
      // the group.
      EXPECT_EQ(h.sequence, static_cast<uint16_t>(first + c.d + i));
      const uint8_t* f = pkts[c.d + i].data() + 8;
      // The FEC payload opens with the sequence of the group's first packet, low byte first.
      EXPECT_EQ(f[0] | (f[1] << 8), first);
      // Only the GF layout has several parity packets here, and byte 3 tells them apart.
      if (c.mode == 2) {
        EXPECT_EQ(f[3], i);
      }
    }
    // The next data packet opens a new group.
    SendBytes(5);
    for (int i = 1; i < c.d; i++) SendBytes(5);
    const auto next = DrainRing();
    ASSERT_EQ(next.size(), static_cast<size_t>(c.d + c.p));
    // The new base skips the parity as well as the data: first + 4 for XOR, first + 6 for GF.
    EXPECT_EQ(next[c.d][8] | (next[c.d][9] << 8), static_cast<uint16_t>(first + c.d + c.p));
    // The next case needs another layout, which is given at opening.
    Net_Layer_Close();
  }
}

TEST_F(NetLayerTest, EachOpeningCodesItsOwnFecGroups) {
  // Two packets of a group of three are stored when the net layer closes: the next opening's first
  // group starts with its own first packet, and its parity covers its three packets only.
  ASSERT_EQ(Open(FecLayout(1, 3)), 1);
  Net_Layer_MarkStreamInfoSent();
  SendBytes(20);
  SendBytes(21);
  // Only the data comes out: parity is not sent before its group is full.
  EXPECT_EQ(DrainRing().size(), 2u);
  Net_Layer_Close();
  ASSERT_EQ(Open(FecLayout(1, 3)), 1);
  Net_Layer_MarkStreamInfoSent();
  const uint16_t first = gNetSequence;
  // Lengths of 30, 31 and 32 and a different last argument for each packet keep the three apart,
  // so parity over the wrong packets cannot match by chance.
  for (int i = 0; i < 3; i++) SendBytes(30 + i, 50, 0, static_cast<uint8_t>(40 * i));
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 4u);
  ASSERT_EQ(Header(pkts[3]).packetType, kPacketFecXor);
  const uint8_t* f = pkts[3].data() + kNetHeaderSize;
  EXPECT_EQ(f[0] | (f[1] << 8), first);
  EXPECT_EQ(f[2], 3);
  // The lengths XORed are those of whole packets, header included: 38 ^ 39 ^ 40 = 41. A receiver
  // holding two of the lengths gets the third from it.
  EXPECT_EQ(f[3] | (f[4] << 8), static_cast<int>(pkts[0].size() ^ pkts[1].size() ^ pkts[2].size()));
  // The parity is as long as the longest packet of the group: 8 header bytes, 5 FEC bytes (base
  // sequence, count, length XOR) and 40 bytes of XOR make 53.
  ASSERT_EQ(pkts[3].size(), kNetHeaderSize + 5 + pkts[2].size());
  for (size_t j = 0; j < pkts[2].size(); j++) {
    uint8_t x = 0;
    // Packets shorter than the longest count as padded with zeros, and the XOR begins at byte 0,
    // so the headers are protected too.
    for (int k = 0; k < 3; k++) x ^= j < pkts[k].size() ? pkts[k][j] : 0;
    ASSERT_EQ(f[5 + j], x) << j;
  }
}

TEST_F(NetLayerTest, MarkerCarriesTheLastTimestamp) {
  gNetLayer.lastPacketTimestamp = 0;  // as at the start of the program
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  EXPECT_EQ(Net_Layer_SendMarker(), 1);
  SendBytes(10, 50, 777);
  EXPECT_EQ(Net_Layer_SendMarker(), 1);
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(Header(pkts[0]).packetType, kPacketMarker);
  // A marker is the header and a single payload byte.
  EXPECT_EQ(pkts[0].size(), 9u);
  EXPECT_EQ(Header(pkts[0]).timestamp, 0u);
  // The second marker repeats the 777 of the data packet before it; the first had no earlier
  // packet and carries 0.
  EXPECT_EQ(Header(pkts[2]).timestamp, 777u);
}

// Any one of three things lets a packet in: the network switch, running encoding or an open record
// file. Each is tried with the other two off.
TEST_F(NetLayerTest, SendIsRefusedUnlessSomethingEnablesIt) {
  ASSERT_EQ(Open(), 1);
  EnableNetworkSend = 0;
  EXPECT_EQ(SendBytes(10), 0);
  // The refusal comes before anything is queued, so the record has not gone out either and is
  // still due with the first accepted packet.
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  gEncodingEnabled = 1;
  EXPECT_EQ(SendBytes(10), 1);
  gEncodingEnabled = 0;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Net_Layer_SwapRecordFile(f);
  EXPECT_EQ(SendBytes(10), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 3);  // record, and two packets
  Net_Layer_Close();
  EXPECT_EQ(SendBytes(10), 0);  // closed
  EXPECT_EQ(Net_Layer_Close(), 1);
  // Closing a closed layer succeeds, so callers need not track whether it is open.
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
}

TEST_F(NetLayerTest, EmptyPayloadsAreDroppedAndPayloadsAboveTheCapacityRefused) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  const uint16_t seq = gNetSequence;
  // An empty payload reports success, yet it queues nothing and takes no sequence number.
  EXPECT_EQ(SendBytes(0), 1);
  EXPECT_EQ(SendBytes(1357), 0);
  EXPECT_EQ(SendBytes(2000), 0);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  // Neither a drop nor a refusal may use up a number, or the receiver would report a packet lost
  // that never existed.
  EXPECT_EQ(gNetSequence, seq);
  // One line for both refusals: the line is rate-limited.
  const std::string log = LogText();
  const std::string line = "payload of 1357 bytes above the packet capacity 1356 refused";
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find("payload of 2000 bytes"), std::string::npos);
  // A payload of exactly the capacity still fits; 1357 above was the first size refused.
  EXPECT_EQ(SendBytes(1356), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 1);
  Net_Layer_Close();
  ASSERT_EQ(Open({}, 1999), 1);
  Net_Layer_MarkStreamInfoSent();
  EXPECT_EQ(SendBytes(1999), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 1);
}

TEST_F(NetLayerTest, RingEventWaitsForTheThreshold) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  SendBytes(10);
  // A timeout of 0 only polls. Without interleaving a single packet is enough to signal the event.
  EXPECT_EQ(platform::WaitForEvent(Net_Layer_OpenSessionForTest()->ringEvent, 0), platform::kWaitObject0);
  Net_Layer_Close();

  gTargetBitrate = 100000;  // windows fill well within the hold: interleaving stays on
  ASSERT_EQ(Open(FecLayout(0, 10, 1, 3)), 1);
  Net_Layer_MarkStreamInfoSent();
  EXPECT_EQ(Net_Layer_WaitThreshold(), 33);
  for (int i = 1; i <= 33; i++) {
    SendBytes(10);
    // Through packet 32 the poll times out; from packet 33, the threshold, the event is signalled.
    EXPECT_EQ(platform::WaitForEvent(Net_Layer_OpenSessionForTest()->ringEvent, 0),
              i >= 33 ? platform::kWaitObject0 : platform::kWaitTimeout)
        << i;
  }
}

TEST_F(NetLayerTest, BufferDelayIsTheSpanOfWaitingTimestamps) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  SendBytes(10, 50, 100);
  EXPECT_EQ(Net_Layer_GetBufferDelay(), 0);
  SendBytes(10, 50, 150);
  // Newest less oldest waiting timestamp, 150 - 100; a lone packet spans 0.
  EXPECT_EQ(Net_Layer_GetBufferDelay(), 50);
  EnableNetworkSend = 0;
  // With sending off the delay reads 0, although nothing has been drained.
  EXPECT_EQ(Net_Layer_GetBufferDelay(), 0);
}

TEST_F(NetLayerTest, FullRingDropsNewPackets) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  // The ring holds at most one packet fewer than it has slots.
  for (int i = 0; i < kNetRingSlots - 1; i++) SendBytes(1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), kNetRingSlots - 1);
  const uint16_t seq = gNetSequence;
  // A packet dropped by a full ring still returns 1, so callers cannot tell the drop from the
  // result. The unchanged count and sequence below show it.
  EXPECT_EQ(SendBytes(1), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), kNetRingSlots - 1);
  EXPECT_EQ(gNetSequence, seq);
  // Taking out one packet frees exactly one place, which the next send fills.
  DrainRing(1);
  SendBytes(1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), kNetRingSlots - 1);
}

TEST_F(NetLayerTest, SlotsTheSenderHasNotPassedAreNeverOverwritten) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  for (int i = 0; i < kNetRingSlots - 1; i++) SendBytes(1, 50, static_cast<uint32_t>(i));
  // An interleaving sender sent slots 1..100 of its window but not slot 0 yet: fewer packets wait,
  // but the read position has not moved.
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  ASSERT_NE(session, nullptr);
  {
    // The slots and the waiting count are changed under the layer's lock, so that they agree for
    // other users of the session.
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    for (int i = 1; i <= 100; i++) {
      // A pending size of 0 marks a slot as sent; the waiting count has to go down with it.
      session->ring[i].pendingSize = 0;
      session->waitingPackets--;
    }
  }
  const uint16_t seq0 = session->ring[0].sequence;
  // The timestamp 999999 is used by no other packet, so it would give away an overwritten slot 0.
  // All five sends are dropped although 100 fewer packets wait.
  for (int i = 0; i < 5; i++) SendBytes(1, 50, 999999);
  EXPECT_EQ(Net_Layer_WaitingPackets(), kNetRingSlots - 1 - 100);
  EXPECT_EQ(session->ring[0].sequence, seq0);
  EXPECT_EQ(session->ring[0].pendingSize, 9);
  EXPECT_EQ(session->ring[0].timestamp, 0u);
}

TEST_F(NetLayerTest, RecordFileHoldsEveryPacketInSequenceOrder) {
  ASSERT_EQ(Open(FecLayout(1, 3)), 1);
  const std::string path = settingsDir_.File("rec.zprm6");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  Net_Layer_SwapRecordFile(f);
  for (int i = 0; i < 7; i++) SendBytes(100 + i * 50, 50, static_cast<uint32_t>(i * 33));
  Net_Layer_SendMarker();
  const auto sent = DrainRing();
  // Swapping in null hands the previous file back, and the caller closes it. The swap comes first
  // so that the layer no longer holds the file when it is closed.
  std::fclose(Net_Layer_SwapRecordFile(nullptr));
  std::vector<std::vector<uint8_t>> recorded;
  ASSERT_TRUE(qmtest::ReadRecordFile(path, &recorded));
  EXPECT_EQ(recorded, sent);
  // The record and the marker count towards the XOR groups as data does: 1 + 7 + 1 packets fill
  // three groups of three. The last addend is the parity of the third group, which the marker
  // completes, for 12 in all.
  ASSERT_EQ(recorded.size(), 1u + 7 + 2 + 1 + 1);  // record, data, 2 XOR groups done, marker
  bool sawFec = false, sawStuffing = false, sawMarker = false;
  for (size_t i = 0; i < recorded.size(); i++) {
    const auto h = Header(recorded[i]);
    // The first packet has no predecessor to compare with.
    if (i) {
      EXPECT_EQ(h.sequence, static_cast<uint16_t>(Header(recorded[i - 1]).sequence + 1));
    }
    sawFec |= h.packetType == kPacketFecXor;
    sawStuffing |= h.packetType == kPacketStuffing;
    sawMarker |= h.packetType == kPacketMarker;
  }
  EXPECT_TRUE(sawFec && sawStuffing && sawMarker);
}

TEST_F(NetLayerTest, RepeatedPacketIsRecordedOnce) {
  ASSERT_EQ(Open(FecLayout(1, 1)), 1);
  Net_Layer_MarkStreamInfoSent();
  const std::string path = settingsDir_.File("rec.zprm6");
  Net_Layer_SwapRecordFile(std::fopen(path.c_str(), "wb"));
  // With the header this makes 1360 bytes, 0x0550, so neither byte of the recorded length is zero.
  SendBytes(1352);
  std::fclose(Net_Layer_SwapRecordFile(nullptr));
  std::vector<std::vector<uint8_t>> recorded;
  ASSERT_TRUE(qmtest::ReadRecordFile(path, &recorded));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].size(), 1360u);
  const std::string raw = settingsDir_.ReadFile("rec.zprm6");
  ASSERT_GE(raw.size(), 5u);
  // Each recording starts with the byte 0xB6, followed by the packet's length, low byte first: 50
  // 05 for 1360.
  EXPECT_EQ(static_cast<uint8_t>(raw[0]), 0xB6);
  EXPECT_EQ(static_cast<uint8_t>(raw[1]), 0x50);
  EXPECT_EQ(static_cast<uint8_t>(raw[2]), 0x05);
}

TEST_F(NetLayerTest, HdBucketFollowsTheTargetBitrate) {
  // For HD the bucket is kbps * 128 / 15 bytes, a fifteenth of a second, but at least 32000: 6000
  // gives 51200, while 1500 would give 12800 and is raised.
  const struct {
    int hd, kbps, bucket;
  } cases[] = {{0, 6000, 4000}, {1, 1500, 32000}, {1, 6000, 51200}};
  for (const auto& c : cases) {
    // Both globals are set before the opening, which sizes the bucket from them.
    isHDTV = c.hd;
    gTargetBitrate = c.kbps;
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(Net_Layer_OpenSessionForTest()->bucketSize, c.bucket) << c.hd << " " << c.kbps;
    EXPECT_EQ(Net_Layer_OpenSessionForTest()->bucketLevel, c.bucket);
    Net_Layer_Close();
  }
}

TEST_F(NetLayerTest, CapacityOutsideTheLimitsRefusesToOpen) {
  const struct {
    // Both ends of the range are inclusive: 256 to 1999 without FEC, and 16 bytes less at the top,
    // 1983, with it.
    int fec, capacity, ok;
  } cases[] = {{0, 255, 0}, {0, 256, 1}, {0, 1999, 1}, {0, 2000, 0},
               {1, 1983, 1}, {1, 1984, 0}, {2, 1984, 0}, {0, 0, 0}, {0, -20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fec) + " " + std::to_string(c.capacity));
    NET_LAYER_CONFIG config;
    config.fec = FecLayout(c.fec, 4);
    config.packetCapacity = c.capacity;
    // Text is put in beforehand to show that a successful opening empties it.
    std::string why = "left from before";
    EXPECT_EQ(Net_Layer_Open(MakeTransport({kNetModeNone}), config, nullptr, &why), c.ok);
    // The caller learns why, for the status line.
    EXPECT_EQ(why, c.ok ? "" : "a packet capacity of " + std::to_string(c.capacity) + " bytes is outside 256.." +
                                   std::to_string(Net_Layer_MaxPacketCapacity(c.fec)));
    Net_Layer_Close();
  }
  // Values outside the range move to the nearer end, which depends on the FEC mode; 1356 lies
  // inside and is unchanged.
  EXPECT_EQ(Net_Layer_ClampPacketCapacity(-8, 0), 256);
  EXPECT_EQ(Net_Layer_ClampPacketCapacity(1356, 0), 1356);
  EXPECT_EQ(Net_Layer_ClampPacketCapacity(5000, 0), 1999);
  EXPECT_EQ(Net_Layer_ClampPacketCapacity(5000, 2), 1983);
}

TEST_F(NetLayerTest, FullSizeFecGroupsFitTheRing) {
  // Parity of full packets at the largest capacity is still a storable payload.
  ASSERT_EQ(Open(FecLayout(2, 3, 2), Net_Layer_MaxPacketCapacity(2)), 1);
  Net_Layer_MarkStreamInfoSent();
  for (int i = 0; i < 3; i++) SendBytes(Net_Layer_PacketCapacity());
  const auto pkts = DrainRing();
  ASSERT_EQ(pkts.size(), 5u);
  // At the largest capacity with FEC the parity payload comes to exactly kNetMaxPayload, so a
  // larger capacity would not fit a slot.
  EXPECT_EQ(pkts[3].size(), static_cast<size_t>(8 + kNetMaxPayload));
}

TEST_F(NetLayerTest, GsmQuarterWithAPartialFrameIsLoggedAndSent) {
  ASSERT_EQ(Open(), 1);
  Net_Layer_MarkStreamInfoSent();
  // 34 bytes are one more than a 33-byte GSM frame. The odd size is only logged; the packet is
  // queued all the same.
  SendBytes(34, 162);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 1);
  EXPECT_NE(LogText().find(": sz"), std::string::npos);
}

}  // namespace

namespace {

using qmtest::FecLayout;
using qmtest::NetLayerTest;

// The sender's figures are the open session's: each opening starts them at 0, the pipeline's first
// mark stays until it clears it, and while closed they read 0 and a mark is lost.
TEST_F(NetLayerTest, SenderFiguresBelongToTheOpening) {
  Net_Layer_MarkFirstSend();
  EXPECT_EQ(Net_Layer_FirstSendMs(), 0u);
  // The test setters return false while no session is open, as there is nothing to store the
  // figure in.
  EXPECT_FALSE(SetSendRateForTest(100));
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Net_Layer_FirstSendMs(), 0u);
  EXPECT_EQ(Net_Layer_SendRateKbps(), 0.0f);
  ASSERT_TRUE(SetFirstSendForTest(77));
  // A later mark does not replace the first one, so the 77 stays.
  Net_Layer_MarkFirstSend();
  EXPECT_EQ(Net_Layer_FirstSendMs(), 77u);
  ASSERT_TRUE(SetSendRateForTest(100));
  // With false only the rate is cleared; with true the first-send mark goes as well.
  Net_Layer_ClearSendFigures(false);
  EXPECT_EQ(Net_Layer_SendRateKbps(), 0.0f);
  EXPECT_EQ(Net_Layer_FirstSendMs(), 77u);
  ASSERT_TRUE(SetSendRateForTest(100));
  Net_Layer_ClearSendFigures(true);
  EXPECT_EQ(Net_Layer_SendRateKbps(), 0.0f);
  EXPECT_EQ(Net_Layer_FirstSendMs(), 0u);
  // Both figures are made nonzero before the close, so the zeros read afterwards come from the
  // closing.
  ASSERT_TRUE(SetSendRateForTest(100));
  ASSERT_TRUE(SetFirstSendForTest(77));
  Net_Layer_Close();
  EXPECT_EQ(Net_Layer_SendRateKbps(), 0.0f);
  EXPECT_EQ(Net_Layer_FirstSendMs(), 0u);
  ASSERT_EQ(Open(), 1);  // the next opening starts afresh
  EXPECT_EQ(Net_Layer_SendRateKbps(), 0.0f);
  EXPECT_EQ(Net_Layer_FirstSendMs(), 0u);
}

TEST_F(NetLayerTest, FailedOpeningClosesWhatItOpened) {
  EXPECT_EQ(Open({}, 100), 0);  // refused before the ring is allocated
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(Net_Layer_OpenSessionForTest(), nullptr);
  EXPECT_EQ(SendBytes(10), 0);  // refused: nothing is open
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  EXPECT_EQ(Net_Layer_Close(), 1);  // the caller's close stays harmless
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  NET_LAYER_CONFIG config;
  // Here the capacity is valid and the ring is what fails, a later point than the refusal above.
  // Again no session may be left behind.
  EXPECT_EQ(Net_Layer_InitForTest(kNetModeNone, config, {.holdSender = true, .refuseRing = true}), 0);
  EXPECT_EQ(Net_Layer_Mode(), kNetModeClosed);
  EXPECT_EQ(Net_Layer_OpenSessionForTest(), nullptr);
  EXPECT_EQ(Open(), 1);
}

// The decoder's jitter windows each opening sizes from its record: the settings over MPUDP (at least
// 3 round trips and 200 percent unless manual; 0 while bandwidth negotiation runs), nothing over a
// transport that does not acknowledge; the session carries them, and a store written while it is open
// does not change them.
TEST_F(NetLayerTest, MpudpJitterSettingsAtOpening) {
  // Negotiation zeroes the settings first and the minimums apply afterwards: 7 and 70 become 0 and
  // 0, then 3 and 200. Manual mode skips the minimums, so the last row stays at 0.
  const struct {
    int rtt, percent, manual, abn, expectRtt, expectPercent;
  } cases[] = {{1, 10, 0, 0, 3, 200}, {5, 300, 0, 0, 5, 300}, {1, 10, 1, 0, 1, 10},
               {7, 70, 0, 1, 3, 200}, {7, 70, 1, 1, 0, 0}};
  for (const auto& k : cases) {
    EncoderConfig config;
    config.JITTER_RTT_X = k.rtt;
    config.JITTER2_PERCENT = k.percent;
    config.ManualTVKR = k.manual;
    const ReceiverJitter mpudp = ReceiverJitterFor(*MakeTransport({kNetModeIP, true}), config, k.abn);
    EXPECT_EQ(mpudp.rttMultiplier, k.expectRtt) << k.rtt << " " << k.manual << " " << k.abn;
    EXPECT_EQ(mpudp.secondPercent, k.expectPercent) << k.rtt << " " << k.manual << " " << k.abn;
    // The modes are built without the acknowledging flag, so even kNetModeIP gets 0 here while it
    // got the settings above.
    for (int mode : {kNetModeNone, kNetModeIP, kNetModeT1E1, kNetModeASI}) {
      const ReceiverJitter other = ReceiverJitterFor(*MakeTransport({mode}), config, k.abn);
      EXPECT_EQ(other.rttMultiplier, 0) << mode;
      EXPECT_EQ(other.secondPercent, 0) << mode;
    }
  }
  // Manual mode keeps the stored values as they are; without it 60 percent would be raised to 200.
  WriteSettingInt("ManualTVKR", 1);
  WriteSettingInt("JITTER_RTT_X", 6);
  WriteSettingInt("JITTER2_PERCENT", 60);
  NET_LAYER_CONFIG c;
  ASSERT_EQ(Net_Layer_OpenForTest(qmtest::MakeCapture([](const uint8_t*, int length) { return length; }, nullptr,
                                               MakeTransport({kNetModeIP, true})),
                           c, {.holdSender = true}),
            1);
  // Written after the opening: the session must still show 6.
  WriteSettingInt("JITTER_RTT_X", 9);
  EXPECT_EQ(Net_Layer_OpenSessionForTest()->jitter.rttMultiplier, 6);
  EXPECT_EQ(Net_Layer_OpenSessionForTest()->jitter.secondPercent, 60);
  Net_Layer_Close();
}

}  // namespace

// A link of fixed rate (a T1 line here) carries the coded pictures at the target with their overhead,
// the audio beside them in packets of their own (at least one per picture), the FEC on both, and keeps
// a twentieth free.
TEST_F(NetLayerTest, TheTargetOfAFixedRateLinkLeavesRoomForAudioFecAndAMargin) {
  // A target kilobit is 1024 bits, 128 bytes a second: 192000 less a twentieth is 182400, or 1425.
  // Audio at 128000 bit/s takes 16000 bytes plus about 1500 of packet overhead, which leaves 1288.
  // GF parity of 2 per 8 makes the audio's share 10/8 as large, about 21900 bytes, which leaves
  // 1254. A link slower than its audio gets the floor of 16, but no link gives 0.
  struct Case {
    const char* what;
    int fecMode, d, p;
    int64_t linkBits;
    int32_t audioBits;
    int32_t kbps;
  } cases[] = {
      {"no audio: 192000 bytes a second less a twentieth", 0, 0, 1, 1536000, 0, 1425},
      {"AAC at 128 kbit/s in 488-byte packets, 24 bytes each beside", 0, 0, 1, 1536000, 128000, 1288},
      {"and GF FEC of 2 per 8 on the audio too", 2, 8, 2, 1536000, 128000, 1254},
      {"a link too slow for the audio still gets the least target", 0, 0, 1, 64000, 128000, 16},
      {"no link", 0, 0, 1, 0, 128000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Open(FecLayout(c.fecMode, c.d, c.p)), 1);
    // Capacity and overhead are set on the open layer before the fit, which counts the audio's
    // packets with them.
    Net_Layer_SetPacketCapacity(488);
    ASSERT_TRUE(SetPacketOverheadForTest(24));
    EXPECT_EQ(Net_Layer_FitTargetKbps(c.linkBits, c.audioBits, 29.97f), c.kbps);
    Net_Layer_Close();
  }
}
