// MPUDP flows on loopback: the supervisor creates one flow per injected local address (each test its
// own 127.0.N.x block, so port 7771 is never shared), the flows probe and send through their own
// sockets, and the test decoder answers from the wire forms.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_machine.h"
#include "transport/pipeline_state.h"

using namespace qmtest;

namespace {

uint32_t Addr(const std::string& dotted) { return inet_addr(dotted.c_str()); }

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// A stuffing packet (type 253) of `payload` bytes, as the sender submits it.
std::vector<uint8_t> Stuffing(uint16_t seq, int payload) { return MakePacket(seq, payload, 253); }

class MpudpFlowsTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    SetProgramLog(true);
    ASSERT_TRUE(decoder_.Start());
    m_ = new MPUDP_MACHINE1();
    m_->flow_loop = threadFlowLoop;  // the machine's own supervisor runs the flows
    m_->coding_rate = std::make_shared<transport::CodingRate>(1500);  // as a net session hands it over
    m_->Init(inet_addr("127.0.0.1"), decoder_.Port());
    m_->SetAckTimeout(100);
    m_->SetSendTimeout(1000);
    m_->SetCapacity(1384);
    m_->SetWindowLimits(200, 75, 5);
  }
  void TearDown() override {
    const auto start = std::chrono::steady_clock::now();
    delete m_;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    platform::SetLocalIPv4AddressesForTest(nullptr);
    platform::SetLocalIPv4AddressReadFailsForTest(false);
    decoder_.Stop();
    SetProgramLog(false);
    ResetTransportGlobals();
  }
  void SetAddresses(const std::vector<std::string>& list) {
    platform::SetLocalIPv4AddressesForTest(&list);
    platform::SetEvent(m_->ev_flows);  // a pass at once
  }
  // Reads a flow's field under the machine's mutex; def when the slot is empty.
  template <typename T>
  T Flow(int slot, const std::function<T(MPUDP_flow*)>& read, T def = T()) {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    MPUDP_flow* f = m_->flows[slot];
    return f ? read(f) : def;
  }
  int32_t State(int slot) { return Flow<int32_t>(slot, [](MPUDP_flow* f) { return f->state.load(); }, -1); }
  uint32_t LocalAddr(int slot) { return Flow<uint32_t>(slot, [](MPUDP_flow* f) { return f->local_addr; }, 0); }
  int32_t Id(int slot) { return Flow<int32_t>(slot, [](MPUDP_flow* f) { return f->id; }, -1); }
  int32_t Port(int slot) { return Flow<int32_t>(slot, [](MPUDP_flow* f) { return f->local_port; }, -1); }
  std::vector<MpudpDatagramRecord> Probes(uint32_t from) {
    std::vector<MpudpDatagramRecord> out;
    for (const auto& r : decoder_.Records())
      if (r.probe && r.from.sin_addr.s_addr == from) out.push_back(r);
    return out;
  }
  int SendStuffing(int payload = 100) {
    const std::vector<uint8_t> p = Stuffing(7, payload);
    return m_->Send(p.data(), static_cast<int>(p.size()));
  }

  // The program log (its file lines end in CR LF).
  struct LogFile {
    const TempSettingsDir& dir;
    std::string Text() const {
      std::string t = dir.ReadFile("qmencoder_log.txt");
      std::string out;
      for (char c : t)
        if (c != '\r') out += c;
      return out;
    }
    bool WaitFor(const std::string& needle, int timeoutMs = 3000) const {
      return WaitUntil([&] { return Text().find(needle) != std::string::npos; }, timeoutMs);
    }
  };
  LogFile log_{settingsDir_};
  MpudpTestDecoder decoder_;
  MPUDP_MACHINE1* m_ = nullptr;
};

TEST_F(MpudpFlowsTest, TwoAddressesGiveTwoProbingFlowsThatProbeOnlyOnceAStuffingPacketIsIn) {
  SetAddresses({"127.0.10.2", "127.0.10.3"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpEcho && State(1) == kMpudpEcho; }, 3000));
  EXPECT_EQ(LocalAddr(0), Addr("127.0.10.2"));
  EXPECT_EQ(LocalAddr(1), Addr("127.0.10.3"));
  EXPECT_EQ(Id(0), 0);
  EXPECT_EQ(Id(1), 1);
  EXPECT_EQ(Port(0), kMpudpFlowPort);
  EXPECT_TRUE(log_.WaitFor("----inited 127.0.10.3:\n"));

  // Nothing leaves before the stream description exists.
  EXPECT_FALSE(decoder_.WaitFor([](const auto& r) { return !r.empty(); }, 300));

  const std::vector<uint8_t> info = Stuffing(7, 100);
  ASSERT_EQ(SendStuffing(100), 108);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpReady && State(1) == kMpudpReady; }, 3000));
  for (int slot = 0; slot < 2; slot++) {
    const std::vector<MpudpDatagramRecord> probes = Probes(LocalAddr(slot));
    ASSERT_FALSE(probes.empty()) << slot;
    EXPECT_EQ(probes[0].length, 1384u);  // capacity, above 13 + k
    EXPECT_EQ(ntohs(probes[0].from.sin_port), kMpudpFlowPort);
  }
  // The probe's bytes: header, flow id, the stuffing packet behind it.
  const std::vector<std::vector<uint8_t>> out = decoder_.Output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(std::vector<uint8_t>(out[0].begin(), out[0].begin() + static_cast<long>(info.size())), info);

  // The stuffing packet itself went out as data over one of them, and was acknowledged.
  ASSERT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
  size_t data = 0;
  for (const auto& r : decoder_.Records()) data += !r.probe && r.seq == 7 && r.length == 13 + info.size();
  EXPECT_EQ(data, 1u);
}

TEST_F(MpudpFlowsTest, AProbeCarriesTheFlowIdAndIsAtLeast13PlusTheStuffingPacket) {
  // A second decoder socket reads the raw bytes: the test decoder records only their summary.
  UdpEndpoint raw("127.0.0.1");
  m_->Init(inet_addr("127.0.0.1"), raw.port());
  m_->SetCapacity(40);
  SetAddresses({"127.0.11.2"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_EQ(SendStuffing(300), 308);
  Datagram d;
  ASSERT_TRUE(raw.Receive(&d, 3000));
  const std::vector<uint8_t> info = Stuffing(7, 300);
  ASSERT_EQ(d.bytes.size(), 13u + info.size());
  EXPECT_EQ(d.bytes[2], 1);
  EXPECT_EQ(d.bytes[3], 0xF6);
  EXPECT_EQ(d.bytes[4], Id(0));
  for (int i = 5; i < 13; i++) EXPECT_EQ(d.bytes[i], 0) << i;
  EXPECT_TRUE(std::equal(info.begin(), info.end(), d.bytes.begin() + 13));
}

TEST_F(MpudpFlowsTest, LateAnswersKeepTheFlowProbingAndAnIdleFlowProbesAgainAfterTheSendTimeOut) {
  MpudpSourceConfig late;
  late.ackDelayMs = 160;  // ack_to is 100
  decoder_.Configure(Addr("127.0.12.2"), late);
  SetAddresses({"127.0.12.2"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_EQ(SendStuffing(), 108);
  ASSERT_TRUE(decoder_.WaitFor([](const auto& r) { return r.size() >= 3; }, 5000));
  EXPECT_EQ(State(0), kMpudpEcho);
  for (const auto& r : decoder_.Records()) EXPECT_TRUE(r.probe);

  // Answered in time: READY; the queued stuffing packet goes out as data, then the flow idles.
  decoder_.Configure(Addr("127.0.12.2"), MpudpSourceConfig{});
  ASSERT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
  int64_t dataAtUs = -1;
  for (const auto& r : decoder_.Records())
    if (!r.probe) dataAtUs = r.timeUs;
  ASSERT_GE(dataAtUs, 0);
  const size_t before = Probes(Addr("127.0.12.2")).size();
  // snd_to (1000 ms) without a packet: probing again, then READY again.
  ASSERT_TRUE(decoder_.WaitFor(
      [&](const auto& r) {
        size_t n = 0;
        for (const auto& x : r) n += x.probe;
        return n > before;
      },
      5000));
  const std::vector<MpudpDatagramRecord> probes = Probes(Addr("127.0.12.2"));
  const int64_t idleMs = (probes[before].timeUs - dataAtUs) / 1000;
  EXPECT_GE(idleMs, 1000 - 100);
  EXPECT_LE(idleMs, 1000 + 1500);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpReady; }, 3000));
}

TEST_F(MpudpFlowsTest, WithNetworkSendingOffNothingIsTransmittedYetPacketsCountAsSent) {
  EnableNetworkSend = 0;
  SetAddresses({"127.0.13.2"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_EQ(SendStuffing(), 108);
  // Probes count as sent; none is answered, so the test acknowledges the latest one itself (an older
  // one may have waited past the time-out meanwhile).
  MPUDP_flow* f = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    f = m_->flows[0];
    if (!f) return false;
    std::lock_guard<platform::CriticalSection> fl(f->mutex);
    return f->packets > 0 && f->EchoTabSz > 0;
  }, 3000));
  {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    std::lock_guard<platform::CriticalSection> fl(f->mutex);
    f->Acked(f->EchoTab[f->EchoTabSz - 1].id, true);
  }
  // The stuffing packet is handed over, "sent", and the flow is READY again.
  ASSERT_TRUE(WaitUntil([&] {
    return Flow<double>(0, [](MPUDP_flow* x) {
             std::lock_guard<platform::CriticalSection> fl(x->mutex);
             return x->bytes;
           }) >= 108 + 13;
  }, 3000));
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpReady; }, 3000));
  platform::SetEvent(m_->ev_flows);
  EXPECT_TRUE(log_.WaitFor("ip = 127.0.13.2\n"));
  platform::SetEvent(m_->ev_flows);
  platform::SleepMs(50);
  EXPECT_EQ(decoder_.Records().size(), 0u);
  EXPECT_EQ(log_.Text().find("Total CWN for ALL"), std::string::npos);
  EXPECT_EQ(log_.Text().find("flow #"), std::string::npos);
}

TEST_F(MpudpFlowsTest, TheFlowTableIsLoggedEachPass) {
  SetAddresses({"127.0.14.2", "127.0.14.3"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_EQ(SendStuffing(), 108);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpReady && State(1) == kMpudpReady; }, 3000));
  // Slot 1's line, and the total of the READY and BUSY windows followed by the closing frame line.
  auto logged = [&] {
    std::vector<std::string> lines;
    const std::string text = log_.Text();
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    bool line = false, total = false;
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string& l = lines[i];
      line = line || (l.find("flow #1 state=") != std::string::npos &&
                      l.find(" (F)       127.0.14.3 bytes=") != std::string::npos &&
                      l.find(" timeoutcnt=    0 ( 0.00) EchoTabSz=") != std::string::npos &&
                      l.find(" Kbps rtt=") != std::string::npos);
      total = total || (l.find("Total CWN for ALL =") != std::string::npos &&
                        l.find(" max=200 Encoder Latency=") != std::string::npos && i + 1 < lines.size() &&
                        lines[i + 1].size() > 19 && lines[i + 1].substr(lines[i + 1].size() - 19) == "-------------------");
    }
    return line && total;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        platform::SetEvent(m_->ev_flows);
        return logged();
      },
      5000))
      << log_.Text();
}

TEST_F(MpudpFlowsTest, FlowsFollowTheAddresses) {
  SetAddresses({"127.0.15.2", "127.0.15.3"});
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == kMpudpEcho && State(1) == kMpudpEcho; }, 3000));

  // An address leaves: its flow goes at the next pass.
  SetAddresses({"127.0.15.2"});
  ASSERT_TRUE(log_.WaitFor("----exited 127.0.15.3:\n"));
  EXPECT_EQ(State(1), -1);
  EXPECT_EQ(LocalAddr(0), Addr("127.0.15.2"));

  // A failed flow is removed and its address gets a new flow in the same pass.
  {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    m_->flows[0]->state = kMpudpDead;
  }
  platform::SetEvent(m_->ev_flows);
  ASSERT_TRUE(log_.WaitFor("----exited DEAD 127.0.15.2:\n"));
  ASSERT_TRUE(WaitUntil([&] { return Id(0) == 2 && State(0) == kMpudpEcho; }, 3000));

  // A failed read of the addresses changes nothing; an empty list removes every flow.
  platform::SetLocalIPv4AddressReadFailsForTest(true);
  const size_t exits = CountOf(log_.Text(), "----exited");
  platform::SetEvent(m_->ev_flows);
  platform::SleepMs(100);
  EXPECT_EQ(Id(0), 2);
  EXPECT_EQ(CountOf(log_.Text(), "----exited"), exits);
  platform::SetLocalIPv4AddressReadFailsForTest(false);
  SetAddresses({});
  ASSERT_TRUE(WaitUntil([&] { return State(0) == -1; }, 3000));
}

TEST_F(MpudpFlowsTest, AnAddressThatCannotBeBoundIsRetriedEverySecond) {
  // A documentation address is on no interface here: binding fails.
  const std::vector<std::string> list{"192.0.2.1"};
  platform::SetLocalIPv4AddressesForTest(&list);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_TRUE(log_.WaitFor("cannot bind\n"));
  ASSERT_TRUE(log_.WaitFor("----exited DEAD 192.0.2.1:\n", 3000)) << log_.Text();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(log_.Text(), "cannot bind\n") >= 2; }, 3000));
  // The second try comes with the next pass, about a second later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(MpudpFlowsTest, AntiJammingReplacesTheOldestFlowOnNewPorts) {
  m_->anti_jamming = 1;
  gMpudpAntiJamPort = kMpudpAntiJamFirstPort;
  SetAddresses({"127.0.16.2", "127.0.16.3"});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Port(0) == 8888 && Port(1) == 8889; }, 3000));

  ASSERT_TRUE(log_.WaitFor("KILLING FLOW ID----------- 0 -----------", 8000));
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_TRUE(log_.WaitFor("----exited 127.0.16.2:\n"));
  // The same pass gives the address a new flow: new id, next port, lowest free slot.
  ASSERT_TRUE(WaitUntil([&] { return Id(0) == 2; }, 3000));
  EXPECT_EQ(Port(0), 8890);
  EXPECT_EQ(LocalAddr(0), Addr("127.0.16.2"));
  EXPECT_EQ(Id(1), 1);
  EXPECT_EQ(CountOf(log_.Text(), "KILLING FLOW ID"), 1u);
}

TEST(MpudpAntiJamPort, CountsUpFrom8888AndStartsAgainAfter32000) {
  gMpudpAntiJamPort = 31999;
  MPUDP_MACHINE1* m = new MPUDP_MACHINE1();
  m->anti_jamming = 1;
  std::vector<int32_t> ports;
  for (int i = 0; i < 3; i++) {
    MPUDP_flow f;
    f.Init(inet_addr("127.0.17.2"), m);
    ASSERT_GE(f.OpenSocket(), 0);
    ports.push_back(f.local_port);
  }
  EXPECT_EQ(ports, (std::vector<int32_t>{31999, 32000, 8888}));
  delete m;
  gMpudpAntiJamPort = kMpudpAntiJamFirstPort;
}

}  // namespace
