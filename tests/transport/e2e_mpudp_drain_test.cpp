// MPUDP's close: what was handed to the machine reaches the decoder before the machine goes, through
// a path that loses a fifth of the datagrams both ways (seeded), whether the stream is closed while
// it sends (a restart, the program's end) or network sending was switched off just before (a stopped
// stream). The latency budget is far beyond any delay here,
// so no packet may be given up as late. And a stream closed while its sender fills the idle link with
// stuffing, or while a coding thread still hands packets over, leaves no sequence number behind that
// never reaches the decoder.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/net_layer_state.h"
#include "transport/net_packet.h"
#include "transport/pipeline_state.h"

namespace e2e_mpudp_drain_test {

using namespace qmtest;

namespace {

constexpr int kPayload = 1000;
constexpr uint32_t kMarker = 0x4452414E;
constexpr const char* kPath = "127.0.23.2";

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

class MpudpDrainTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    gTargetBitrate = 4000;  // the sender's pace: twice the stream's packets below
    // A latency that no slowed thread comes near: every packet counts, none may be given up as late.
    codecBufferSizeSeconds = 20.0f;
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingInt("ManualTVKR", 0);
  }
  void TearDown() override { ResetTransportState(); }

  void Open(const MpudpSourceConfig& path) {
    ASSERT_TRUE(decoder_.Start());
    decoder_.Configure(inet_addr(kPath), path);
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
    cfg.decoderPort = decoder_.Port();
    cfg.codingKbps = 2000;  // the coder's rate: half the sender's pace
    ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);
  }
  // After a close: a new decoder and the transport's state as a new test finds them, for the next
  // opening of the same test.
  void StartAfresh() {
    decoder_.Stop();
    ResetTransportState();
    produced_ = 0;
    SetUp();
  }
  // Hands `count` more packets over, each with the marker and its index, as fast as the net layer
  // takes them.
  void Produce(int count) {
    std::vector<uint8_t> payload(kPayload, 0x44);
    for (int i = produced_; i < produced_ + count; i++) {
      std::memcpy(payload.data(), &kMarker, 4);
      std::memcpy(payload.data() + 4, &i, 4);
      // The ring holds a fraction of a second of them: wait for room rather than overrun it.
      ASSERT_TRUE(WaitUntil([] { return Net_Layer_WaitingPackets() < 200; }, 20000));
      ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
    }
    produced_ += count;
  }
  // How often each of the produced packets reached the decoder's output.
  std::vector<int> Arrivals() const {
    std::vector<int> seen(static_cast<size_t>(produced_), 0);
    for (const auto& p : decoder_.Output()) {
      if (p.size() < 16 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
      const uint32_t index = Get32(p.data() + 12);
      if (index < seen.size()) seen[index]++;
    }
    return seen;
  }
  const std::vector<std::string> addresses_{kPath};
  MpudpTestDecoder decoder_;
  int produced_ = 0;
};

TEST_F(MpudpDrainTest, EveryPacketHandedOverArrivesThroughALossyPathWhenTheStreamCloses) {
  struct Case {
    const char* what;
    bool sendingOffFirst;  // the stream is stopped: network sending goes off just before the close
  } cases[] = {{"closed while sending (a restart, the program's end)", false},
               {"network sending switched off just before the close (a stopped stream)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpudpSourceConfig lossy;
    lossy.seed = 61;
    lossy.lossRate = 0.2;
    lossy.ackLossRate = 0.2;
    ASSERT_NO_FATAL_FAILURE(Open(lossy));
    // The flow answers its probes (which carry the stream description, so go out after the first
    // packet) before the stream goes on, so that the close meets a stream in full flow rather than one
    // still waiting for its first path.
    ASSERT_NO_FATAL_FAILURE(Produce(1));
    ASSERT_TRUE(WaitUntil([] {
      const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
      if (!m) return false;
      std::lock_guard<platform::CriticalSection> lk(m->mutex);
      return m->flows[0] && m->flows[0]->state == kMpudpReady;
    }, 20000));
    ASSERT_NO_FATAL_FAILURE(Produce(600));
    // Every packet went to the machine (the ring is empty; how the ring is sent at the close is the
    // net layer's); the close starts while the last ones are still on their way, some of them lost.
    ASSERT_TRUE(WaitUntil([] { return Net_Layer_WaitingPackets() == 0; }, 20000));
    if (c.sendingOffFirst) EnableNetworkSend = 0;
    EXPECT_EQ(Net_Layer_Close(), 1);
    const std::vector<int> seen = Arrivals();
    int missing = 0;
    for (int i = 0; i < produced_; i++) missing += seen[static_cast<size_t>(i)] == 0;
    EXPECT_EQ(missing, 0);
    for (int i = 0; i < produced_; i++) EXPECT_LE(seen[static_cast<size_t>(i)], 1) << i;
    StartAfresh();
  }
}

// The sequence numbers from `first` up to the one the net layer gives next that never reached the
// decoder, as text (empty when none is missing).
std::string Undelivered(const MpudpTestDecoder& decoder, uint16_t first) {
  const uint16_t end = gNetSequence.load();
  std::vector<bool> seen(65536, false);
  for (const auto& p : decoder.Output())
    if (p.size() >= 2) seen[static_cast<uint16_t>(p[0] | (p[1] << 8))] = true;
  std::ostringstream missing;
  for (uint16_t s = first; s != end; s++)
    if (!seen[s]) missing << ' ' << s;
  return missing.str();
}

// Every sequence number handed out since `first` (the opening's first) reached the decoder.
void ExpectEveryNumberDelivered(const MpudpTestDecoder& decoder, uint16_t first) {
  EXPECT_EQ(Undelivered(decoder, first), "")
      << "sequence numbers " << first << " to " << static_cast<uint16_t>(gNetSequence.load() - 1)
      << " never delivered";
}

// With the stream idle (a restart has stopped the pictures) the sender fills the link with stuffing
// packets, as MPUDP's automatic rate control has it do, as fast as the window takes them. Each one
// takes a sequence number: the decoder waits for a number that never comes and counts it lost. The
// close must hand over every packet whose number was given out, stuffing or not, so the decoder sees
// the numbers of the opening without a gap, through a clean path. The close meets the sender wherever
// it is at that moment, so the stream is opened, stuffed and closed several times.
TEST_F(MpudpDrainTest, AStuffedStreamLeavesNoSequenceNumberUndeliveredWhenItCloses) {
  constexpr int kOpenings = 8;
  constexpr size_t kStuffingBeforeClose = 50;
  for (int opening = 0; opening < kOpenings; opening++) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    const uint16_t first = gNetSequence.load();
    ASSERT_NO_FATAL_FAILURE(Open(MpudpSourceConfig{}));
    Net_Layer_SetStuffingForRateControl(true);
    ASSERT_NO_FATAL_FAILURE(Produce(1));
    const auto stuffing = [this] {
      size_t n = 0;
      for (const auto& p : decoder_.Output()) n += p.size() > 3 && p[3] == kPacketStuffing;
      return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return stuffing() >= kStuffingBeforeClose; }, 20000)) << stuffing();
    EXPECT_EQ(Net_Layer_Close(), 1);
    ExpectEveryNumberDelivered(decoder_, first);
    StartAfresh();
  }
}

// Closes that do not end the coding threads first (a stopped capture, a stopped stream) meet a
// thread that still hands packets over: a picture being coded, its audio, its captions. Every packet
// the ring takes gets a sequence number, and the close's flush ends while such a thread goes on
// handing packets over; one stored after the flush is never sent, its number a gap the decoder counts
// as lost. The close must take nothing more into the ring once it begins, and the thread must hear
// the refusal (0, as from a closed layer) rather than a packet taken and never sent. The close meets
// the thread wherever it is, so the stream is opened, fed and closed several times.
TEST_F(MpudpDrainTest, PacketsHandedOverWhileTheStreamClosesLeaveNoSequenceNumberUndelivered) {
  constexpr int kOpenings = 8;
  constexpr int kHandedOverBeforeClose = 100;
  for (int opening = 0; opening < kOpenings; opening++) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    const uint16_t first = gNetSequence.load();
    ASSERT_NO_FATAL_FAILURE(Open(MpudpSourceConfig{}));
    ASSERT_NO_FATAL_FAILURE(Produce(1));
    // The coding thread: a packet at a time, at most a few dozen waiting in the ring (the pace a
    // stream keeps), until the net layer refuses one.
    std::atomic<int> handedOver{0};
    std::atomic<bool> closed{false};
    std::thread coder([&] {
      std::vector<uint8_t> payload(kPayload, 0x44);
      std::memcpy(payload.data(), &kMarker, 4);
      for (uint32_t i = 1; !closed.load(); i++) {
        while (Net_Layer_WaitingPackets() >= 32 && !closed.load()) std::this_thread::yield();
        std::memcpy(payload.data() + 4, &i, 4);
        if (Net_Layer_Send(payload.data(), kPayload, 50, i) == 0) return;
        handedOver++;
      }
    });
    const bool flowing = WaitUntil([&] { return handedOver.load() >= kHandedOverBeforeClose; }, 20000);
    EXPECT_EQ(Net_Layer_Close(), 1);
    closed = true;
    coder.join();
    ASSERT_TRUE(flowing) << handedOver.load();
    ExpectEveryNumberDelivered(decoder_, first);
    // Every packet the net layer said it took (the first one and the thread's) reached the decoder.
    produced_ = 1 + handedOver.load();
    const std::vector<int> seen = Arrivals();
    int lost = 0;
    for (int n : seen) lost += n == 0;
    EXPECT_EQ(lost, 0) << "of " << produced_ << " packets taken";
    StartAfresh();
  }
}

}  // namespace

}  // namespace e2e_mpudp_drain_test
