// Encoder restarts while the built-in source streams over loopback UDP (50, fewer in the sanitizer
// build, with FEC codes drawn at random): each restart opens a new stream (the stream id flips) whose
// sequence numbers continue the old one, no packet is lost within a stream, every stream decodes on
// its own, no datagram is larger than the transport's packet, pictures of every new stream arrive, and
// after the last close no pipeline thread is left. How long a restart takes depends on the machine and
// its load: bench/pipeline_restart.cpp measures it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/media_synthetic_pattern.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "pipeline/synthetic_capture.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/process_census.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

class RestartStream : public LoopbackPipelineTest {
 protected:
  void SetUp() override {
    UseLoopbackInterface();
    gMultiplexMode = 2;
    WritePlainStreamSettings();
    WriteSettingInt("resolution", 0);  // a small picture keeps the sanitizer build quick
    EnableNetworkSend = 1;
  }
  void TearDown() override {
    ClosePipeline(true);
    platform::SetLocalIPv4AddressesForTest(nullptr);
    WriteSettingInt("FEC", 0);
    ResetTransportGlobals();
  }
};

TEST_F(RestartStream, StreamsContinueAcrossRestarts) {
  ReferenceReceiver rx;
  ASSERT_TRUE(StartReceiver(rx));
  const ProcessCensus census;
  // FEC codes drawn from the menu, the free form and refused ones; a fixed seed keeps a failure
  // repeatable.
  const int32_t codes[] = {0, 12, 5, 1064002, 30, 0, 11, 100200, 1200100, 24, 1002002, 3};
  std::mt19937 random(20261214);
  const int restarts = RunLength(50, 6);
  double slowestMs = 0;
  for (int i = 0; i < restarts; ++i) {
    WriteSettingInt("FEC", i < 6 ? codes[i] : codes[random() % std::size(codes)]);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(RestartVideoEncoder(1), 1) << i;
    slowestMs = std::max(slowestMs,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    const int64_t seen = rx.Stats().datagrams;
    // Pictures of this stream arrive.
    ASSERT_TRUE(WaitUntil([&] { return rx.Stats().datagrams >= seen + 40; }, 20000)) << i;
  }
  ClosePipeline(true);
  rx.StopThreadWhenQuiet();
  const RxStats stats = rx.Stats();
  EXPECT_GE(stats.streamIdChanges, restarts - 1);
  // Nothing is lost within a stream. The net layer's close stops flushing once the sender has made no
  // progress for 100 ms, so the last packets of a stream may go with it: a gap is allowed only right
  // before a new stream starts.
  const std::vector<int64_t> missing = rx.Missing();
  const std::vector<RxPacket> packets = rx.Packets();
  int tailLosses = 0;
  for (int64_t m : missing) {
    const auto after = std::find_if(packets.begin(), packets.end(), [&](const RxPacket& p) { return p.index > m; });
    ASSERT_TRUE(after != packets.end() && after != packets.begin()) << m;
    EXPECT_NE(after->streamId, std::prev(after)->streamId) << "packet " << m << " lost within a stream";
    ++tailLosses;
  }
  EXPECT_EQ(stats.malformed, 0);
  EXPECT_EQ(stats.conflicts, 0);
  size_t largest = 0;
  for (const RxPacket& p : packets) largest = std::max(largest, p.bytes.size());
  EXPECT_LE(largest, 8u + 1356u);
  // Every stream between two restarts decodes on its own, its frame numbers in order.
  std::vector<RxPacket> stream;
  int streamsDecoded = 0;
  auto decodeStream = [&] {
    if (stream.empty()) return;
    const fs::path record = settingsDir_.File("stream.zprm6"), y4m = settingsDir_.File("stream.y4m");
    WriteRecordFile(record, stream);
    const std::string cmd = ZprdecodeToolPath().string() + " " + record.string() + " " + y4m.string() + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // 2: a picture cut by the close at the stream's end was refused; the rest decoded.
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << streamsDecoded;
    Y4m decoded;
    ASSERT_TRUE(ReadY4m(y4m, &decoded)) << streamsDecoded;
    EXPECT_FALSE(decoded.lumas.empty());
    int32_t previous = -1;
    for (const auto& luma : decoded.lumas) {
      const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
      EXPECT_GE(number, previous) << streamsDecoded;
      previous = number;
    }
    ++streamsDecoded;
    stream.clear();
  };
  if (fs::exists(ZprdecodeToolPath())) {
    for (const RxPacket& p : packets) {
      if (!stream.empty() && p.streamId != stream.back().streamId) decodeStream();
      stream.push_back(p);
    }
    decodeStream();
    EXPECT_GE(streamsDecoded, restarts);
  }
  std::printf("%d restarts, slowest %.0f ms, %lld datagrams, largest %zu bytes, %d lost at a stream's end\n",
              restarts, slowestMs, static_cast<long long>(stats.datagrams), largest, tailLosses);
  EXPECT_TRUE(WaitUntil([&] { return census.NewThreads() == 0; }, 5000)) << census.Describe();
}

}  // namespace

namespace {

// With AAC audio at 25 fps and a restart every 5 s, the pictures keep flowing and the payload rate
// over 10-s windows (after the first second) stays within 0.5 to 1.1 times the target.
TEST_F(RestartStream, PayloadRateOverTenSecondWindowsWithAacAt25Fps) {
  WriteSettingInt("video_standard", 2);  // 576 lines at 25 fps
  WriteSettingInt("AudioCodec", kAudioCodecAac);
  WriteSettingInt("AudioSamplingRate", 48000);
  WriteSettingInt("SoundChannels", 2);
  WriteSettingInt("IP_PackSize", 1392);
  // A target the synthetic picture fills: its bars and moving box code to about 270 kbit/s at 800.
  WriteSettingInt("TargetBitrate", 200);
  ReferenceReceiver rx;
  ASSERT_TRUE(StartReceiver(rx));
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  ASSERT_EQ(gInputFPS.load(), 25.0f);
  ASSERT_TRUE(WaitUntil([&] { return rx.Stats().datagrams > 0; }, 20000));
  // The windows begin once the stream has settled: a second of pictures (25) has arrived, however long
  // a busy machine took to code them.
  auto picturesArrived = [&] {
    std::set<uint32_t> stamps;
    for (const RxPacket& p : rx.Arrivals())
      if (p.type == 50) stamps.insert(p.timestamp);
    return stamps.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return picturesArrived() >= 25; }, 60000));
  const int windows = RunLength(3, 1);
  const double targetBytes = 200 * 1000.0 / 8 * 10;
  size_t seen = rx.Arrivals().size();
  auto next = std::chrono::steady_clock::now();
  for (int w = 0; w < windows; ++w) {
    for (int half = 0; half < 2; ++half) {
      next += std::chrono::seconds(5);
      std::this_thread::sleep_until(next);
      if (half == 0) {
        ASSERT_EQ(RestartVideoEncoder(1), 1) << w;
      }
    }
    const std::vector<RxPacket> arrivals = rx.Arrivals();
    double payload = 0;
    int pictures = 0, audio = 0;
    std::set<uint32_t> coded;  // the pictures of the window, by their time stamps
    for (size_t i = seen; i < arrivals.size(); ++i) {
      const RxPacket& p = arrivals[i];
      if (p.type == 253 || p.type == 254 || p.type == 249) continue;  // stuffing and FEC
      payload += static_cast<double>(p.payloadSize());
      pictures += p.type == 50 ? 1 : 0;
      audio += p.type == 177 ? 1 : 0;
      if (p.type == 50) coded.insert(p.timestamp);
      EXPECT_LE(p.bytes.size(), 8u + 1356u);
    }
    seen = arrivals.size();
    // A machine too busy to code every picture drops some; each picture it codes still gets its share
    // of the target, so the lower bound follows the pictures coded (250 in a window at 25 fps).
    const double codedShare = std::min(1.0, static_cast<double>(coded.size()) / 250);
    std::printf("window %d: %.0f kbit/s payload, %d picture and %d audio packets, %zu pictures\n", w,
                payload * 8 / 10 / 1000, pictures, audio, coded.size());
    EXPECT_GT(pictures, 0) << w;
    EXPECT_GT(audio, 0) << w;
    EXPECT_GE(payload, 0.5 * targetBytes * codedShare) << w;
    EXPECT_LE(payload, 1.1 * targetBytes) << w;
  }
}

}  // namespace
