// A TCP decoder that stops reading for two seconds while the built-in source streams with a 0.1-s
// latency and GSM audio: the backlog makes the video thread drop pictures ("DROP FRAME/ENCODER"
// lines); within three seconds after the decoder reads again the drops stop and pictures arrive
// again within 0.2 s of their capture.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/net_addresses.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The pictures as they arrive over the TCP connection: u16 length (low byte first), packet.
struct Arrival {
  uint32_t timestamp;
  double atMs;  // since the test's start
};

class TcpStall : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface();
    SetProgramLog(true);
    gMultiplexMode = 2;
    WriteSettingInt("UseMPUDP", 0);
    WriteSettingInt("TCP", 1);
    WriteSettingInt("resolution", 0);
    WriteSettingInt("video_standard", 2);  // 720 x 576 at 25 fps: enough of the synthetic picture to fill the window
    WriteSettingInt("TargetBitrate", 1500);
    WriteSettingString("BufferSuze", "0.1");
    WriteSettingInt("AudioCodec", kAudioCodecGsm);
    WriteSettingInt("AudioSamplingRate", 48000);
    EnableNetworkSend = 1;
  }
  void TearDown() override {
    ClosePipeline(true);
    WriteSettingInt("TCP", 0);
    ReleaseLoopbackInterface();
    SetProgramLog(false);
  }
  std::string LogText() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
};

TEST_F(TcpStall, DropsWhileTheDecoderStallsThenRecovers) {
  // The decoder's socket: a receive buffer of 4 KB (8 KB as the kernel doubles it), set before the
  // connection so that the window follows it, holds a fraction of a second of the stream; the stall
  // then backs up into the encoder.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int rcvbuf = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in address = LoopbackAddress("127.0.0.1", 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  WriteSettingInt("udp_port", ntohs(address.sin_port));
  const Clock::time_point t0 = Clock::now();
  auto sinceStart = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 5000), 1);
  const int conn = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(conn, 0);

  std::mutex mu;
  std::vector<Arrival> arrivals;
  std::atomic<bool> paused{false};
  // A jthread: a failed assertion below returns through its destructor, which stops and joins it.
  std::jthread reader([&](std::stop_token stop) {
    std::vector<uint8_t> pending, buf(65536);
    while (!stop.stop_requested()) {
      if (paused.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(conn, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      const double at = sinceStart();
      pending.insert(pending.end(), buf.begin(), buf.begin() + n);
      size_t pos = 0;
      while (pending.size() - pos >= 2) {
        const size_t len = pending[pos] | pending[pos + 1] << 8;
        if (pending.size() - pos - 2 < len) break;
        const uint8_t* packet = &pending[pos + 2];
        if (len >= 8 && packet[3] == 50) {
          const uint32_t ts = packet[4] | packet[5] << 8 | packet[6] << 16 | static_cast<uint32_t>(packet[7]) << 24;
          std::lock_guard<std::mutex> lock(mu);
          arrivals.push_back({ts, at});
        }
        pos += 2 + len;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(pos));
    }
  });
  auto arrivalsSince = [&](double fromMs) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Arrival> out;
    for (const Arrival& a : arrivals)
      if (a.atMs >= fromMs) out.push_back(a);
    return out;
  };
  // A healthy second first: the smallest arrival-minus-timestamp is the link's own offset.
  ASSERT_TRUE(WaitUntil([&] { return arrivalsSince(0).size() >= 30; }, 20000));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double offset = 1e18, spread = 0;
  for (const Arrival& a : arrivalsSince(0)) offset = std::min(offset, a.atMs - a.timestamp);
  for (const Arrival& a : arrivalsSince(0)) spread = std::max(spread, a.atMs - a.timestamp - offset);
  const int dropsBefore = CountOf(LogText(), "DROP FRAME/ENCODER");

  paused = true;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  paused = false;
  const double resumedMs = sinceStart();
  EXPECT_GT(CountOf(LogText(), "DROP FRAME/ENCODER"), dropsBefore) << "no drops while the decoder stalled";

  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(static_cast<int64_t>(resumedMs) + 3000));
  const int dropsAt3s = CountOf(LogText(), "DROP FRAME/ENCODER");
  const double settledMs = sinceStart();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(CountOf(LogText(), "DROP FRAME/ENCODER"), dropsAt3s) << "drops went on after the decoder read again";
  const std::vector<Arrival> late = arrivalsSince(settledMs);
  std::printf("coded %.0f handled %.0f dropped %d notsent %d, arrivals %zu total, %zu late, index %d\n",
              RunningEncoderFigures().picturesCoded.load(), RunningEncoderFigures().picturesHandled.load(), RunningEncoderFigures().droppedFrames.load(),
              RunningEncoderFigures().framesNotSent.load(), arrivalsSince(0).size(), late.size(), Net_Layer_WaitingPackets());
  ASSERT_GE(late.size(), 20u);
  double worst = 0;
  for (const Arrival& a : late) worst = std::max(worst, a.atMs - a.timestamp - offset);
  std::printf("drops %d during the stall, worst delay %.0f ms before it and %.0f ms after it\n", dropsAt3s - dropsBefore,
              spread, worst);
  EXPECT_LT(worst, 200.0);
  reader.request_stop();
  reader.join();
  close(conn);
}

}  // namespace
