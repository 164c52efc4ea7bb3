// MPUDP's first seconds over one lossy path, with the default (automatic) timing: the stream is handed
// over from the moment the transport opens, as an encoder's is, while the new flow still has to find
// its path with echo probes. Its first probes going astray (the first six datagrams of the path lost,
// then a seeded fifth of all datagrams both ways) must not hold the stream back until its packets are
// too late: every packet arrives, once, within the latency of its hand-over (the decoder's clock;
// the latency is the whole margin: without loss a packet takes a few ms).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/run_length.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport.h"

namespace e2e_mpudp_startup_test {

using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPayload = 1000;
constexpr int kRate = 60;  // packets per second: about half a megabit
constexpr int kCodingKbps = kRate * kPayload * 8 / 1000;  // the coder's rate, which the flows size by
constexpr uint32_t kMarker = 0x53545254;
constexpr const char* kPath = "127.0.24.2";
constexpr float kLatencySeconds = 1.5f;

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

class MpudpStartupTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    gTargetBitrate = kCodingKbps * 5 / 4;  // the sender's pace leaves a quarter for catching up
    codecBufferSizeSeconds = kLatencySeconds;
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingInt("ManualTVKR", 0);
  }
  void TearDown() override { ResetTransportState(); }

  const std::vector<std::string> addresses_{kPath};
};

TEST_F(MpudpStartupTest, AStreamHandedOverFromTheOpeningArrivesWholeAndInTimeThroughAFifthLost) {
  struct Case {
    const char* what;
    int loseFirst;  // datagrams of the path lost first
    uint32_t seed;  // of the fifth lost both ways
  } cases[] = {{"the first six datagrams lost", 6, 71}, {"a fifth lost from the first datagram on", 0, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpudpTestDecoder decoder;
    ASSERT_TRUE(decoder.Start());
    MpudpSourceConfig path;
    path.seed = c.seed;
    path.loseFirst = c.loseFirst;
    path.lossRate = 0.2;
    path.ackLossRate = 0.2;
    decoder.Configure(inet_addr(kPath), path);
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
    cfg.decoderPort = decoder.Port();
    cfg.codingKbps = kCodingKbps;
    ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);

    // Four seconds of stream at its pace from the opening on.
    const int count = 4 * kRate;
    std::vector<uint8_t> payload(kPayload, 0x53);
    const auto start = Clock::now();
    for (int i = 0; i < count; i++) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * i / kRate));
      const int64_t now = decoder.NowUs();
      std::memcpy(payload.data(), &kMarker, 4);
      std::memcpy(payload.data() + 4, &i, 4);
      std::memcpy(payload.data() + 8, &now, 8);
      ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
    }
    // Everything the decoder got is acknowledged in the end (the machine holds nothing).
    ASSERT_TRUE(WaitUntil([] { return Net_Layer_WaitingPackets() == 0 && !OpenTransportHasPacketsInFlight(); }, 60000));
    std::vector<int> seen(count, 0);
    int late = 0;
    const std::vector<std::vector<uint8_t>> out = decoder.Output();
    const std::vector<int64_t> arrivals = decoder.OutputArrivalsUs();
    for (size_t k = 0; k < out.size() && k < arrivals.size(); k++) {
      const std::vector<uint8_t>& p = out[k];
      if (p.size() < 24 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
      const uint32_t index = Get32(p.data() + 12);
      if (index >= static_cast<uint32_t>(count)) continue;
      seen[index]++;
      int64_t handedUs;
      std::memcpy(&handedUs, p.data() + 16, 8);
      late += arrivals[k] - handedUs > static_cast<int64_t>(kLatencySeconds * 1e6);
    }
    int missing = 0;
    for (int i = 0; i < count; i++) {
      missing += seen[i] == 0;
      EXPECT_LE(seen[i], 1) << i;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(Net_Layer_Close(), 1);
    decoder.Stop();
  }
}

// A host with no IPv4 address but loopback gives MPUDP no flow: the status line says why nothing
// leaves (it said only "sent 0"), and once an interface has an address the flow is made, the word goes
// and the stream reaches the decoder.
TEST_F(MpudpStartupTest, AHostWithNoAddressToSendFromIsNamedUntilOneIsBack) {
  const std::vector<std::string> none;
  platform::SetLocalIPv4AddressesForTest(&none);
  MpudpTestDecoder decoder;
  ASSERT_TRUE(decoder.Start());
  NET_LAYER_CONFIG cfg;
  std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
  cfg.decoderPort = decoder.Port();
  cfg.codingKbps = kCodingKbps;
  ASSERT_EQ(Net_Layer_Init(kNetModeIP, cfg), 1);
  auto reason = [] {
    const char* why = Net_Layer_NotSendingReason();
    return std::string(why ? why : "");
  };
  EXPECT_TRUE(WaitUntil([&] { return reason() == "MPUDP: no address but loopback to send from"; }, 60000))
      << reason();
  std::vector<uint8_t> payload(kPayload, 0x53);
  std::memcpy(payload.data(), &kMarker, 4);
  ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, 1), 1);

  platform::SetLocalIPv4AddressesForTest(&addresses_);
  EXPECT_TRUE(WaitUntil([&] { return reason().empty(); }, 60000)) << reason();
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::vector<uint8_t>& p : decoder.Output())
      if (p.size() >= 24 && p[3] == 50 && Get32(p.data() + 8) == kMarker) return true;
    return false;
  }, 60000));
  EXPECT_EQ(Net_Layer_Close(), 1);
  decoder.Stop();
}

}  // namespace

}  // namespace e2e_mpudp_startup_test
