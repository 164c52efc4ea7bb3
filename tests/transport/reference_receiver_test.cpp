// The reference receiver's own bookkeeping, on hand-made packets.
#include "tests/support/reference_receiver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qmtest::ReferenceReceiver;

// Puts an 8-byte header before the payload: sequence low byte first, stream id, type and a
// timestamp of 0.
std::vector<uint8_t> Pkt(uint16_t seq, uint8_t id = 1, uint8_t type = 50,
                         std::vector<uint8_t> payload = {1, 2, 3}) {
  payload.insert(payload.begin(),
                 {static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8), id, type, 0, 0, 0, 0});
  return payload;
}

TEST(ReferenceReceiver, GapsDuplicatesAndOrderAcrossTheWrap) {
  ReferenceReceiver rx;
  // The numbers run from 65533 to 1 across the wrap, shuffled, so the receiver has to place 0
  // after 65535.
  for (uint16_t s : {65533, 65535, 1, 0, 65534}) rx.Feed(Pkt(s));
  rx.Feed(Pkt(0));                          // same bytes again
  rx.Feed(Pkt(1, 1, 50, {9}));              // same sequence, other bytes
  rx.Feed(std::vector<uint8_t>{1, 2, 3});   // shorter than a header
  const auto st = rx.Stats();
  EXPECT_EQ(st.duplicates, 1);
  EXPECT_EQ(st.conflicts, 1);
  EXPECT_EQ(st.malformed, 1);
  EXPECT_EQ(st.outOfOrder, 3);  // 0, 65534 and the repeat of 0 came after a higher sequence
  const auto pkts = rx.Packets();
  ASSERT_EQ(pkts.size(), 5u);
  // The index extends the 16-bit sequence past the wrap: sequence 0 gets 65536 and 1 gets 65537.
  // The repeats add no packets, so five remain.
  for (size_t i = 0; i < pkts.size(); i++) EXPECT_EQ(pkts[i].index, 65533 + static_cast<int64_t>(i));
  EXPECT_EQ(pkts[3].sequence, 0);
  EXPECT_TRUE(rx.Missing().empty());
  rx.Feed(Pkt(5));
  // After 1, sequence 5 leaves 2, 3 and 4 open, reported as extended indexes.
  EXPECT_EQ(rx.Missing(), (std::vector<int64_t>{65536 + 2, 65536 + 3, 65536 + 4}));
}

TEST(ReferenceReceiver, StreamIdFlipsAreCounted) {
  ReferenceReceiver rx;
  rx.Feed(Pkt(10, 1));
  rx.Feed(Pkt(11, 1));
  rx.Feed(Pkt(12, 0));
  rx.Feed(Pkt(13, 1));
  // The ids run 1, 1, 0, 1. The first packet sets the id without counting as a change.
  EXPECT_EQ(rx.Stats().streamIdChanges, 2);
  EXPECT_EQ(rx.Stats().currentStreamId, 1);
}

TEST(ReferenceReceiver, FramedStreamSplitAnywhere) {
  std::vector<uint8_t> stream;
  for (uint16_t s = 0; s < 20; s++) {
    // Payloads grow from 1 to 20 bytes, so the packet borders fall at varying places within the
    // chunks.
    const auto p = Pkt(s, 1, 50, std::vector<uint8_t>(s + 1u, static_cast<uint8_t>(s)));
    stream.push_back(static_cast<uint8_t>(p.size() & 0xFF));
    stream.push_back(static_cast<uint8_t>(p.size() >> 8));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // Chunks of 1 byte split even the two-byte length, while 1000 exceeds the whole stream of 410
  // bytes and delivers it at once.
  for (size_t chunk : {1u, 3u, 7u, 1000u}) {
    ReferenceReceiver rx;
    for (size_t pos = 0; pos < stream.size(); pos += chunk)
      rx.FeedFramed(stream.data() + pos, std::min(chunk, stream.size() - pos));
    const auto pkts = rx.Packets();
    ASSERT_EQ(pkts.size(), 20u) << chunk;
    EXPECT_EQ(pkts[19].payloadSize(), 20u);
  }
}

TEST(ReferenceReceiver, XorCannotRebuildTwoLosses) {
  // Group of 3 at sequence 100; only packet 101 arrives, with the parity.
  const auto a = Pkt(100, 1, 50, {1, 2}), b = Pkt(101, 1, 50, {3, 4, 5}), c = Pkt(102, 1, 50, {6});
  std::vector<uint8_t> parity = {100, 0, 3, 0, 0};
  const size_t m = b.size();
  // The packets are 10, 11 and 9 bytes long, so the XOR is 8 and fits the low byte; the high byte
  // stays 0.
  parity[3] = static_cast<uint8_t>(a.size() ^ b.size() ^ c.size());
  std::vector<uint8_t> x(m, 0);
  for (const auto* p : {&a, &b, &c})
    for (size_t j = 0; j < p->size(); j++) x[j] ^= (*p)[j];
  parity.insert(parity.end(), x.begin(), x.end());
  ReferenceReceiver rx;
  rx.Feed(b);
  rx.Feed(Pkt(103, 1, 254, parity));
  // One parity packet can replace one loss, and here both 100 and 102 are absent.
  EXPECT_EQ(rx.Recover(), 0);
  EXPECT_EQ(rx.Missing(), (std::vector<int64_t>{102}));  // from the first packet seen on
  rx.Feed(c);  // now one is missing: rebuilt
  EXPECT_EQ(rx.Recover(), 1);
  ASSERT_TRUE(rx.Find(100).has_value());
  // The length comes back as 8 ^ 11 ^ 9 = 10, and the rebuilt bytes include the header.
  EXPECT_EQ(rx.Find(100)->bytes, a);
  EXPECT_TRUE(rx.Find(100)->recovered);
}

TEST(ReferenceReceiver, StreamInfoNeedsItsFinalZero) {
  // Two-byte fields are low byte first: 0, 1 is 256 and A0 0F is 4000. The item at the end is tag
  // 0x71, length 1, value 1.
  std::vector<uint8_t> rec = {0, 1, 50, 0, 0xA0, 0x0F, 1, 9, 1, 0, 0x12, 0x34, 0x20, 0x71, 1, 1};
  qmtest::StreamInfoRecord r;
  EXPECT_FALSE(ReferenceReceiver::ParseStreamInfo(rec.data(), rec.size(), &r));
  rec.push_back(0);
  rec.insert(rec.end(), 20, 0xEE);  // filler after the record
  ASSERT_TRUE(ReferenceReceiver::ParseStreamInfo(rec.data(), rec.size(), &r));
  EXPECT_EQ(r.bufferKB, 256);
  EXPECT_EQ(r.latencyCs, 50);
  EXPECT_EQ(r.bitrateKbps, 4000);
  EXPECT_EQ(r.fecDistance, 9);
  EXPECT_TRUE(r.magicOk);
  // 16 bytes and the closing zero; the filler is not counted.
  EXPECT_EQ(r.length, 17u);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].tag, 0x71);
  // This is the item's length byte.
  rec[14] = 200;  // an item running past the end
  EXPECT_FALSE(ReferenceReceiver::ParseStreamInfo(rec.data(), 17, &r));
}

}  // namespace
