// The net layer with real sockets and threads on loopback: the IP monitor's forwarding, the reference
// receiver fed over UDP with interleaved and lossy FEC streams, and submissions racing openings and
// closings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/reference_receiver.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"

namespace {

using qmtest::DrainRing;
using qmtest::ReferenceReceiver;

// Each instance is bound in its constructor and closes its descriptor in its destructor, so a port
// stays reserved for as long as the object lives. Tests read the port with Port() and hand it to
// the code under test.
class UdpSocket {
 public:
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the zero initialisation, so the kernel picks a free port and
    // several sockets can exist side by side without colliding.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpSocket() { close(fd_); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // Returns one datagram, or an empty vector when nothing arrives within the timeout. A datagram
  // without payload looks the same as a timeout, so the loops that run until an empty result need
  // senders that send at least one byte.
  std::vector<uint8_t> Receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
    std::vector<uint8_t> buf(65536);
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  void SendTo(const std::vector<uint8_t>& b, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  int fd_ = -1;
};

class NetLayerLoopback : public qmtest::NetLayerTest {};

TEST_F(NetLayerLoopback, OtherBackChannelMessagesReachTheMonitorUnchanged) {
  UdpSocket monitor;
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  const int32_t oldPort = CurrentEncoderConfig()->udp_port;
  // The decoder's and the monitor's port, as the record holds it.
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor.Port(); });
  ASSERT_EQ(Open(), 1);
  // The record gets its old port back before any message is sent. The message must still reach the
  // monitor's socket, so the test also shows that the port in use is the one taken at the opening.
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = oldPort; });
  std::vector<uint8_t> msg(20);
  // Gives 1, 8, 15 up to 134, all different, so a shifted or swapped byte would show. The first
  // byte also differs from 251, which begins a resend request.
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<uint8_t>(7 * i + 1);
  Net_Layer_OnBackChannel(msg.data(), static_cast<int>(msg.size()), nullptr);
  EXPECT_EQ(monitor.Receive(2000), msg);
}

TEST_F(NetLayerLoopback, MonitorMessagesComeOnlyFromTheDecoderAndWithinTheirRate) {
  UdpSocket monitor;
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  const int32_t oldPort = CurrentEncoderConfig()->udp_port;
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = monitor.Port(); });
  ASSERT_EQ(Open(), 1);
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = oldPort; });
  sockaddr_in decoder{}, stranger{};
  decoder.sin_family = stranger.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &decoder.sin_addr);
  inet_pton(AF_INET, "127.0.0.9", &stranger.sin_addr);
  // The sender's address is an argument of the back-channel call, so two made-up loopback
  // addresses are enough to tell the decoder from a stranger; no socket is bound to either.
  Net_Layer_SetDecoderAddresses(&decoder, nullptr);
  std::vector<uint8_t> msg(20, 0x33);
  Net_Layer_OnBackChannel(msg.data(), static_cast<int>(msg.size()), &stranger);
  EXPECT_NE(LogText().find("Back-channel message of 20 bytes ignored: not from the decoder"), std::string::npos);
  // A burst from the decoder: the first second's share passes, the rest is dropped (and logged once).
  for (int i = 0; i < 3 * kMonitorMessagesPerSecond; i++) {
    msg[0] = static_cast<uint8_t>(i);
    Net_Layer_OnBackChannel(msg.data(), static_cast<int>(msg.size()), &decoder);
  }
  // Every datagram was sent before this; the quiet time only ends the count.
  int forwarded = 0;
  while (!monitor.Receive(1000).empty()) forwarded++;
  // The bounds are loose because the burst may cross into another second and get a second share.
  // With 100 a second, 300 messages go in; 200 forwarded would still pass, all 300 would not.
  EXPECT_GE(forwarded, kMonitorMessagesPerSecond);
  EXPECT_LT(forwarded, 3 * kMonitorMessagesPerSecond);
  const std::string log = LogText();
  const std::string line = "dropped: over 100 a second";
  ASSERT_NE(log.find(line), std::string::npos);
  // The search starts one character after the first hit, so finding nothing means the line was
  // logged exactly once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
  Net_Layer_SetDecoderAddresses(nullptr, nullptr);
}

TEST_F(NetLayerLoopback, UnreachableMonitorDropsTheMessageInsteadOfRetryingForEver) {
  WriteSettingInt("Enable IP Monitor", 1);
  // Not a dotted IPv4 address, so it names no destination to send to.
  WriteSettingString("MonitorIP", "no address");
  ASSERT_EQ(Open(), 1);
  const uint8_t msg[20] = {1, 2, 3};
  const auto start = std::chrono::steady_clock::now();
  Net_Layer_OnBackChannel(msg, sizeof msg, nullptr);
  // Ten failing sends at most: far below this even on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(LogText().find("IP monitor message of 20 bytes not sent"), std::string::npos);
  EXPECT_EQ(Net_Layer_Close(), 1);
}

// Drains the ring window by window, sends each window column by column (S groups interleaved) over
// UDP, dropping at most `maxLoss` packets of each FEC group, and checks that the receiver rebuilds
// every packet of the record file.
struct StreamCase {
  // A group is d + p packets and a window is s groups. The case 2, 16, 2, 4, 2 has 18 packets a
  // group and 72 a window, and may lose 2 of each group. In the cases below maxLoss equals p.
  int mode, d, p, s, maxLoss;
};

class LossyStream : public qmtest::NetLayerTest,
                    public ::testing::WithParamInterface<StreamCase> {};

TEST_P(LossyStream, ReceiverRebuildsTheRecordedStream) {
  const StreamCase c = GetParam();
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open("127.0.0.1", 0));
  ASSERT_TRUE(rx.StartThread());
  UdpSocket sender;
  ASSERT_EQ(Open(qmtest::FecLayout(c.mode, c.d, c.p, c.s)), 1);
  const std::string path = settingsDir_.File("stream.zprm6");
  Net_Layer_SwapRecordFile(std::fopen(path.c_str(), "wb"));
  // The fixed seed makes sizes, fill bytes and losses the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(99 + c.d);
  const int group = c.d + c.p, window = group * c.s;
  int sentDatagrams = 0;
  for (int n = 0; n < 40 * c.d * c.s; n++) {
    SendBytes(1 + static_cast<int>(rng() % 1300), 50, static_cast<uint32_t>(n * 10),
              static_cast<uint8_t>(rng()));
    if (Net_Layer_WaitingPackets() >= window) {
      const auto w = DrainRing(window);
      ASSERT_EQ(static_cast<int>(w.size()), window);
      std::vector<int> lost(static_cast<size_t>(c.s), 0);
      // Position runs outside and group inside: with groups of 10 and s = 4 the indexes sent are
      // 0, 10, 20, 30, then 1, 11, 21, 31. The receiver therefore sees sequences out of order,
      // which the count at the end checks.
      for (int pos = 0; pos < group; pos++) {
        for (int g = 0; g < c.s; g++) {
          // About one packet in eight is lost until its group reaches the cap; after that the rest
          // of the group goes through, as a further loss could leave it beyond repair.
          if (lost[g] < c.maxLoss && rng() % 8 == 0) {
            lost[g]++;
            continue;
          }
          sender.SendTo(w[static_cast<size_t>(g * group + pos)], rx.Port());
          sentDatagrams++;
        }
      }
    }
  }
  // Swapping in null hands back the file installed above. Closing it flushes the buffered packets,
  // which must happen before the file is read again.
  std::fclose(Net_Layer_SwapRecordFile(nullptr));
  ASSERT_TRUE(rx.WaitForDatagrams(sentDatagrams, 5000));
  rx.StopThread();
  rx.Recover();

  std::vector<std::vector<uint8_t>> recorded;
  ASSERT_TRUE(qmtest::ReadRecordFile(path, &recorded));
  std::vector<std::vector<uint8_t>> expectData;
  for (const auto& p : recorded)
    if (p[3] != kPacketFecXor && p[3] != kPacketFecGf) expectData.push_back(p);
  const auto got = rx.Packets();
  // The tail after the last whole window was never sent.
  ASSERT_LE(got.size(), expectData.size());
  // A window is drained as soon as it is complete, so fewer than one window of packets can be left
  // unsent.
  ASSERT_GT(got.size(), expectData.size() - static_cast<size_t>(window));
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i].bytes, expectData[i]) << i;
  const auto st = rx.Stats();
  // Without this the test could pass on a run in which nothing had to be rebuilt.
  EXPECT_GT(st.recoveredXor + st.recoveredGf, 0);
  EXPECT_GT(st.outOfOrder, 0);
  EXPECT_EQ(st.conflicts, 0);
}

INSTANTIATE_TEST_SUITE_P(Interleaved, LossyStream,
                         ::testing::Values(StreamCase{1, 9, 1, 4, 1}, StreamCase{2, 16, 2, 4, 2},
                                           StreamCase{2, 8, 4, 2, 4}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           // Builds names such as XorD9P1S4 and GfD16P2S4; gtest needs them unique
                           // and free of punctuation.
                           const auto& c = info.param;
                           return std::string(c.mode == 1 ? "Xor" : "Gf") + "D" +
                                  std::to_string(c.d) + "P" + std::to_string(c.p) + "S" +
                                  std::to_string(c.s);
                         });

TEST_F(NetLayerLoopback, ReceiverAnswersWithResendRequestsOverUdp) {
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  UdpSocket encoder;
  // A packet with sequence 1, low byte first, and one payload byte. It has to come first, because
  // the receiver learns from it where to send its request.
  encoder.SendTo({1, 0, 1, 50, 0, 0, 0, 0, 9}, rx.Port());
  ASSERT_EQ(rx.Receive(500), 1);
  ASSERT_TRUE(rx.SendResendRequest(65535, 3, 77));
  const auto msg = encoder.Receive(2000);
  // Two-byte fields go low byte first: 65535 is FF FF, the count 3 is 3, 0 and 77 is 77, 0. Three
  // packets from 65535 on run across the sequence wrap.
  EXPECT_EQ(msg, (std::vector<uint8_t>{251, 0xFF, 0xFF, 3, 0, 77, 0}));
  EXPECT_EQ(rx.Stats().resendRequestsSent, 1);
}

TEST_F(NetLayerLoopback, SubmissionsRaceOpeningAndClosing) {
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  const NET_FEC_LAYOUT fec = qmtest::FecLayout(2, 5, 2);  // every opening's
  ASSERT_EQ(Open(fec), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // an encoding thread
    uint8_t payload[1200] = {};
    // The result is ignored, since a submission may fall into a moment when the layer is closed.
    // Sizes cycle from 1 to 1200 bytes.
    for (uint32_t t = 0; !stop; t++) Net_Layer_Send(payload, 1 + static_cast<int>(t % 1200), 50, t);
  });
  threads.emplace_back([&] {  // a sender taking packets and serving resends
    uint8_t buf[kResendEntrySize];
    int32_t len;
    while (!stop) {
      DrainRing(64);
      while (Net_Layer_PopResend(buf, &len)) {
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // the back channel
    // The cast wraps the sequence: 65534 + 7 becomes 5, so requests keep moving through the whole
    // range.
    for (uint16_t s = 0; !stop; s = static_cast<uint16_t>(s + 7)) {
      const auto m = ReferenceReceiver::MakeResendRequest(s, 4, 1);
      Net_Layer_OnBackChannel(m.data(), 7, nullptr);
      Net_Layer_GetBufferDelay();
      Net_Layer_GetResendQueueLength();
    }
  });
  // The three threads keep running through all 25 rounds, so their calls fall before, during and
  // after each closing and opening. Each round ends open, which is why the last close after the
  // join must succeed too.
  for (int i = 0; i < 25; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    EXPECT_EQ(Net_Layer_Close(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Open(fec), 1);
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(Net_Layer_Close(), 1);
}

}  // namespace
