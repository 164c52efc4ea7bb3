// The DVB-ASI formats: stream packets cut into 188-byte transport-stream packets with their chained
// check, the filler packet, and the card's stuffing for a target rate with the configuration words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/asi_output.h"

namespace {

// Cuts one stream packet into as many 188-byte transport packets as it needs and returns them back
// to back. The same start pointer goes into each call, so the place reached lives in the packer; a
// result of 0 ends the loop.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& packet) {
  // Sized for the whole pieces, a partial last one and a spare, then trimmed to the count really
  // written: 1267 bytes get room for 9 packets and keep 7.
  std::vector<uint8_t> out((packet.size() / kAsiPieceSize + 2) * kAsiPacketSize);
  ASI_PACKER packer;
  int total = 0;
  // Two at a time, so that packing across calls is covered too.
  while (int n = ASI_PackPieces(packet.data(), static_cast<int>(packet.size()), &packer,
                                out.data() + static_cast<size_t>(total) * kAsiPacketSize, 2))
    total += n;
  out.resize(static_cast<size_t>(total) * kAsiPacketSize);
  return out;
}

uint32_t Word(const uint8_t* c, int offset) {
  // Little-endian. The top byte is widened to unsigned first, as shifting a set high bit by 24 in
  // an int would reach the sign bit.
  return c[offset] | c[offset + 1] << 8 | c[offset + 2] << 16 | static_cast<uint32_t>(c[offset + 3]) << 24;
}

TEST(AsiFormat, FullPacketBecomesSevenPiecesWithIndexThenLength) {
  std::vector<uint8_t> packet(1267);
  for (size_t i = 0; i < packet.size(); i++) packet[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> ts = Pack(packet);
  ASSERT_EQ(ts.size(), 7u * kAsiPacketSize);
  uint16_t check = kAsiCheckStart;
  for (int k = 0; k < 7; k++) {
    const uint8_t* p = ts.data() + k * kAsiPacketSize;
    EXPECT_EQ(p[0], 0x47);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(p[3], 0x00);
    // Pieces before the last carry 240 plus their index, the last its length. A length is at most
    // 181, so the two ranges can't be confused.
    EXPECT_EQ(p[4], k < 6 ? 240 + k : 181) << k;
    check = ASI_ChainCheck(check, k, packet.data() + k * kAsiPieceSize, kAsiPieceSize);
    EXPECT_EQ(p[5] | p[6] << 8, check) << k;
    EXPECT_EQ(0, std::memcmp(p + 7, packet.data() + k * kAsiPieceSize, kAsiPieceSize)) << k;
  }
  EXPECT_EQ(kAsiPacketCapacity + 8, 7 * kAsiPieceSize);
}

TEST(AsiFormat, ShortPacketIsOnePieceCarryingItsLength) {
  std::vector<uint8_t> packet(100, 0x5A);
  const std::vector<uint8_t> ts = Pack(packet);
  ASSERT_EQ(ts.size(), static_cast<size_t>(kAsiPacketSize));
  EXPECT_EQ(ts[4], 100);
  EXPECT_EQ(0, std::memcmp(ts.data() + 7, packet.data(), 100));
  // A packet one byte over a full piece: index 240, then a last piece of 1.
  packet.assign(182, 1);
  const std::vector<uint8_t> two = Pack(packet);
  ASSERT_EQ(two.size(), 2u * kAsiPacketSize);
  EXPECT_EQ(two[4], 240);
  EXPECT_EQ(two[kAsiPacketSize + 4], 1);
}

TEST(AsiFormat, CheckOfKnownPieces) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(ASI_ChainCheck(kAsiCheckStart, 0, abc, 3), 0x0DED);
  // No bytes at index 0 leave the running value unchanged, and the null pointer isn't read.
  EXPECT_EQ(ASI_ChainCheck(kAsiCheckStart, 0, nullptr, 0), kAsiCheckStart);
  // The packed check equals that of the three bytes alone, so the padding behind a short piece is
  // not part of it. It is stored low byte first.
  const std::vector<uint8_t> ts = Pack({'a', 'b', 'c'});
  EXPECT_EQ(ts[5], 0xED);
  EXPECT_EQ(ts[6], 0x0D);
  // The check chains: the second piece starts from the first one's value, with its index added.
  std::vector<uint8_t> packet(200, 9);
  const std::vector<uint8_t> two = Pack(packet);
  const uint16_t first = ASI_ChainCheck(kAsiCheckStart, 0, packet.data(), 181);
  EXPECT_EQ(two[kAsiPacketSize + 5] | two[kAsiPacketSize + 6] << 8, ASI_ChainCheck(first, 1, packet.data() + 181, 19));
}

TEST(AsiFormat, FillerPacket) {
  uint8_t filler[kAsiPacketSize];
  // Prefilled with a nonzero byte, so the zeros compared below must have been written by the
  // builder.
  std::memset(filler, 0xEE, sizeof filler);
  ASI_BuildFiller(filler);
  const uint8_t head[16] = {0x47, 0x00, 0x11, 0x00, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(filler, head, sizeof head));
}

struct StuffingCase {
  int kbps;
  // Expected split of the stuffing: ib for each of the 187 gaps inside a packet, ip after it. A
  // normal packet's total is ib * 187 + ip, for 6000 Kbps 34 * 187 + 61 = 6419; a big packet has
  // one more.
  int ib, ip, normal, big;
  int normalRatio, bigRatio;  // -1: not written
};

TEST(AsiStuffing, TableOfRates) {
  const StuffingCase cases[] = {
      {6000, 34, 61, 5, 3, 5, 3},    {4000, 51, 187, 15, 1, 15, 1}, {6250, 32, 171, 1, 0, -1, -1},
      {3000, 69, 125, 1, 3, 4, 13},  {500, 420, 582, 1, 1, 1, 1},
  };
  for (const StuffingCase& c : cases) {
    SCOPED_TRACE(c.kbps);
    const ASI_STUFFING s = ASI_ComputeStuffing(c.kbps * 1024.0, 188);
    EXPECT_EQ(s.interbyte, c.ib);
    EXPECT_EQ(s.interpacket, c.ip);
    EXPECT_EQ(s.normalCount, c.normal);
    EXPECT_EQ(s.bigCount, c.big);
    uint8_t config[84];
    // Distinct values per byte, so a stray write outside the named words shows up.
    for (int i = 0; i < 84; i++) config[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t before[84];
    std::memcpy(before, config, sizeof config);
    ASI_SetConfigWords(config, s, true);
    EXPECT_EQ(Word(config, 4), 4u);
    // The interbyte count is split over two words: for 420 the low byte 164 goes here beneath ip,
    // and the remaining 1 goes to offset 76.
    EXPECT_EQ(Word(config, 40), static_cast<uint32_t>((c.ib & 0xFF) + c.ip * 256));
    EXPECT_EQ(Word(config, 76), static_cast<uint32_t>(c.ib >> 8));
    const uint32_t nr = c.normalRatio < 0 ? 0 : static_cast<uint32_t>(c.normalRatio) << 8;
    const uint32_t br = c.bigRatio < 0 ? 0 : static_cast<uint32_t>(c.bigRatio) << 8;
    EXPECT_EQ(Word(config, 44), static_cast<uint32_t>(c.normal) + nr);
    EXPECT_EQ(Word(config, 48), static_cast<uint32_t>(c.big) + br);
    for (int i = 0; i < 84; i++) {
      const bool named = (i >= 4 && i < 8) || (i >= 40 && i < 52) || (i >= 76 && i < 80);
      if (!named) {
        EXPECT_EQ(config[i], before[i]) << "byte " << i;
      }
    }
    // Without the card's support no ratio terms are written.
    ASI_SetConfigWords(config, s, false);
    // The same buffer is reused, so this also proves that the words are replaced and the earlier
    // ratio bits don't survive.
    EXPECT_EQ(Word(config, 44), static_cast<uint32_t>(c.normal));
    EXPECT_EQ(Word(config, 48), static_cast<uint32_t>(c.big));
  }
  const ASI_STUFFING s = ASI_ComputeStuffing(6000 * 1024.0, 188);
  EXPECT_DOUBLE_EQ(s.e, 6419.375);
  EXPECT_EQ(s.f, 6419);
  // Big over normal packets, 3 / 5.
  EXPECT_NEAR(s.h, 0.6, 1e-12);
  EXPECT_EQ(s.normalRatio, 5);
  EXPECT_EQ(s.bigRatio, 3);
  // 6000 Kbps: the average stuffing of 5 normal and 3 big packets is e exactly.
  EXPECT_DOUBLE_EQ(s.f + static_cast<double>(s.bigCount) / (s.normalCount + s.bigCount), s.e);
  EXPECT_NEAR(ASI_ComputeStuffing(4000 * 1024.0, 188).e, 9724.0625, 1e-9);
}

TEST(AsiStuffing, RatioTermsNeedTheCardsSupport) {
  EXPECT_TRUE(ASI_RatioTermsSupported(0x40, 0));
  EXPECT_TRUE(ASI_RatioTermsSupported(0x20, 4));
  EXPECT_FALSE(ASI_RatioTermsSupported(0x20, 3));
  // A high second argument doesn't help here, and neither does a first argument larger than 0x40:
  // the first is not a plain minimum.
  EXPECT_FALSE(ASI_RatioTermsSupported(0x9F, 99));
}

TEST(AsiStuffing, EveryRateOfTheRangeGivesPositiveStuffing) {
  // Low rates are sampled closely, in steps of 7 Kbps, and those from 20000 up in steps of 997.
  for (int kbps = kAsiMinKbps; kbps <= kAsiMaxKbps; kbps += kbps < 20000 ? 7 : 997) {
    const ASI_STUFFING s = ASI_ComputeStuffing(kbps * 1024.0, 188);
    ASSERT_GE(s.interbyte, 0) << kbps;
    ASSERT_LT(s.interbyte, 65536) << kbps;
    ASSERT_GE(s.interpacket, 0) << kbps;
    ASSERT_GE(s.normalCount, 0) << kbps;
    ASSERT_GE(s.bigCount, 0) << kbps;
    // A cycle needs at least one packet, since the average stuffing divides by this sum.
    ASSERT_GE(s.normalCount + s.bigCount, 1) << kbps;
    ASSERT_LE(s.normalRatio, 15) << kbps;
    ASSERT_LE(s.bigRatio, 15) << kbps;
  }
}

}  // namespace
