/*
 * Checks the parity coder from its settled layout to the rebuilding of lost packets. A layout goes
 * through FecSettle first, and the encoder is built from the result. Packets are then fed in
 * sequence order until Feed reports a full group, the parity is read while that group is still
 * open, and EndGroup makes room for the next one. The first tests pin the parity bytes, the field
 * tables and the accepted group sizes. The last one drops packets and lets an independent receiver
 * rebuild them, so coder and receiver must agree on the format.
 */
#include "transport/fec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/reference_receiver.h"
#include "transport/net_packet.h"

namespace {

// Raw numbers, negative ones too, so that a test can hand over layouts FecSettle has to turn down.
struct FecSettings {
  int mode, d, p;
};

// Settles the layout as an opening does.
NET_FEC_LAYOUT Settle(FecSettings s) {
  NET_FEC_LAYOUT l;
  l.mode = s.mode;
  l.distance = s.d;
  l.packets = s.p;
  return FecSettle(l);
}

// The payload comes from the caller's generator, so a fixed seed gives the same packets on every
// run.
std::vector<uint8_t> MakePacket(uint16_t seq, uint8_t type, size_t payload, std::mt19937& rng) {
  std::vector<uint8_t> pkt(kNetHeaderSize + payload);
  NET_LAYER_HEADER h;
  h.sequence = seq;
  h.streamId = 1;
  h.packetType = type;
  h.timestamp = 1000u + seq;
  Net_Layer_WriteHeader(h, pkt.data());
  for (size_t i = kNetHeaderSize; i < pkt.size(); i++) pkt[i] = static_cast<uint8_t>(rng());
  return pkt;
}

// Puts a stream-packet header before a parity block, which the coder hands out without one; the
// receiver tells XOR from GF parity by the type.
std::vector<uint8_t> Wrap(uint16_t seq, uint8_t type, const uint8_t* payload, int n) {
  std::vector<uint8_t> pkt(kNetHeaderSize + static_cast<size_t>(n));
  NET_LAYER_HEADER h;
  h.sequence = seq;
  h.streamId = 1;
  h.packetType = type;
  Net_Layer_WriteHeader(h, pkt.data());
  std::copy(payload, payload + n, pkt.begin() + kNetHeaderSize);
  return pkt;
}

// The parity is a 5-byte head (first sequence, packet count, XOR of the lengths) and the XOR of
// the packets, as long as the longest: 5 + 14 = 19.
TEST(FecXor, TenAndFourteenBytePacketsGiveTheNineteenByteParity) {
  FecEncoder fec(Settle({1, 2, 1}));
  std::vector<uint8_t> a(10), b(14);
  for (size_t i = 0; i < a.size(); i++) a[i] = static_cast<uint8_t>(0x11 * (i + 1));
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(fec.Feed(a.data(), 10, 500), 0);
  EXPECT_EQ(fec.Feed(b.data(), 14, 501), 1);
  ASSERT_EQ(fec.GetLength(), 19);
  const uint8_t* f = fec.GetPacket(0);
  EXPECT_EQ(f[0] | (f[1] << 8), 500);
  EXPECT_EQ(f[2], 2);
  // 10 ^ 14 = 4: with one of the two lengths known, the other follows.
  EXPECT_EQ(f[3] | (f[4] << 8), 10 ^ 14);
  for (int j = 0; j < 10; j++) EXPECT_EQ(f[5 + j], a[j] ^ b[j]) << j;
  // The shorter packet counts as zeros past its end, so the longer one's bytes stand unchanged.
  for (int j = 10; j < 14; j++) EXPECT_EQ(f[5 + j], b[j]) << j;
  fec.EndGroup();
  // The next packet starts a new group with its own first sequence.
  fec.Feed(a.data(), 10, 502);
  fec.Feed(a.data(), 10, 503);
  EXPECT_EQ(fec.GetPacket(0)[0] | (fec.GetPacket(0)[1] << 8), 502);
  fec.EndGroup();
}

TEST(FecGf, TablesOfTheField) {
  const FecEncoder fec(Settle({2, 4, 2}));
  const FEC_GF_TABLES& t = fec.Tables();
  EXPECT_EQ(t.exp[0], 1);
  EXPECT_EQ(t.exp[7], 128);
  // Doubling 128 gives 0x100, which leaves the byte and is reduced by 0x11D to 0x1D.
  EXPECT_EQ(t.exp[8], 0x1D);
  // Zero has no logarithm; 255 marks it, as real logarithms end at 254.
  EXPECT_EQ(t.log[0], 255);
  EXPECT_EQ(t.mul[2][0x80], 0x1D);
  for (int a = 0; a < 256; a++) {
    EXPECT_EQ(t.mul[a][1], a);
    EXPECT_EQ(t.mul[a][0], 0);
    if (a) {
      EXPECT_EQ(t.exp[t.log[a]], a);
    }
  }
  // The table agrees with multiplication by shift and reduce.
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++)
      ASSERT_EQ(t.mul[a][b],
                qmtest::ReferenceReceiver::GfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
          << a << "*" << b;
}

TEST(FecGf, RowZeroIsTheXorOfLengthPrefixedBlocks) {
  FecEncoder fec(Settle({2, 4, 2}));
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> pkts;
  for (int k = 0; k < 4; k++) pkts.push_back(MakePacket(static_cast<uint16_t>(10 + k), 50,
                                                        static_cast<size_t>(20 + 7 * k), rng));
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(fec.Feed(pkts[k].data(), static_cast<int>(pkts[k].size()), pkts[k][0]), k == 3);
  // The last packet is the longest, and the block also covers the 2-byte length put before each
  // packet.
  const int m = static_cast<int>(pkts[3].size()) + 2;
  ASSERT_EQ(fec.GetLength(), 6 + m);
  // Starts as zeros, so shorter packets are padded simply by not touching the tail.
  std::vector<uint8_t> expect(static_cast<size_t>(m), 0);
  for (const auto& p : pkts) {
    expect[0] ^= static_cast<uint8_t>(p.size() & 0xFF);
    expect[1] ^= static_cast<uint8_t>(p.size() >> 8);
    for (size_t j = 0; j < p.size(); j++) expect[2 + j] ^= p[j];
  }
  const uint8_t* f = fec.GetPacket(0);
  EXPECT_EQ(f[0] | (f[1] << 8), 10);
  EXPECT_EQ(f[2], 4);
  // Byte 3 is the parity row, which tells the receiver which coefficients were used.
  EXPECT_EQ(f[3], 0);
  EXPECT_EQ(f[4] | (f[5] << 8), m);
  EXPECT_EQ(std::vector<uint8_t>(f + 6, f + 6 + m), expect);
  EXPECT_EQ(fec.GetPacket(1)[3], 1);
  fec.EndGroup();
}

TEST(FecSettingsCheck, GroupSizesOutsideTheCoderTurnFecOff) {
  // For GF, data and parity together may be at most 256: 200 + 57 is one too many, while 200 + 56
  // below passes. XOR stops at 255 packets, the most its one-byte count can hold.
  const FecSettings bad[] = {{2, 0, 2}, {2, 4, 0}, {2, 200, 57}, {2, -3, 1}, {1, 0, 1}, {1, 256, 1}};
  for (const auto& s : bad) {
    const NET_FEC_LAYOUT settled = Settle(s);
    EXPECT_EQ(settled.mode, 0) << s.mode << " " << s.d << " " << s.p;
    FecEncoder fec(settled);
    uint8_t pkt[20] = {};
    EXPECT_EQ(fec.Feed(pkt, 20, 0), 0);
    EXPECT_EQ(fec.GetLength(), 0);
  }
  const FecSettings good[] = {{2, 1, 1}, {2, 200, 56}, {2, 255, 1}, {1, 255, 7}};
  for (const auto& s : good) {
    const NET_FEC_LAYOUT settled = Settle(s);
    EXPECT_EQ(settled.mode, s.mode) << s.d << " " << s.p;
    EXPECT_EQ(settled.packets, s.mode == 1 ? 1 : s.p);  // XOR always sends one parity packet
  }
}

TEST(FecSettingsCheck, OffMeansOneFecPacketAndNoGroups) {
  const NET_FEC_LAYOUT settled = Settle({0, 10, 4});
  EXPECT_EQ(settled.packets, 1);
  FecEncoder fec(settled);
  uint8_t pkt[20] = {};
  // Thirty packets are three times the distance of 10, so a group that still formed would show.
  for (int i = 0; i < 30; i++) EXPECT_EQ(fec.Feed(pkt, 20, static_cast<uint16_t>(i)), 0);
}

// Random groups with losses, rebuilt byte for byte by the reference receiver.
struct LossCase {
  // In GF cases, lost and parityLost together must not exceed P, since each missing data packet
  // needs one surviving parity packet.
  FecSettings fec;
  int lost;  // data packets lost per group (XOR: at most 1; GF: at most P)
  int parityLost;
};

class FecRecovery : public ::testing::TestWithParam<LossCase> {};

TEST_P(FecRecovery, LostPacketsAreRebuilt) {
  const LossCase c = GetParam();
  const NET_FEC_LAYOUT settled = Settle(c.fec);
  FecEncoder coder(settled);
  const int fecPackets = settled.packets;
  std::mt19937 rng(1234 + c.fec.d * 7 + c.fec.p);
  qmtest::ReferenceReceiver rx;
  // With D 9 and P 1 the fourth group starts at 65530, so its data runs to 65535 and on through 0,
  // 1 and 2, and its parity is 3.
  uint16_t seq = 65500;  // across the 16-bit wrap
  std::vector<std::vector<uint8_t>> sent;
  int expectRebuilt = 0;
  for (int group = 0; group < 12; group++) {
    std::vector<std::vector<uint8_t>> data, fec;
    for (int k = 0; k < c.fec.d; k++) {
      auto pkt = MakePacket(seq, 50, 1 + rng() % 1400, rng);
      EXPECT_EQ(coder.Feed(pkt.data(), static_cast<int>(pkt.size()), seq), k == c.fec.d - 1);
      seq++;
      data.push_back(pkt);
    }
    for (int i = 0; i < fecPackets; i++) {
      // Parity takes sequence numbers from the same counter, so the next group starts after it.
      fec.push_back(Wrap(seq++, c.fec.mode == 1 ? kPacketFecXor : kPacketFecGf, coder.GetPacket(i),
                         coder.GetLength()));
    }
    coder.EndGroup();
    // Drop `lost` distinct data packets and `parityLost` parity packets, at random.
    std::vector<int> order(data.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<bool> drop(data.size());
    // Taking the first entries of a shuffled list gives distinct packets, which separate random
    // picks would not.
    for (int i = 0; i < c.lost; i++) drop[order[i]] = true;
    for (size_t k = 0; k < data.size(); k++)
      if (!drop[k]) rx.Feed(data[k]);
    std::vector<int> forder(fec.size());
    for (size_t i = 0; i < forder.size(); i++) forder[i] = static_cast<int>(i);
    std::shuffle(forder.begin(), forder.end(), rng);
    for (size_t i = static_cast<size_t>(c.parityLost); i < fec.size(); i++) rx.Feed(fec[forder[i]]);
    for (auto& d : data) sent.push_back(d);
    expectRebuilt += c.lost;
  }
  rx.Recover();
  const auto got = rx.Packets();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(got[i].bytes, sent[i]) << i;
  const auto st = rx.Stats();
  // Shows that the gaps were filled from parity: 12 groups losing 2 each must count 24.
  EXPECT_EQ(st.recoveredXor + st.recoveredGf, expectRebuilt);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, FecRecovery,
    ::testing::Values(LossCase{{1, 2, 1}, 1, 0}, LossCase{{1, 9, 1}, 1, 0},
                      LossCase{{1, 9, 1}, 0, 1}, LossCase{{2, 4, 2}, 2, 0},
                      LossCase{{2, 4, 2}, 1, 1}, LossCase{{2, 16, 2}, 2, 0},
                      LossCase{{2, 16, 4}, 3, 1}, LossCase{{2, 10, 6}, 6, 0},
                      LossCase{{2, 1, 1}, 1, 0}),
    [](const ::testing::TestParamInfo<LossCase>& info) {
      const LossCase& c = info.param;
      // Test names must be unique, so the losses are part of them: D 9 P 1 appears twice, as
      // XorD9P1Lost1Parity0 and XorD9P1Lost0Parity1.
      return std::string(c.fec.mode == 1 ? "Xor" : "Gf") + "D" + std::to_string(c.fec.d) + "P" +
             std::to_string(c.fec.p) + "Lost" + std::to_string(c.lost) + "Parity" +
             std::to_string(c.parityLost);
    });

}  // namespace
