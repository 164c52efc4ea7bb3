// The MPUDP machine on loopback: flows with their own UDP sockets on 127.0.0.x and running receivers,
// the test playing each flow's sender (it sends the handed-over packet to a decoder socket and sets
// the flow READY again) and the test decoder answering with real acknowledgement and reset
// datagrams. Acknowledgement time-out 100 ms.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/process_census.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_machine.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport.h"
#include "transport/transport_openers.h"

using namespace qmtest;

namespace {

constexpr int kAckTo = 100;

uint16_t IdOf(const Datagram& d) { return static_cast<uint16_t>(d.bytes[0] | (d.bytes[1] << 8)); }
// The stream packet's sequence number, behind the 13- or 5-byte header.
uint16_t SeqOf(const Datagram& d) {
  const size_t h = d.bytes[3] == 0xF6 ? 13 : 5;
  return static_cast<uint16_t>(d.bytes[h] | (d.bytes[h + 1] << 8));
}
std::string FromIp(const Datagram& d) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &d.from.sin_addr, text, sizeof text);
  return text;
}

// An acknowledgement or reset datagram: id in bytes 0-1, `length` bytes in all, byte 8 the count when
// given, then the further ids.
std::vector<uint8_t> Answer(uint16_t id, size_t length, int count = -1, std::vector<uint16_t> more = {}) {
  std::vector<uint8_t> a(length, 0);
  if (length > 0) a[0] = static_cast<uint8_t>(id);
  if (length > 1) a[1] = static_cast<uint8_t>(id >> 8);
  if (count >= 0 && length > 8) a[8] = static_cast<uint8_t>(count);
  for (size_t k = 0; k < more.size() && 10 + 2 * k < length; k++) {
    a[9 + 2 * k] = static_cast<uint8_t>(more[k]);
    a[10 + 2 * k] = static_cast<uint8_t>(more[k] >> 8);
  }
  return a;
}

class MpudpLoopbackTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    ASSERT_TRUE(decoder_.ok());
    census_.emplace();
    m_ = new MPUDP_MACHINE1();  // no flow supervisor: the test plays the flows
    m_->coding_rate = std::make_shared<transport::CodingRate>(1500);  // as a net session hands it over
    m_->Init(inet_addr("127.0.0.1"), decoder_.port());
    m_->SetAckTimeout(kAckTo);
    m_->SetSendTimeout(1000);
    m_->SetCapacity(1384);
    m_->SetWindowLimits(200, 75, 5);
    ASSERT_EQ(m_->Start(), 1);
    player_ = std::thread([this] { Play(); });
  }
  void TearDown() override {
    playerStop_ = true;
    player_.join();
    // Stopping joins every thread, the flows' receivers included, and deletes the flows.
    const auto start = std::chrono::steady_clock::now();
    delete m_;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    if (census_) {
      EXPECT_TRUE(WaitUntil([&] { return census_->NewThreads() == 0; }, 3000)) << census_->Describe();
    }
  }

  // A READY flow in a slot: its own socket on ip, its receiver running.
  MPUDP_flow* AddFlow(int slot, const char* ip, int32_t rtt) {
    auto* f = new MPUDP_flow();
    f->Init(inet_addr(ip), m_);
    f->SetDestination(m_->dest_addr, m_->dest_port);
    f->ack_to = m_->ack_to;
    f->snd_to = m_->snd_to;
    f->capacity = m_->capacity;
    f->id = slot;
    f->rtt = rtt;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(ip, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    f->sock = fd;
    f->state = kMpudpReady;
    EXPECT_EQ(f->StartReceiver(), 1);
    EXPECT_EQ(m_->AttachFlow(slot, f), 1);
    flows_[slot] = f;
    return f;
  }

  // The flows' senders: each handed-over packet goes to the decoder and the flow is READY again.
  void Play() {
    const sockaddr_in to = LoopbackAddress("127.0.0.1", decoder_.port());
    uint8_t packet[kMpudpPacketSize];
    while (!playerStop_) {
      bool any = false;
      for (int i = 0; i < 2; i++) {
        MPUDP_flow* f = flows_[i];
        if (!f || hold_[i]) continue;
        int len = 0;
        {
          std::lock_guard<platform::CriticalSection> lk(f->mutex);
          if (f->pending) {
            len = f->packet_len;
            std::memcpy(packet, f->packet, static_cast<size_t>(len));
            f->pending = 0;
          }
        }
        if (!len) continue;
        sendto(f->sock, packet, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::lock_guard<platform::CriticalSection> lk(f->mutex);
        f->bytes += len;
        f->packets++;
        if (f->state == kMpudpBusy) f->state = kMpudpReady;
        any = true;
      }
      if (!any) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  // Queues one stream packet whose sequence number is seq; returns Send's result.
  int SendSeq(uint16_t seq, int payload = 200) {
    const std::vector<uint8_t> p = MakePacket(seq, payload);
    return m_->Send(p.data(), static_cast<int>(p.size()));
  }
  // The next datagram carrying stream packet seq (others are skipped).
  bool ReceiveSeq(uint16_t seq, Datagram* d, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (decoder_.Receive(d, 50) && d->bytes.size() > 13 && SeqOf(*d) == seq) return true;
    }
    return false;
  }
  // Sends an answer from the decoder (or from another local address) to the flow's socket.
  void Reply(const MPUDP_flow* f, const std::vector<uint8_t>& bytes, const char* fromIp = nullptr) {
    sockaddr_in to{};
    socklen_t len = sizeof to;
    getsockname(f->sock, reinterpret_cast<sockaddr*>(&to), &len);
    int fd = decoder_.fd();
    if (fromIp) {
      fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a = LoopbackAddress(fromIp, 0);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (fromIp) close(fd);
  }
  bool InFlight(uint16_t id) {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    for (int i = 0; i < m_->in_flight_len; i++)
      if (MpudpPacketId(m_->in_flight[i].buf) == id) return true;
    return false;
  }
  template <typename T>
  T Locked(MPUDP_flow* f, const std::function<T()>& read) {
    std::lock_guard<platform::CriticalSection> ml(m_->mutex);
    std::lock_guard<platform::CriticalSection> fl(f->mutex);
    return read();
  }
  void SetState(MPUDP_flow* f, int32_t state) {
    std::lock_guard<platform::CriticalSection> lk(f->mutex);
    f->state = state;
  }

  UdpEndpoint decoder_{"127.0.0.1"};
  std::optional<ProcessCensus> census_;  // the threads before the machine started
  MPUDP_MACHINE1* m_ = nullptr;
  std::atomic<MPUDP_flow*> flows_[2] = {};
  std::atomic<bool> hold_[2] = {};
  std::atomic<bool> playerStop_{false};
  std::thread player_;
};

TEST_F(MpudpLoopbackTest, TheReadyFlowWithTheLowestRttWithRoomGetsThePacket) {
  MPUDP_flow* a = AddFlow(0, "127.0.0.2", 50);
  MPUDP_flow* b = AddFlow(1, "127.0.0.3", 10);
  Datagram d;
  ASSERT_EQ(SendSeq(1), 208);
  ASSERT_TRUE(ReceiveSeq(1, &d));
  EXPECT_EQ(FromIp(d), "127.0.0.3");
  EXPECT_EQ(d.bytes[2], 1);
  EXPECT_EQ(d.bytes[3], 0xF6);
  EXPECT_EQ(d.bytes[4], 0);
  EXPECT_EQ(d.bytes.size(), 221u);
  Reply(b, Answer(IdOf(d), 2));
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(IdOf(d)); }, 3000));

  // Equal rtt: the lower slot.
  Locked<int>(a, [&] { return a->rtt = 20; });
  Locked<int>(b, [&] { return b->rtt = 20; });
  ASSERT_EQ(SendSeq(2), 208);
  ASSERT_TRUE(ReceiveSeq(2, &d));
  EXPECT_EQ(FromIp(d), "127.0.0.2");
  const uint16_t second = IdOf(d);

  // A flow whose EchoTab is as long as its window gets nothing, however low its rtt.
  Locked<int>(a, [&] {
    a->cwnd = a->EchoTabSz;
    return a->rtt = 1;
  });
  Locked<int>(b, [&] { return b->rtt = 30; });
  ASSERT_EQ(SendSeq(3), 208);
  ASSERT_TRUE(ReceiveSeq(3, &d));
  EXPECT_EQ(FromIp(d), "127.0.0.3");
  Reply(b, Answer(IdOf(d), 2));
  Reply(a, Answer(second, 2));
  EXPECT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
}

TEST_F(MpudpLoopbackTest, ALostPacketGoesOutAgainInItsOtherFormAfterTheTimeOut) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  const std::vector<uint8_t> stream = MakePacket(7, 300);
  const uint32_t start = GetTimeMs();
  ASSERT_EQ(m_->Send(stream.data(), static_cast<int>(stream.size())), 308);
  Datagram first, second, third;
  ASSERT_TRUE(ReceiveSeq(7, &first));
  ASSERT_EQ(first.bytes.size(), 321u);
  ASSERT_TRUE(ReceiveSeq(7, &second));
  EXPECT_GE(GetTimeMs() - start, static_cast<uint32_t>(kAckTo));
  EXPECT_EQ(second.bytes[3], 0xF7);
  EXPECT_EQ(second.bytes.size(), 313u);
  EXPECT_EQ(IdOf(second), IdOf(first));
  EXPECT_EQ(std::vector<uint8_t>(second.bytes.begin() + 5, second.bytes.end()), stream);
  ASSERT_TRUE(ReceiveSeq(7, &third));
  EXPECT_GE(GetTimeMs() - start, static_cast<uint32_t>(2 * kAckTo));
  EXPECT_EQ(third.bytes[3], 0xF6);
  EXPECT_EQ(third.bytes.size(), 321u);
  EXPECT_EQ(std::vector<uint8_t>(third.bytes.begin() + 5, third.bytes.begin() + 13),
            std::vector<uint8_t>(stream.begin(), stream.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(third.bytes.begin() + 13, third.bytes.end()), stream);
  EXPECT_GE(Locked<int>(f, [&] { return f->timeoutcnt; }), 2);
  Reply(f, Answer(IdOf(first), 2));
  EXPECT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
}

TEST_F(MpudpLoopbackTest, AResendGoesAheadOfNewPackets) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  Locked<int>(f, [&] { return f->cwnd = f->cwnd_min = f->cwnd_max = 1; });  // one packet at a time
  Datagram d;
  ASSERT_EQ(SendSeq(1), 208);
  ASSERT_TRUE(ReceiveSeq(1, &d));
  const uint16_t lost = IdOf(d);
  ASSERT_EQ(SendSeq(2), 208);  // waits in send_queue: the window is full
  // The lost packet times out, waits for room (its EchoTab entry expires after 3 x ack_to) and goes
  // out again before the new one.
  ASSERT_TRUE(decoder_.Receive(&d, 3000));
  EXPECT_EQ(SeqOf(d), 1);
  EXPECT_EQ(d.bytes[3], 0xF7);
  Reply(f, Answer(lost, 2));
  ASSERT_TRUE(ReceiveSeq(2, &d));
  Reply(f, Answer(IdOf(d), 2));
  EXPECT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
}

TEST_F(MpudpLoopbackTest, WithoutAReadyFlowAWaitingPacketIsOnlyRefreshed) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  Datagram d;
  ASSERT_EQ(SendSeq(1), 208);
  ASSERT_TRUE(ReceiveSeq(1, &d));
  const uint16_t id = IdOf(d);
  SetState(f, kMpudpEcho);
  ASSERT_TRUE(WaitUntil([&] { return Locked<int>(f, [&] { return m_->resend_queue_len; }) == 1; }, 3000));
  auto age = [&] { return Locked<int>(f, [&] { return m_->resend_queue[0].age; }); };
  // Refreshed every ack_to: a new age, the same form, no further charge.
  for (int refresh = 0; refresh < 2; refresh++) {
    const int32_t before = age();
    ASSERT_TRUE(WaitUntil([&] { return age() > before; }, 3000));
    EXPECT_EQ(Locked<int>(f, [&] { return m_->resend_queue[0].buf[3]; }), 0xF7);
    EXPECT_EQ(Locked<int>(f, [&] { return m_->resend_queue[0].len; }), 208 + 5);
    EXPECT_EQ(Locked<int>(f, [&] { return f->timeoutcnt; }), 1);
  }
  SetState(f, kMpudpReady);
  ASSERT_TRUE(ReceiveSeq(1, &d));
  EXPECT_EQ(d.bytes[3], 0xF7);
  Reply(f, Answer(id, 2));
  EXPECT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
}

TEST_F(MpudpLoopbackTest, APacketAcknowledgedWhileWaitingForAResendIsNeverSentAgain) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  Datagram d;
  ASSERT_EQ(SendSeq(1), 208);
  ASSERT_TRUE(ReceiveSeq(1, &d));
  SetState(f, kMpudpEcho);
  ASSERT_TRUE(WaitUntil([&] { return Locked<int>(f, [&] { return m_->resend_queue_len; }) == 1; }, 3000));
  Reply(f, Answer(IdOf(d), 2));
  ASSERT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
  EXPECT_EQ(Locked<int>(f, [&] { return m_->resend_queue_len; }), 0);
  SetState(f, kMpudpReady);
  EXPECT_FALSE(decoder_.Receive(&d, 3 * kAckTo));
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
}

TEST_F(MpudpLoopbackTest, AcknowledgementsAreReadOnlyAsFarAsTheDatagramHoldsThem) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  uint16_t id[4];
  for (uint16_t s = 0; s < 4; s++) {
    Datagram d;
    ASSERT_EQ(SendSeq(s), 208);
    ASSERT_TRUE(ReceiveSeq(s, &d));
    id[s] = IdOf(d);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // an rtt worth halving

  // 8 bytes: the first id only, and the latency hint.
  std::vector<uint8_t> eight = Answer(id[0], 8);
  eight[6] = static_cast<uint8_t>(id[1]);
  eight[7] = static_cast<uint8_t>(id[1] >> 8);
  Reply(f, eight);
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(id[0]); }, 3000));
  EXPECT_TRUE(InFlight(id[1]));
  const int32_t hint = Locked<int>(f, [&] { return m_->latency_hint.load(); });
  EXPECT_LT(hint, 0);
  EXPECT_EQ(hint, -(std::min(Locked<int>(f, [&] { return f->rtt; }), kAckTo) / 2));

  // 9 bytes, N = 0: the first id only.
  Reply(f, Answer(id[1], 9, 0));
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(id[1]); }, 3000));
  EXPECT_TRUE(InFlight(id[2]));

  // A forged acknowledgement from another address releases nothing; it leaves id[2] at bytes 11-12
  // of the receive buffer, which the next, shorter datagram must not read.
  Reply(f, Answer(54000, 13, 2, {id[3], id[2]}), "127.0.0.9");
  ASSERT_TRUE(WaitUntil([&] { return f->foreign_datagrams == 1; }, 3000));
  EXPECT_TRUE(InFlight(id[2]));
  EXPECT_TRUE(InFlight(id[3]));
  Reply(f, Answer(id[3], 11, 5, {54001}));
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(id[3]); }, 3000));
  EXPECT_TRUE(InFlight(id[2]));
  // So id[2] is still re-sent.
  Datagram d;
  ASSERT_TRUE(ReceiveSeq(2, &d));
  Reply(f, Answer(id[2], 2));
  EXPECT_TRUE(WaitUntil([&] { return m_->QueuedBytes() == 0; }, 3000));
}

TEST_F(MpudpLoopbackTest, ResetRequestsAndShortDatagrams) {
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  auto resetRequested = [&] { return Locked<int>(f, [&] { return f->reset_request; }) == 1; };
  auto clearReset = [&] { Locked<int>(f, [&] { return f->reset_request = 0; }); };

  // A READY flow, then a BUSY one.
  Reply(f, {0, 0, 1, 0, 0});
  ASSERT_TRUE(WaitUntil(resetRequested, 3000));
  clearReset();
  hold_[0] = true;
  ASSERT_EQ(SendSeq(1), 208);
  ASSERT_TRUE(WaitUntil([&] { return f->state == kMpudpBusy; }, 3000));
  Reply(f, {0, 0, 1});
  ASSERT_TRUE(WaitUntil(resetRequested, 3000));
  const uint16_t id = Locked<int>(f, [&] { return MpudpPacketId(f->packet); });

  // Probing, the same datagram acknowledges its id.
  clearReset();
  SetState(f, kMpudpEcho);
  Reply(f, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 1, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(id); }, 3000));
  EXPECT_FALSE(resetRequested());

  // Short datagrams change nothing, and byte 2 of an earlier datagram makes no reset of a 2-byte one.
  Locked<int>(f, [&] { return f->pending = 0; });
  SetState(f, kMpudpReady);
  hold_[0] = false;
  Datagram d;
  ASSERT_EQ(SendSeq(2), 208);
  ASSERT_TRUE(ReceiveSeq(2, &d));
  const uint16_t next = IdOf(d);
  Reply(f, {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8), 1, 0, 0}, "127.0.0.9");
  Reply(f, {});
  Reply(f, {static_cast<uint8_t>(next)});
  ASSERT_TRUE(WaitUntil([&] { return f->foreign_datagrams == 1 && f->short_datagrams == 2; }, 3000));
  EXPECT_TRUE(InFlight(next));
  EXPECT_FALSE(resetRequested());
  Reply(f, Answer(next, 2));
  ASSERT_TRUE(WaitUntil([&] { return !InFlight(next); }, 3000));
  EXPECT_FALSE(resetRequested());
}

TEST_F(MpudpLoopbackTest, SendWaitsForAnIdleMachineUntilAWakeUp) {
  m_->SetAckTimeout(60000);  // nothing times out here
  MPUDP_flow* f = AddFlow(0, "127.0.0.2", 10);
  Locked<int>(f, [&] { return f->cwnd = f->cwnd_min = f->cwnd_max = kMpudpTableSize; });
  for (uint16_t s = 0; s < kMpudpMaxInFlight; s++) ASSERT_EQ(SendSeq(s, 20), 28) << s;
  ASSERT_TRUE(WaitUntil([&] { return Locked<int>(f, [&] { return m_->in_flight_len; }) == kMpudpMaxInFlight; }, 3000));

  std::atomic<int> result{0};
  std::thread blocked([&] { result = SendSeq(1000, 20); });
  EXPECT_FALSE(WaitUntil([&] { return result != 0; }, 100));  // 499 in flight
  Datagram d;
  ASSERT_TRUE(ReceiveSeq(0, &d));
  Reply(f, Answer(IdOf(d), 2));
  ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 3000));
  EXPECT_EQ(result, 28);
  blocked.join();

  // A wake-up releases a waiting sender for good: later calls return at once.
  ASSERT_TRUE(WaitUntil([&] { return Locked<int>(f, [&] { return m_->in_flight_len; }) == kMpudpMaxInFlight; }, 3000));
  result = 0;
  std::thread woken([&] { result = SendSeq(1001, 20); });
  EXPECT_FALSE(WaitUntil([&] { return result != 0; }, 100));
  m_->WakeUp();
  ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 3000));
  EXPECT_EQ(result, -3);
  woken.join();
  EXPECT_EQ(SendSeq(1002, 20), -3);

  // Until the next start.
  playerStop_ = true;
  player_.join();
  flows_[0] = nullptr;
  m_->Stop();
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
  ASSERT_EQ(m_->Start(), 1);
  ASSERT_EQ(SendSeq(1, 20), 28);  // queued: no flow
  result = 0;
  std::thread again([&] { result = SendSeq(2, 20); });
  EXPECT_FALSE(WaitUntil([&] { return result != 0; }, 100));
  m_->WakeUp();
  ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 3000));
  EXPECT_EQ(result, -3);
  again.join();
  playerStop_ = false;
  player_ = std::thread([this] { Play(); });
}

// The close's flush moves the ring into the machine: a sender that waits in the hook for the queues
// to empty is released by the flush and queues its packet, and so do the next ones, while no flow can
// take any of them; after the flush a packet waits again.
TEST_F(MpudpLoopbackTest, AFlushQueuesPacketsWithoutWaitingForTheQueuesToEmpty) {
  ASSERT_EQ(SendSeq(0, 20), 28);  // queued: no flow takes it
  std::atomic<int> result{0};
  std::thread waiting([&] { result = SendSeq(1, 20); });
  EXPECT_FALSE(WaitUntil([&] { return result != 0; }, 100));
  m_->SetFlushing(true);
  ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 3000));
  EXPECT_EQ(result, 28);
  waiting.join();
  for (uint16_t s = 2; s < 50; s++) ASSERT_EQ(SendSeq(s, 20), 28) << s;
  {
    std::lock_guard<platform::CriticalSection> lk(m_->mutex);
    EXPECT_EQ(m_->send_queue_len, 50);
  }
  m_->SetFlushing(false);
  result = 0;
  std::thread again([&] { result = SendSeq(50, 20); });
  EXPECT_FALSE(WaitUntil([&] { return result != 0; }, 100));
  m_->WakeUp();
  ASSERT_TRUE(WaitUntil([&] { return result != 0; }, 3000));
  again.join();
}

// ---- through the net layer ------------------------------------------------------------------------

class MpudpNetLayerTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    WriteSettingInt("UseMPUDP", 1);
    static const std::vector<std::string> kNoAddress;
    platform::SetLocalIPv4AddressesForTest(&kNoAddress);  // no flow unless a test gives addresses
  }
  void TearDown() override { ResetTransportState(); }
  int Open(const char* decoder, uint16_t port) {
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", decoder);
    cfg.decoderPort = port;
    return Net_Layer_Init(kNetModeIP, cfg);
  }
};

TEST_F(MpudpNetLayerTest, CloseReleasesASenderBlockedInTheHook) {
  UdpEndpoint decoder("127.0.0.1");
  const ProcessCensus census;
  // A latency no slowed thread comes near: a packet past it would leave the queue and free the sender.
  codecBufferSizeSeconds = 20.0f;
  ASSERT_EQ(Open("127.0.0.1", decoder.port()), 1);
  ASSERT_NE(OpenMpudpMachine(), nullptr);
  EXPECT_EQ(Net_Layer_PacketCapacity(), 1356);
  EXPECT_EQ(Net_Layer_PacketOverhead(), 49);
  // No flow exists: the first packet (the stream description) stays queued and the sender waits in
  // the hook with the next one.
  const std::vector<uint8_t> payload(500, 1);
  for (int i = 0; i < 3; i++) ASSERT_EQ(Net_Layer_Send(payload.data(), 500, 50, 40u * i), 1);
  ASSERT_TRUE(WaitUntil([] {
    const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
    return m && m->QueuedBytes() > 0 && Net_Layer_WaitingPackets() <= 2;
  }, 3000));
  EXPECT_GT(OpenMpudpMachine()->info_copy_len, 0);
  EXPECT_TRUE(OpenTransportHasPacketsInFlight());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(OpenMpudpMachine(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return census.NewThreads() == 0; }, 3000)) << census.Describe();
}

// The machine an opening starts sizes its flows' windows by that opening's coding rate: the one the
// opening was given (or the configured one), then what the video thread sets; the next opening starts
// its own.
TEST_F(MpudpNetLayerTest, TheMachineFollowsTheCodingRateOfItsOpening) {
  UdpEndpoint decoder("127.0.0.1");
  gTargetBitrate = 2500;
  const struct {
    int32_t given, opensWith, setLater;
  } cases[] = {{0, 2500, 900}, {4000, 4000, 6100}};
  for (const auto& c : cases) {
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
    cfg.decoderPort = decoder.port();
    cfg.codingKbps = c.given;
    ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);
    const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->CodingKbps(), c.opensWith) << c.given;
    EXPECT_EQ(Net_Layer_CodingKbps(), c.opensWith) << c.given;
    Net_Layer_SetCodingKbps(c.setLater);
    EXPECT_EQ(m->CodingKbps(), c.setLater) << c.given;
    EXPECT_EQ(Net_Layer_Close(), 1);
    EXPECT_EQ(Net_Layer_CodingKbps(), 2500);  // closed: the configured rate, which the next opening takes
  }
}

TEST_F(MpudpNetLayerTest, AnUnresolvableDecoderFailsTheOpeningWithNoThreadLeft) {
  const ProcessCensus census;
  EXPECT_EQ(Open("nosuchhost.invalid", 5000), 0);
  EXPECT_EQ(OpenMpudpMachine(), nullptr);
  EXPECT_EQ(census.NewThreads(), 0) << census.Describe();
  Net_Layer_Close();
  EXPECT_EQ(census.NewThreads(), 0) << census.Describe();
}

}  // namespace
