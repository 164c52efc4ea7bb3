// MPUDP over a real bottleneck (root only): the encoder and the decoder live in two network namespaces
// joined by two veth pairs; each flow is routed over its own pair by its source address, and one pair
// is shaped to 2 Mbit/s with tbf. A 6 Mbit/s stream must arrive whole, each packet once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/transport_openers.h"

using namespace qmtest;

namespace {

#if defined(QM_TEST_SHORT_RUNS)
constexpr int kPackets = 1500;
#else
// The full run carries 4000 × 1200 bytes, or 38.4 Mbit of payload: about 6.4 s at 6 Mbit/s, but
// over 19 s if the 2 Mbit/s pair had to carry it alone.
constexpr int kPackets = 4000;
#endif
constexpr int kPayload = 1200;
constexpr uint32_t kMarker = 0x424F5454;

// True only when the command exits with 0. Its output is thrown away, so a caller that needs to
// report a failure has to name the command itself.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class MpudpBottleneckTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    // The process id keeps the namespaces of runs side by side apart. The interface names can stay
    // fixed because each pair is created directly inside these namespaces.
    const std::string id = std::to_string(getpid());
    enc_ = "qmenc" + id;
    dec_ = "qmdec" + id;
    const std::vector<std::string> setup = {
        "ip netns add " + enc_,
        "ip netns add " + dec_,
        "ip link add qa0 netns " + enc_ + " type veth peer name qb0 netns " + dec_,
        "ip link add qa1 netns " + enc_ + " type veth peer name qb1 netns " + dec_,
        "ip -n " + enc_ + " addr add 10.201.1.1/24 dev qa0",
        "ip -n " + enc_ + " addr add 10.201.2.1/24 dev qa1",
        "ip -n " + dec_ + " addr add 10.201.1.2/24 dev qb0",
        "ip -n " + dec_ + " addr add 10.201.2.2/24 dev qb1",
        "ip -n " + dec_ + " addr add 10.201.9.9/32 dev lo",
        "ip -n " + enc_ + " link set lo up",
        "ip -n " + dec_ + " link set lo up",
        "ip -n " + enc_ + " link set qa0 up",
        "ip -n " + enc_ + " link set qa1 up",
        "ip -n " + dec_ + " link set qb0 up",
        "ip -n " + dec_ + " link set qb1 up",
        // Each source address takes its own pair to the decoder.
        "ip -n " + enc_ + " route add 10.201.9.9/32 via 10.201.1.2 dev qa0 table 101",
        "ip -n " + enc_ + " route add 10.201.9.9/32 via 10.201.2.2 dev qa1 table 102",
        "ip -n " + enc_ + " rule add from 10.201.1.1 table 101",
        "ip -n " + enc_ + " rule add from 10.201.2.1 table 102",
        "ip netns exec " + enc_ + " sysctl -qw net.ipv4.conf.all.rp_filter=0",
        // The first pair is the bottleneck.
        "ip netns exec " + enc_ + " tc qdisc add dev qa0 root tbf rate 2mbit burst 16kbit latency 100ms",
    };
    for (const std::string& c : setup) {
      if (!Shell(c)) {
        // A failed step can leave a namespace or a link behind, and TearDown does nothing while
        // ready_ is false, so the cleanup has to happen here.
        TearDownNamespaces();
        GTEST_SKIP() << "network namespaces unavailable: " << c;
      }
    }
    ready_ = true;
    EnsureClockRunning();
    ResetTransportGlobals();
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    gEncodingEnabled = 1;
    // In kbit/s: three times what the shaped pair can carry, so the stream cannot keep pace on
    // that pair alone.
    gTargetBitrate = 6000;
    // A latency no packet comes near on a busy machine: the test holds the delivery of every one.
    codecBufferSizeSeconds = 20.0f;
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingInt("ManualTVKR", 1);
    WriteSettingInt("MPUDP_ACK_TO", 300);
    WriteSettingInt("MPUDP_SND_TO", 600);
    platform::SetLocalIPv4AddressesForTest(&addresses_);
  }
  void TearDown() override {
    // A skipped SetUp still gets here, without having touched the transport's state.
    if (!ready_) return;
    ResetTransportState();
    decoder_.Stop();
    // Last, because deleting a namespace removes only its name while a thread or socket still uses
    // it.
    TearDownNamespaces();
  }
  // The veth pairs vanish with their namespaces. Results are ignored, so this also works after a
  // partial setup.
  void TearDownNamespaces() {
    Shell("ip netns del " + enc_);
    Shell("ip netns del " + dec_);
  }
  // Runs fn with the calling thread in the named namespace; threads it starts stay there.
  static bool InNamespace(const std::string& name, const std::function<void()>& fn) {
    const int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return false;
    // The network namespace belongs to the thread, not the process, hence thread-self. This
    // descriptor is the only way back, so it is opened before the switch.
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    bool ok = own >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ok) {
      fn();
      // A false result here means fn has run but the thread is still in the other namespace. The
      // result says nothing about fn's own success; callers capture that separately.
      ok = setns(own, CLONE_NEWNET) == 0;
    }
    if (own >= 0) close(own);
    close(ns);
    return ok;
  }

  const std::vector<std::string> addresses_{"10.201.1.1", "10.201.2.1"};
  std::string enc_, dec_;
  bool ready_ = false;
  MpudpTestDecoder decoder_;
};

// Reads little-endian: bytes 54 54 4F 42 give 0x424F5454. The top byte is widened to unsigned
// first, since shifting a promoted int by 24 could reach the sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

TEST_F(MpudpBottleneckTest, A6MbitStreamOverA2MbitAndAFreePathArrivesWhole) {
  bool started = false;
  // The decoder's address exists only in its own namespace, and its port must be known before the
  // net layer is opened.
  ASSERT_TRUE(InNamespace(dec_, [&] { started = decoder_.Start("10.201.9.9"); }));
  ASSERT_TRUE(started);
  int opened = 0;
  // The net layer's threads (sender, machine, supervisor, flows) start here and stay in the namespace.
  ASSERT_TRUE(InNamespace(enc_, [&] {
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "10.201.9.9");
    cfg.decoderPort = decoder_.Port();
    opened = Net_Layer_Init(kNetModeIP, cfg);
  }));
  ASSERT_EQ(opened, 1);

  std::vector<uint8_t> payload(kPayload, 0x33);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < kPackets; i++) {
    // Holds the backlog near 100 payloads (120,000 bytes, about 0.16 s at 6 Mbit/s), so the loop
    // doesn't outrun the sender.
    while (Net_Layer_WaitingBytes() > 100 * kPayload && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_LT(std::chrono::steady_clock::now(), end) << i;
    std::memcpy(payload.data(), &kMarker, 4);
    std::memcpy(payload.data() + 4, &i, 4);
    ASSERT_EQ(Net_Layer_Send(payload.data(), kPayload, 50, static_cast<uint32_t>(i)), 1);
  }
  // Recounts from scratch on each call and returns the number of distinct indices. A packet that
  // arrived twice leaves 2 in seen but adds only 1 to the result, so duplicates can't hide a
  // missing packet.
  auto count = [&](std::vector<int>* seen) {
    seen->assign(kPackets, 0);
    size_t n = 0;
    for (const auto& p : decoder_.Output()) {
      // The output has 8 bytes ahead of the payload, with the type given to Net_Layer_Send at byte
      // 3. The marker is therefore at 8 and the index at 12, which needs 16 bytes.
      if (p.size() < 16 || p[3] != 50 || Get32(p.data() + 8) != kMarker) continue;
      const uint32_t index = Get32(p.data() + 12);
      if (index < static_cast<uint32_t>(kPackets) && (*seen)[index]++ == 0) n++;
    }
    return n;
  };
  std::vector<int> seen;
  const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count(&seen) < static_cast<size_t>(kPackets) && std::chrono::steady_clock::now() < waitEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(count(&seen), static_cast<size_t>(kPackets));
  for (int i = 0; i < kPackets; i++) ASSERT_EQ(seen[i], 1) << i;
  // Both paths carried data.
  size_t viaShaped = 0, viaFree = 0;
  for (const auto& r : decoder_.Records()) {
    // Probes would make a path that carried no stream data look used.
    if (r.probe) continue;
    if (r.from.sin_addr.s_addr == inet_addr("10.201.1.1")) viaShaped++;
    if (r.from.sin_addr.s_addr == inet_addr("10.201.2.1")) viaFree++;
  }
  // Without this, a stream sent entirely over the free pair would pass and never meet the
  // bottleneck.
  EXPECT_GT(viaShaped, 0u);
  EXPECT_GT(viaFree, 0u);
  std::printf("bottleneck: %zu datagrams over the 2 Mbit/s pair, %zu over the free one\n", viaShaped, viaFree);
}

}  // namespace
