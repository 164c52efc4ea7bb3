// Threads that meet on the transport's shared state, driven hard so that ThreadSanitizer (the test
// command's thread-sanitizer build) sees any access that is not ordered by a lock or an atomic: the
// stream description written while the sender copies it for stuffing, the IP monitor's address
// rewritten while the receive thread forwards, an opening over a running sender, and settings changed
// while the net layer runs on its published layout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/net_addresses.h"
#include "tests/support/capture_transport.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/net_packet.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/stream_info.h"

namespace e2e_transport_races_test {

using namespace qmtest;

namespace {

std::atomic<int> gStuffingSeen{0};
std::atomic<int> gBadRecords{0};

int CheckStuffingHook(const uint8_t* packet, int length) {
  if (length > 8 && packet[3] == kPacketStuffing) {
    StreamInfoRecord rec;
    if (!ReferenceReceiver::ParseStreamInfo(packet + 8, static_cast<size_t>(length - 8), &rec) || !rec.magicOk)
      gBadRecords++;
    gStuffingSeen++;
  }
  return length;
}

class TransportRaceTest : public IpTransportTest {
 protected:
  void SetUp() override {
    SetUpIpTransport();
    gStuffingSeen = 0;
    gBadRecords = 0;
  }
  void TearDown() override {
    TearDownIpTransport();
    WriteSettingInt("EnableStuffing", 0);
  }
};

TEST_F(TransportRaceTest, MetadataAppendedWhileTheSenderStuffs) {
  WriteSettingString("Meta_Slug", "evening news");
  WriteSettingInt("EnableStuffing", 1);
  NET_LAYER_CONFIG cfg;
  ASSERT_EQ(Net_Layer_Open(MakeCapture(CheckStuffingHook), cfg), 1);
  const uint8_t one = 1;
  ASSERT_EQ(Net_Layer_Send(&one, 1, 50, 0), 1);  // the record goes out, stuffing follows
  ASSERT_TRUE(WaitUntil([] { return gStuffingSeen.load() > 0; }, 30000));
  // Items are appended while stuffing copies the buffer and the pipeline builds the record again.
  const int before = gStuffingSeen.load();
  std::atomic<bool> building{true};
  std::thread pipeline([&] {
    while (building) Net_Layer_BuildStreamInfo();
  });
  for (int i = 0; i < 3000; i++) Net_Layer_AddMetaText("Meta_Slug", 145);
  building = false;
  pipeline.join();
  ASSERT_TRUE(WaitUntil([&] { return gStuffingSeen.load() > before + 20; }, 30000));
  Net_Layer_Close();
  EXPECT_EQ(gBadRecords.load(), 0);
}

TEST_F(TransportRaceTest, MonitorAddressRewrittenWhileTheReceiveThreadForwards) {
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  UdpEndpoint monitor, decoder;
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor.port(); });
  ASSERT_EQ(OpenIp(decoder.port()), 1);
  // The decoder's messages for the monitor, from the decoder's address, while the opener's monitor
  // setup runs again and again.
  std::atomic<bool> run{true};
  std::thread peer([&] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self = LoopbackAddress("127.0.0.1", 0);
    bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    const sockaddr_in encoder = LoopbackAddress("127.0.0.1", static_cast<uint16_t>(gIpLocalPortBase.load()));
    const uint8_t msg[12] = {0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    while (run) {
      sendto(fd, msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&encoder), sizeof encoder);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  for (int i = 0; i < 200; i++) ASSERT_EQ(Net_Layer_OpenIpMonitor(), 1);
  Datagram d;
  EXPECT_TRUE(monitor.Receive(&d, 20000));
  run = false;
  peer.join();
}

TEST_F(TransportRaceTest, OpeningOverARunningSenderStopsItFirst) {
  UdpEndpoint decoder;
  gTargetBitrate.store(50000);
  ASSERT_EQ(OpenIp(decoder.port()), 1);
  std::atomic<bool> run{true};
  std::thread pipeline([&] {
    std::vector<uint8_t> p(1000, 7);
    while (run) {
      Net_Layer_Send(p.data(), static_cast<int>(p.size()), 50, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // Openings without a close in between, while packets flow.
  for (int i = 0; i < 10; i++) ASSERT_EQ(OpenIp(decoder.port()), 1);
  Datagram d;
  EXPECT_TRUE(decoder.Receive(&d, 20000));
  run = false;
  pipeline.join();
}

// The layout is the opening's: FEC settings published while the net layer runs do not reach the
// sender, the FEC or the stream description until the next opening.
std::mutex gCapturedLock;
std::vector<std::vector<uint8_t>> gCaptured;
int CaptureHook(const uint8_t* packet, int length) {
  std::lock_guard<std::mutex> lk(gCapturedLock);
  gCaptured.emplace_back(packet, packet + length);
  return length;
}

TEST_F(TransportRaceTest, SettingsChangedWhileOpenWaitForTheNextOpening) {
  // A rate at which a window of full packets fills well within the latency's hold, so that the opening
  // interleaves (there is no pacing without a transport).
  gTargetBitrate.store(100000);
  {
    std::lock_guard<std::mutex> lk(gCapturedLock);
    gCaptured.clear();
  }
  NET_LAYER_CONFIG cfg;
  cfg.fec = FecLayout(1, 3, 1, 2);
  ASSERT_EQ(Net_Layer_Open(MakeCapture(CaptureHook), cfg), 1);
  // New FEC settings for the next opening are published one by one while this one runs.
  std::thread restart([] {
    for (int i = 0; i < 1000; i++) {
      AmendEncoderConfig([i](EncoderConfig& c) {
        c.FEC = i % 31;
        c.FEC_Distance = 1 + i % 7;
        c.FEC_Packets = 1 + i % 2;
        c.ShuffleMaxIndex = i % 4;
      });
    }
  });
  {
    std::lock_guard<platform::CriticalSection> lk(gNetLayerLock);
    std::vector<uint8_t> p(20, 1);
    for (int i = 0; i < 12; i++) Net_Layer_Send(p.data(), 20, 50, 0);
  }
  restart.join();
  // 12 data packets in groups of 3 with one XOR packet each, and the record: 17 packets in two whole
  // windows of 8 and one more. The whole windows leave interleaved as opened.
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> lk(gCapturedLock);
    return gCaptured.size() >= 16;
  }, 30000));
  std::lock_guard<std::mutex> lk(gCapturedLock);
  std::vector<int> order, types;
  const uint16_t first = static_cast<uint16_t>(gCaptured[0][0] | (gCaptured[0][1] << 8));
  for (size_t i = 0; i < 16; i++) {
    order.push_back(static_cast<uint16_t>((gCaptured[i][0] | (gCaptured[i][1] << 8)) - first));
    types.push_back(gCaptured[i][3]);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15}));
  int xor_packets = 0;
  for (int t : types) xor_packets += t == kPacketFecXor;
  EXPECT_EQ(xor_packets, 4);
  const NET_FEC_LAYOUT layout = Net_Layer_Layout();
  EXPECT_EQ(layout.mode, 1);
  EXPECT_EQ(layout.distance, 3);
  EXPECT_EQ(layout.packets, 1);
  EXPECT_EQ(layout.shuffle, 2);
}

}  // namespace

}  // namespace e2e_transport_races_test
