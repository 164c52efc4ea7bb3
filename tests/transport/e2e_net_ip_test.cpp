// The whole send path on loopback: net layer, sender thread and IP transport to the reference
// receiver, through the impairment relay where loss is wanted. FEC with interleaving rebuilds every
// lost data packet; the decoder's resend requests come back ahead of the ring; a stalled TCP decoder
// does not hold up the close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/net_packet.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/test_access.h"

using namespace qmtest;

namespace {

class NetOverIpTest : public IpTransportTest {
 protected:
  void StartRecording() {
    recordPath_ = settingsDir_.File("stream.zprm6");
    Net_Layer_SwapRecordFile(fopen(recordPath_.c_str(), "wb"));
  }
  std::vector<std::vector<uint8_t>> StopRecording() {
    if (FILE* f = Net_Layer_SwapRecordFile(nullptr)) fclose(f);
    std::vector<std::vector<uint8_t>> packets;
    EXPECT_TRUE(ReadRecordFile(recordPath_, &packets));
    return packets;
  }
  // A data payload whose bytes depend on n, of a size between 100 and the packet capacity.
  static void SendData(int n) {
    std::vector<uint8_t> p(static_cast<size_t>(100 + (n * 577) % (Net_Layer_PacketCapacity() - 99)));
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<uint8_t>(n * 7 + i * 13);
    ASSERT_EQ(Net_Layer_Send(p.data(), static_cast<int>(p.size()), 50, static_cast<uint32_t>(40 * n)), 1);
  }
  static uint16_t SeqOf(const std::vector<uint8_t>& p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

  std::string recordPath_;
};

// Waits until the receiver has every data packet of `expected` (received or rebuilt).
bool WaitForAll(ReferenceReceiver& rx, const std::vector<std::vector<uint8_t>>& expected, int timeoutMs,
                int* missing) {
  for (int waited = 0;; waited += 20) {
    rx.Recover();
    std::set<uint16_t> have;
    for (const RxPacket& p : rx.Packets()) have.insert(p.sequence);
    *missing = 0;
    for (const auto& p : expected)
      if (p[3] != 249 && p[3] != 254 && !have.count(static_cast<uint16_t>(p[0] | (p[1] << 8)))) (*missing)++;
    if (*missing == 0) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(NetOverIpTest, FecWithInterleavingRebuildsEveryLostPacketAcrossAReopen) {
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.StartThread());
  // 3 % loss in bursts of up to S = 4 datagrams, at least a window (72) apart: the interleaving spreads
  // each burst over four FEC groups, so every group loses at most one packet. (Independent 3 % loss
  // would leave groups with more losses than any parity can repair.)
  ImpairmentConfig loss;
  loss.seed = 11;
  loss.dropRate = 0.09;
  loss.burstMax = 4;
  loss.minGap = 72;
  ImpairmentRelay relay;
  ASSERT_TRUE(relay.Start(loss, rx.Port()));
  gTargetBitrate.store(12000);
  // A long latency budget: a window waits up to a quarter of it (5 s) for its packets, so that windows
  // leave whole however slowly this machine submits them.
  const float savedLatency = codecBufferSizeSeconds.load();
  codecBufferSizeSeconds.store(20.0f);
  StartRecording();

  struct Run {
    int mode, d, p, windows;
  } runs[] = {{1, 9, 1, 10}, {2, 16, 2, 6}};
  int n = 0;
  int64_t dataPackets = 0;
  for (const Run& r : runs) {
    ASSERT_EQ(OpenIp(relay.Port(), FecLayout(r.mode, r.d, r.p, 4)), 1);
    // Whole windows: the stream description and the data fill r.windows windows, all of which leave
    // as whole windows (a tail would leave in ring order, where a burst could take two packets of
    // one group).
    const int data = r.d * 4 * r.windows - 1;
    for (int i = 0; i < data; i++) SendData(n++);
    dataPackets += data + 1;
    for (int i = 0; i < 60000 && Net_Layer_WaitingPackets() > 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
    Net_Layer_Close();
  }
  std::vector<std::vector<uint8_t>> recorded = StopRecording();
  codecBufferSizeSeconds.store(savedLatency);
  const std::vector<std::vector<uint8_t>>& compare = recorded;

  int missing = 0;
  bool all = WaitForAll(rx, compare, 30000, &missing);
  ASSERT_TRUE(all) << missing << " data packets neither arrived nor rebuilt";
  rx.StopThread();
  ImpairmentCounts c = relay.Counts();
  EXPECT_GT(c.dropped, c.received / 50);  // about 3 % really went missing
  EXPECT_LT(c.dropped, c.received / 20);
  RxStats st = rx.Stats();
  EXPECT_EQ(st.streamIdChanges, 1);
  EXPECT_GT(st.recoveredXor, 0);
  EXPECT_GT(st.recoveredGf, 0);

  // Sequences run on across the reopen; every data packet arrived or was rebuilt, byte for byte.
  int64_t compared = 0;
  for (size_t i = 1; i < recorded.size(); i++)
    ASSERT_EQ(SeqOf(recorded[i]), static_cast<uint16_t>(SeqOf(recorded[i - 1]) + 1)) << i;
  std::vector<RxPacket> got = rx.Packets();
  std::map<uint16_t, const RxPacket*> bySeq;
  for (const RxPacket& p : got) bySeq[p.sequence] = &p;
  for (const auto& p : compare) {
    if (p[3] == 249 || p[3] == 254) continue;
    auto it = bySeq.find(SeqOf(p));
    ASSERT_NE(it, bySeq.end()) << "sequence " << SeqOf(p);
    EXPECT_EQ(it->second->bytes, p) << "sequence " << SeqOf(p);
    compared++;
  }
  EXPECT_EQ(compared, dataPackets);
}

class ResendExchangeTest : public NetOverIpTest {
 protected:
  void SetUp() override {
    NetOverIpTest::SetUp();
    WriteSettingInt("Enable IP Monitor", 1);
    WriteSettingString("MonitorIP", "127.0.0.1");
    AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor_.port(); });
  }
  UdpEndpoint monitor_;
};

TEST_F(ResendExchangeTest, WithheldPacketsComeBackAheadOfNewerOnesAndOtherMessagesReachTheMonitor) {
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.StartThread());
  const uint16_t base = gNetSequence.load();  // the stream description takes this one
  const uint16_t firstWithheld = static_cast<uint16_t>(base + 11);
  ImpairmentConfig cfg;
  std::set<uint16_t> withheld;
  cfg.dropFilter = [&](const uint8_t* d, size_t n, uint64_t) {
    if (n < 8) return false;
    uint16_t seq = static_cast<uint16_t>(d[0] | (d[1] << 8));
    if (static_cast<uint16_t>(seq - firstWithheld) >= 5) return false;
    return withheld.insert(seq).second;  // only the first copy
  };
  ImpairmentRelay relay;
  ASSERT_TRUE(relay.Start(cfg, rx.Port()));
  gTargetBitrate.store(300);  // about 35 packets a second: the ring keeps packets waiting
  StartRecording();
  ASSERT_EQ(OpenIp(relay.Port()), 1);
  for (int i = 0; i < 60; i++) SendData(i);

  // Once packet base + 20 arrived, the five are surely lost; ask for them.
  auto arrived = [&](uint16_t seq) {
    for (const RxPacket& p : rx.Arrivals())
      if (p.sequence == seq) return true;
    return false;
  };
  for (int i = 0; i < 3000 && !arrived(static_cast<uint16_t>(base + 20)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(arrived(static_cast<uint16_t>(base + 20)));
  ASSERT_GT(Net_Layer_WaitingPackets(), 10);
  // The back channel goes to where the packets came from: the relay's return path to the encoder.
  ASSERT_TRUE(rx.LastSender().has_value());
  sockaddr_in relayAddr = *rx.LastSender();
  size_t before = rx.Arrivals().size();
  ASSERT_TRUE(rx.SendResendRequest(firstWithheld, 5, 77, &relayAddr));
  for (int i = 0; i < 3000 && rx.Arrivals().size() < before + 8; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::vector<RxPacket> after = rx.Arrivals();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  // At most the one ring packet already on its way comes first; then the five, in order.
  size_t k = 0;
  while (k < after.size() && after[k].sequence != firstWithheld) k++;
  ASSERT_LE(k, 1u);
  ASSERT_GE(after.size(), k + 5);
  std::vector<std::vector<uint8_t>> recorded = StopRecording();
  for (int i = 0; i < 5; i++) {
    const RxPacket& p = after[k + static_cast<size_t>(i)];
    ASSERT_EQ(p.sequence, static_cast<uint16_t>(firstWithheld + i));
    bool matched = false;
    for (const auto& r : recorded)
      if (SeqOf(r) == p.sequence) matched = r == p.bytes;
    EXPECT_TRUE(matched) << "sequence " << p.sequence;
  }

  // A request of 4 bytes does nothing.
  const uint8_t shortRequest[4] = {251, static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8), 1};
  ASSERT_TRUE(rx.SendTo(shortRequest, sizeof shortRequest, relayAddr));
  (void)relayAddr;
  // Three bytes or fewer never leave the transport; 20 bytes of another kind reach the monitor.
  const uint8_t tiny[3] = {9, 9, 9};
  ASSERT_TRUE(rx.SendTo(tiny, sizeof tiny, relayAddr));
  std::vector<uint8_t> other(20);
  for (size_t i = 0; i < other.size(); i++) other[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(rx.SendTo(other.data(), other.size(), relayAddr));
  Datagram d;
  ASSERT_TRUE(monitor_.Receive(&d, 20000));
  EXPECT_EQ(d.bytes, other);
  EXPECT_FALSE(monitor_.Receive(&d, 100));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int copiesOfBase = 0;
  for (const RxPacket& p : rx.Arrivals()) copiesOfBase += p.sequence == base;
  EXPECT_EQ(copiesOfBase, 1);
  rx.StopThread();
}

TEST_F(NetOverIpTest, CloseReturnsSoonWhenTheTcpDecoderStopsReading) {
  WriteSettingInt("TCP", 1);
  TcpListener decoder;
  gTargetBitrate.store(20000);
  ASSERT_EQ(OpenIp(decoder.port()), 1);
  ASSERT_GE(decoder.Accept(2048), 0);
  for (int i = 0; i < 400; i++) SendData(i);
  // Let the sender run into the full connection.
  int last = -1;
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int now = Net_Layer_WaitingPackets();
    if (now == last) break;
    last = now;
  }
  ASSERT_GT(Net_Layer_WaitingPackets(), 0) << "the decoder took everything";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  // The close gives a sender without progress 100 ms to send what waits, far below the 5 s after
  // which a TCP send counts as lost.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(OpenIpLinkForTest(), nullptr);  // closed: no opening of the IP transport is left
}

}  // namespace
