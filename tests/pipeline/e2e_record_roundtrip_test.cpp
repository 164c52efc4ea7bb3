// A recording round trip per audio coder: the built-in source (moving picture with its frame number,
// tone, captions) streams for 20 s (less in the sanitizer build) with the pipeline brought up by the
// encoder restart while a ".zprm6" file records the stream. zprdecode turns the file into pictures
// whose frame numbers run in order, one for every picture the pipeline passed on except those it
// logged as not sent; the audio packets of the file decode to the tone; the caption bytes come back in
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/captions.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/built_in_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/queue_figures.h"
#include "platform/media_synthetic_pattern.h"
#include "platform/net_addresses.h"
#include "tests/pipeline/audio_decode_util.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

constexpr int kCaptionType = 33;

// The first frame with which the synthetic device sends the line-21 pair (a, b); -1 for none.
int FirstFrameOfPair(uint8_t a, uint8_t b) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint8_t pair[2];
    SyntheticLine21Pair(n, pair);
    if (pair[0] == a && pair[1] == b) return static_cast<int>(n);
  }
  return -1;
}

// The packets of a record file: the 12-byte header, then 0xB6, a 32-bit length and the packet.
bool ReadRecordPackets(const fs::path& path, std::vector<Packet>* out) {
  std::vector<uint8_t> file;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) file.insert(file.end(), buffer, buffer + n);
  std::fclose(f);
  if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "ZPRM") return false;
  size_t at = 12;
  while (at + 5 <= file.size()) {
    if (file[at] != 0xB6) return false;
    const uint32_t length = file[at + 1] | file[at + 2] << 8 | file[at + 3] << 16 | static_cast<uint32_t>(file[at + 4]) << 24;
    at += 5;
    if (length < 8 || at + length > file.size()) return false;
    Packet p;
    p.type = file[at + 3];
    p.timestamp = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
    p.payload.assign(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + length));
    out->push_back(std::move(p));
    at += length;
  }
  return at == file.size();
}

class RecordRoundTrip : public LoopbackPipelineTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (!fs::exists(ZprdecodeToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
    UseLoopbackInterface();
    gMultiplexMode = 2;
    WritePlainStreamSettings();
    WriteSettingInt("resolution", 0);  // a small picture keeps the sanitizer build quick
    WriteSettingInt("AudioCodec", GetParam());
    WriteSettingInt("AudioSamplingRate", 48000);
    WriteSettingInt("SoundChannels", 2);
    WriteSettingInt("Lowbitrate", 0);
    EnableNetworkSend = 1;
    // Captions an earlier test left in the buffer would come first: empty it.
    WriteSettingInt("EnableLine21", 0);
    SendClosedCaptions();
    WriteSettingInt("EnableLine21", 1);
  }
  void TearDown() override {
    StopRecording();
    ClosePipeline(true);
    WriteSettingInt("EnableLine21", 0);
    ReleaseLoopbackInterface();
  }
  static double Handled() {
    return RunningFrameQueueFigures().stats.framesHandled;
  }
};

TEST_P(RecordRoundTrip, FileDecodesToPicturesToneAndCaptions) {
  const int codec = GetParam();
  ReferenceReceiver rx;
  ASSERT_TRUE(StartReceiver(rx));
  const fs::path record = settingsDir_.File("round.zprm6");
  const fs::path y4m = settingsDir_.File("round.y4m");
  UpdateVideoRes();
  ASSERT_EQ(StartEncoderRecording(record.c_str(), 1), 1);
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  const int seconds = RunLength(20, 4);
  const double wanted = seconds * gInputFPS.load();
  ASSERT_TRUE(WaitUntil([&] { return Handled() >= wanted; }, seconds * 4000 + 20000));
  std::vector<uint8_t> info(64);
  info.resize(static_cast<size_t>(AudioDecoderSpecificInfo(RunningEncoderSession().audio, info.data(), 64)));
  StopCapture();
  // The pictures still queued behind the audio delay stay there; wait until nothing moves.
  double last = -1;
  for (int quiet = 0; quiet < 15;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double now = Handled();
    quiet = now == last && Net_Layer_WaitingPackets() == 0 ? quiet + 1 : 0;
    last = now;
  }
  ASSERT_EQ(StopRecording(), 1);
  const CaptureStatistics capture = RunningFrameQueueFigures().stats;
  const int captureDrops = capture.framesDropped + capture.conversionDrops;
  const int notSent = RunningEncoderFigures().framesNotSent + RunningEncoderFigures().framesTooLarge;
  const int handled = static_cast<int>(Handled());

  // Pictures: every one passed on and sent decodes, frame numbers in order.
  const std::string cmd = ZprdecodeToolPath().string() + " " + record.string() + " " + y4m.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Y4m decoded;
  ASSERT_TRUE(ReadY4m(y4m, &decoded));
  EXPECT_EQ(static_cast<int>(decoded.lumas.size()), handled - captureDrops - notSent)
      << "handled " << handled << ", capture drops " << captureDrops << ", not sent " << notSent;
  // The source numbers every picture it makes, from 0; those made while the restart had not yet
  // enabled the encoding are refused uncounted (on a loaded machine the first one can be), so the
  // handled pictures are the consecutive source pictures from the first one taken: every decoded
  // number lies within `handled` of the first decoded one.
  int32_t previous = -1, first = -1;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
    ASSERT_GE(number, previous);
    if (first < 0) first = number;
    ASSERT_LT(number - first, handled) << "picture " << number << ", the first decoded " << first;
    previous = number;
  }

  // Audio and captions from the same file.
  std::vector<Packet> packets, audio;
  ASSERT_TRUE(ReadRecordPackets(record, &packets));
  std::vector<uint8_t> captions;
  for (Packet& p : packets) {
    if (p.type >= 160 && p.type <= 179) {
      EXPECT_EQ(p.type, AudioPacketType(codec, false, 48000));
      audio.push_back(std::move(p));
    } else if (p.type == kCaptionType) {
      captions.insert(captions.end(), p.payload.begin(), p.payload.end());
    }
  }
  std::vector<double> pcm;
  double rate = 48000;
  if (codec == kAudioCodecAac) {
    ASSERT_FALSE(info.empty());
    pcm = DecodeAac(audio, info);
  } else if (codec == kAudioCodecGsm) {
    pcm = DecodeGsm(audio);
  } else {
    pcm = DecodeSpeex(audio);
    rate = 12000;
  }
  // Half a second from the middle, past the coder's start-up.
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate));
  const auto mid = pcm.begin() + static_cast<long>(pcm.size() / 2);
  const std::vector<double> window(mid, mid + static_cast<long>(rate / 2));
  EXPECT_NEAR(DominantFrequency(window, rate), kToneHz, 0.02 * kToneHz);
  const double level = Rms(window) / (16384.0 / std::sqrt(2.0));
  EXPECT_GT(level, 0.5);
  EXPECT_LT(level, 2.0);

  // Captions: the device's pair of every captured frame, in order: each pair is followed by the one
  // the device sends with the next frame.
  ASSERT_EQ(captions.size() % 2, 0u);
  ASSERT_GE(captions.size(), 2u * static_cast<size_t>(handled) / 2);
  for (size_t i = 0; i + 2 < captions.size(); i += 2) {
    const int frame = FirstFrameOfPair(captions[i], captions[i + 1]);
    ASSERT_GE(frame, 0) << "caption pair " << i / 2 << " is not one the device sends";
    uint8_t pair[2];
    SyntheticLine21Pair(static_cast<uint32_t>(frame) + 1, pair);
    ASSERT_EQ(captions[i + 2], pair[0]) << "caption pair " << i / 2 + 1;
    ASSERT_EQ(captions[i + 3], pair[1]) << "caption pair " << i / 2 + 1;
  }
  std::printf("coder %d: %d pictures passed on, %zu decoded, %zu audio packets, %zu caption pairs, level %.2f\n", codec,
              handled, decoded.lumas.size(), audio.size(), captions.size() / 2, level);
  rx.StopThread();
}

INSTANTIATE_TEST_SUITE_P(Coders, RecordRoundTrip, ::testing::Values(kAudioCodecAac, kAudioCodecGsm, kAudioCodecSpeex),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == kAudioCodecAac   ? "Aac"
                                              : info.param == kAudioCodecGsm ? "Gsm"
                                                                             : "Speex");
                         });

}  // namespace
