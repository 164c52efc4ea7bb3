// MPUDP end to end: the net layer opened with "UseMPUDP" streams over one flow per local address
// (127.0.N.2 and 127.0.N.3) to the test decoder, which loses a fifth of the first path's datagrams and
// of its acknowledgements and blackholes the second path part way through.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport.h"
#include "transport/transport_openers.h"

namespace e2e_mpudp_multipath_test {

using namespace qmtest;

namespace {

#if defined(QM_TEST_SHORT_RUNS)
constexpr int kPackets = 6000;
constexpr int64_t kBlackholeMs = 2000;
constexpr int64_t kResendSlackMs = 100;
// The sanitizers slow every thread's turn by an amount no deadline can bound: only the normal build
// holds the encoder to its resend and path deadlines.
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
constexpr int kPackets = 20000;
constexpr int64_t kBlackholeMs = 5000;
constexpr int64_t kResendSlackMs = 50;
#endif
constexpr int kAckTo = 150;
constexpr int kCodingKbps = 4000;  // the coder's rate, which the flows size their windows by (the pace is 1000)
constexpr int kPayload = 100;
constexpr uint32_t kMarker = 0x4D505544;  // tells the test's packets from stuffing

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

class MpudpMultiPathTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    gTargetBitrate = 1000;
    // A latency no resend here comes near: these tests hold the delivery of every packet, which a
    // fifth lost both ways on a 150 ms time-out needs several resends for now and then.
    codecBufferSizeSeconds = 20.0f;
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingInt("ManualTVKR", 1);
    WriteSettingInt("MPUDP_ACK_TO", kAckTo);
    WriteSettingInt("MPUDP_SND_TO", 2 * kAckTo);
    WriteSettingInt("MPUDP_CWND", 200);
    WriteSettingInt("MPUDP_CWND_MIN", 75);
    WriteSettingInt("MPUDP_CWND_MAX", 75);
    platform::SetLocalIPv4AddressesForTest(&addresses_);
  }
  void TearDown() override { ResetTransportState(); }
  int Open(uint16_t port) {
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
    cfg.decoderPort = port;
    cfg.codingKbps = kCodingKbps;
    return Net_Layer_Init(kNetModeIP, cfg);
  }
  // Submits the test's packets, each carrying the marker and its index, keeping the ring short.
  void Produce(int count) {
    std::vector<uint8_t> payload(kPayload, 0x5A);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < count; i++) {
      ASSERT_TRUE(WaitUntil([&] {
        return Net_Layer_WaitingBytes() < 200 * (kPayload + 8) || std::chrono::steady_clock::now() > end;
      }, 60000));
      ASSERT_LT(std::chrono::steady_clock::now(), end) << i << " " << Describe();
      std::memcpy(payload.data(), &kMarker, 4);
      std::memcpy(payload.data() + 4, &i, 4);
      ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
    }
  }

  // The machine's and the decoder's state, for failure messages.
  std::string Describe() {
    std::string out = "datagrams=" + std::to_string(decoder_.Records().size());
    const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
    if (!m) return out + " no machine";
    std::lock_guard<platform::CriticalSection> lk(m->mutex);
    out += " queued=" + std::to_string(m->send_queue_len) + " resend=" + std::to_string(m->resend_queue_len) +
           " in_flight=" + std::to_string(m->in_flight_len) + " info=" + std::to_string(m->info_copy_len) +
           " late=" + std::to_string(m->late_drops.load());
    for (MPUDP_flow* f : m->flows) {
      if (!f) continue;
      std::lock_guard<platform::CriticalSection> fl(f->mutex);  // the echo table and rtt are the flow's
      out += " [flow " + std::to_string(f->id) + " state " + std::to_string(f->state.load()) + " cwnd " +
             std::to_string(f->cwnd.load()) + " echo " + std::to_string(f->EchoTabSz) + " rtt " +
             std::to_string(f->rtt) + "]";
    }
    return out;
  }

  const std::vector<std::string> addresses_{"127.0.20.2", "127.0.20.3"};
  MpudpTestDecoder decoder_;
};

TEST_F(MpudpMultiPathTest, EveryPacketArrivesOnceDespiteALossyPathAndADeadOne) {
  ASSERT_TRUE(decoder_.Start());
  const uint32_t lossy = inet_addr("127.0.20.2");
  const uint32_t dying = inet_addr("127.0.20.3");
  MpudpSourceConfig lossyConfig;
  lossyConfig.seed = 20;
  lossyConfig.lossRate = 0.2;
  lossyConfig.ackLossRate = 0.2;
  decoder_.Configure(lossy, lossyConfig);
  MpudpSourceConfig dyingConfig;
  dyingConfig.blackholeFromMs = kBlackholeMs;
  decoder_.Configure(dying, dyingConfig);

  ASSERT_EQ(Open(decoder_.Port()), 1);
  const auto start = std::chrono::steady_clock::now();
  Produce(kPackets);
  // Every packet reaches the output ...
  auto delivered = [&] {
    size_t n = 0;
    for (const auto& p : decoder_.Output()) n += p.size() >= 16 && p[3] == 50 && Get32(p.data() + 8) == kMarker;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return delivered() == static_cast<size_t>(kPackets); }, 60000))
      << delivered() << " " << Describe();
  // ... and the encoder learns it (acknowledgements lost on the way back are made good by resends).
  ASSERT_TRUE(WaitUntil([] { return !OpenTransportHasPacketsInFlight(); }, 20000)) << Describe();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Exactly once each.
  std::vector<int> seen(kPackets, 0);
  for (const auto& p : decoder_.Output()) {
    if (p.size() < 16 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
    const uint32_t index = Get32(p.data() + 12);
    ASSERT_LT(index, static_cast<uint32_t>(kPackets));
    seen[index]++;
  }
  for (int i = 0; i < kPackets; i++) ASSERT_EQ(seen[i], 1) << i;

  // Per datagram: what came next with the same id.
  const std::vector<MpudpDatagramRecord> records = decoder_.Records();
  std::map<uint16_t, std::vector<size_t>> byId;
  for (size_t i = 0; i < records.size(); i++)
    if (!records[i].probe) byId[records[i].id].push_back(i);
  int64_t worstResendMs = 0;
  std::vector<int64_t> resendGapsMs;
  size_t unanswered = 0, resentAfterAck = 0, lateResends = 0, sameForm = 0;
  for (const auto& [id, list] : byId) {
    // A sending that was on its way when a late acknowledgement released the packet is the last.
    const bool acknowledged = std::any_of(list.begin(), list.end(), [&](size_t i) { return records[i].ackSent; });
    for (size_t k = 0; k < list.size(); k++) {
      const MpudpDatagramRecord& r = records[list[k]];
      const MpudpDatagramRecord* next = k + 1 < list.size() ? &records[list[k + 1]] : nullptr;
      if (r.ackSent) {
        // Acknowledged well within the time-out: never sent again.
        if (r.ackTimeUs - r.timeUs < (kAckTo - 50) * 1000 && next) resentAfterAck++;
        continue;
      }
      unanswered++;
      if (!next) {
        ASSERT_TRUE(acknowledged) << "id " << id << " never went out again";
        continue;
      }
      const int64_t gapMs = (next->timeUs - r.timeUs) / 1000;
      resendGapsMs.push_back(gapMs);
      worstResendMs = std::max(worstResendMs, gapMs);
      if (gapMs > kAckTo + kResendSlackMs) lateResends++;
      if (next->form == r.form) sameForm++;
    }
  }
  EXPECT_GT(unanswered, static_cast<size_t>(kPackets / 10));
  // An acknowledgement that a busy machine's receiver thread reads late lets the time-out fire first
  // now and then; a machine that failed to credit acknowledgements would send thousands again.
  EXPECT_LE(resentAfterAck, static_cast<size_t>(kPackets / 1000));
  EXPECT_EQ(sameForm, 0u);
  // A resend is due ack_to after the sending it replaces, not when the stale entry of a lost packet
  // would expire (3 x ack_to). How late single resends come is the machine's load (a benchmark
  // figure, printed below); what holds anywhere is that the resends as a whole follow the time-out:
  // the median gap stays below twice it.
  ASSERT_FALSE(resendGapsMs.empty());
  std::nth_element(resendGapsMs.begin(), resendGapsMs.begin() + resendGapsMs.size() / 2, resendGapsMs.end());
  const int64_t medianResendMs = resendGapsMs[resendGapsMs.size() / 2];
  if (kTimed) {
    EXPECT_LT(medianResendMs, 2 * kAckTo) << lateResends << " late, worst " << worstResendMs << " ms";
  }

  // The dead path: after its first time-outs it carries no new data packet (when it carried none
  // after the cut at all, it had gone back to probing already).
  int64_t firstLostUs = -1;
  for (const auto& r : records)
    if (r.from.sin_addr.s_addr == dying && r.lost && !r.probe) {
      firstLostUs = r.timeUs;
      break;
    }
  std::map<uint16_t, bool> sentBefore;
  size_t newAfter = 0;
  for (const auto& r : records) {
    if (r.probe) continue;
    const bool known = sentBefore[r.id];
    sentBefore[r.id] = true;
    // Its first time-out is due ack_to after the first loss; three times that leaves the timer
    // thread room for a loaded machine's turns, and a path that kept taking packets would show here.
    if (firstLostUs >= 0 && r.from.sin_addr.s_addr == dying && !known && r.timeUs > firstLostUs + 3 * kAckTo * 1000)
      newAfter++;
  }
  if (kTimed) {
    EXPECT_EQ(newAfter, 0u);
  }
  std::printf("MPUDP two paths: %d packets in %lld ms, %zu datagrams, %zu unanswered, %zu resends later than "
              "ack_to + 50 ms, median resend %lld ms, worst %lld ms\n",
              kPackets, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
              records.size(), unanswered, lateResends, static_cast<long long>(medianResendMs),
              static_cast<long long>(worstResendMs));

  // Closing returns at once.
  const auto closeStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart, std::chrono::milliseconds(1000));
}

TEST_F(MpudpMultiPathTest, ThroughARelayThatLosesOnOnePathAndCutsTheOther) {
#if defined(QM_TEST_SHORT_RUNS)
  constexpr int kCount = 1500;
#else
  constexpr int kCount = 4000;
#endif
  constexpr int64_t kCutMs = 1500;
  ASSERT_TRUE(decoder_.Start());
  // The relay's arrivals on the path it cuts: (time, id, first sending of that id).
  std::mutex lock;
  std::vector<std::pair<int64_t, bool>> cutPath;
  std::map<uint16_t, bool> ids;
  std::atomic<int64_t> t0{0};  // steady ns, taken once the relay runs (so its cut is at most kCutMs later)
  auto note = [&](const uint8_t* d, size_t n, bool record) {
    if (n < 13) return;
    const bool probe = d[3] == 0xF6 && std::all_of(d + 5, d + 13, [](uint8_t b) { return b == 0; });
    if (probe) return;
    std::lock_guard<std::mutex> lk(lock);
    const uint16_t id = static_cast<uint16_t>(d[0] | (d[1] << 8));
    const bool first = !ids[id];
    ids[id] = true;
    if (record)
      cutPath.emplace_back((std::chrono::steady_clock::now().time_since_epoch().count() - t0) / 1000000, first);
  };
  PerSourceRelay relay;
  ImpairmentConfig lossyPath;
  lossyPath.seed = 21;
  lossyPath.dropRate = 0.2;
  lossyPath.returnDropRate = 0.2;
  lossyPath.dropFilter = [&](const uint8_t* d, size_t n, uint64_t) {
    note(d, n, false);
    return false;
  };
  relay.SetSource("127.0.20.2", lossyPath);
  ImpairmentConfig cutPathConfig;
  cutPathConfig.blackholeFromMs = kCutMs;
  cutPathConfig.dropFilter = [&](const uint8_t* d, size_t n, uint64_t) {
    note(d, n, true);
    return false;
  };
  relay.SetSource("127.0.20.3", cutPathConfig);
  ASSERT_TRUE(relay.Start(decoder_.Port()));
  t0 = std::chrono::steady_clock::now().time_since_epoch().count();

  NET_LAYER_CONFIG cfg;
  std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
  cfg.decoderPort = relay.Port();
  cfg.codingKbps = kCodingKbps;
  ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);
  Produce(kCount);
  auto delivered = [&] {
    std::vector<int> seen(kCount, 0);
    size_t n = 0;
    for (const auto& p : decoder_.Output()) {
      if (p.size() < 16 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
      const uint32_t index = Get32(p.data() + 12);
      if (index < static_cast<uint32_t>(kCount) && seen[index]++ == 0) n++;
    }
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return delivered() == static_cast<size_t>(kCount); }, 60000)) << Describe();
  ASSERT_TRUE(WaitUntil([] { return !OpenTransportHasPacketsInFlight(); }, 20000)) << Describe();
  EXPECT_EQ(decoder_.OutputCount(), decoder_.Output().size());
  EXPECT_GT(relay.Counts("127.0.20.2").dropped, 0u);
  EXPECT_GT(relay.Counts("127.0.20.3").dropped, 0u);

  // The cut path: after its first time-outs no new data packet arrives on it.
  std::lock_guard<std::mutex> lk(lock);
  int64_t firstCut = -1;
  size_t newAfter = 0;
  for (const auto& [t, first] : cutPath) {
    if (t < kCutMs) continue;
    if (firstCut < 0) firstCut = t;
    if (first && t > firstCut + 3 * kAckTo) newAfter++;
  }
  if (kTimed) {
    EXPECT_EQ(newAfter, 0u);
  }
  const auto closeStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart, std::chrono::milliseconds(1000));
}

TEST_F(MpudpMultiPathTest, CloseReturnsWhileADecoderThatStoppedAnsweringHoldsTheSender) {
  ASSERT_TRUE(decoder_.Start());
  ASSERT_EQ(Open(decoder_.Port()), 1);
  Produce(300);
  ASSERT_TRUE(WaitUntil([&] { return decoder_.OutputCount() >= 100; }, 10000));
  MpudpSourceConfig silent;
  silent.withholdAcks = true;
  for (const std::string& a : addresses_) decoder_.Configure(inet_addr(a.c_str()), silent);
  // Packets keep coming; the machine fills up and the sender waits in the hook.
  std::vector<uint8_t> payload(kPayload, 1);
  for (int i = 0; i < 600; i++) Net_Layer_Send(payload.data(), kPayload, 50, 0);
  ASSERT_TRUE(WaitUntil([] { return OpenTransportHasPacketsInFlight(); }, 5000));
  platform::SleepMs(3 * kAckTo);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(OpenMpudpMachine(), nullptr);
}

}  // namespace

}  // namespace e2e_mpudp_multipath_test
