// Audio coding: the packet types, frame sizes and payload limits; the synthetic tone through each coder
// and back through the matching decoder (libfaad, libgsm, libspeex); the GSM packing, the Speex
// hold-back, the delay measurement and the budget it raises; the paused audio thread.
#include "pipeline/audio_encoding.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/encoder_config.h"
#include "pipeline/capture_entry.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/video_thread.h"
#include "tests/pipeline/audio_decode_util.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "transport/net_layer.h"

using namespace qmtest;

namespace {

std::vector<Packet> RingPackets() {
  std::vector<Packet> out;
  for (const auto& p : DrainRing()) {
    Packet q;
    q.type = p[3];
    q.timestamp = static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24);
    q.payload.assign(p.begin() + 8, p.end());
    out.push_back(std::move(q));
  }
  return out;
}

bool IsAudio(int type) { return type >= 160 && type <= 179; }

std::vector<int16_t> Tone(int frames, int channels, double rate, int64_t start) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * kPi * kToneHz * (start + i) / rate)));
  return pcm;
}

class AudioCoding : public PipelineTest {
 protected:
  void SetUpCoder(int codec, int rate, int low, int channels = 2) {
    WriteSettingInt("AudioCodec", codec);
    WriteSettingInt("AudioSamplingRate", rate);
    WriteSettingInt("Lowbitrate", low);
    WriteSettingInt("SoundChannels", channels);
    ASSERT_EQ(Open(), 1);
    ASSERT_GT(SetUpAudioCoders(session, ReadEncoderConfig()), 0);
    ResetAudioCodingState(session);
    gEncodingEnabled = 1;
  }
  void TearDown() override {
    CloseAudioCoders(session.audio);
    PipelineTest::TearDown();
  }
  // Seconds of the tone in blocks (40 ms unless given), each with its capture time; returns the audio
  // packets.
  std::vector<Packet> FeedTone(double seconds, int rate, int block = 0) {
    const int channels = session.queue.gAudioChannels.load();
    if (block == 0) block = rate / 25;
    std::vector<Packet> audio;
    for (int64_t at = 0; at < static_cast<int64_t>(seconds * rate); at += block) {
      const auto pcm = Tone(block, channels, rate, at);
      EncodeAudio(session, *CurrentEncoderConfig(), pcm.data(), static_cast<int32_t>(pcm.size() * 2), static_cast<double>(at) / rate);
      for (auto& p : RingPackets())
        if (IsAudio(p.type)) audio.push_back(std::move(p));
    }
    return audio;
  }
};

}  // namespace

TEST(AudioCodingRules, TypesFramesAndLimits) {
  EXPECT_EQ(AudioPacketType(kAudioCodecAac, false, 48000), 177);
  EXPECT_EQ(AudioPacketType(kAudioCodecGsm, false, 48000), 176);
  EXPECT_EQ(AudioPacketType(kAudioCodecGsm, true, 48000), 178);
  EXPECT_EQ(AudioPacketType(kAudioCodecSpeex, true, 48000), 179);
  EXPECT_EQ(AudioPacketType(kAudioCodecAac, false, 44100), 161);
  EXPECT_EQ(AudioPacketType(kAudioCodecGsm, false, 32000), 160);
  EXPECT_EQ(AudioPacketType(kAudioCodecGsm, true, 44100), 162);
  EXPECT_EQ(AudioPacketType(kAudioCodecSpeex, false, 44100), 163);

  EXPECT_EQ(AudioFrameBytes(kAudioCodecAac, false, 2, 1024), 4096);
  EXPECT_EQ(AudioFrameBytes(kAudioCodecGsm, false, 1, 0), 320);
  EXPECT_EQ(AudioFrameBytes(kAudioCodecGsm, true, 1, 0), 1280);
  EXPECT_EQ(AudioFrameBytes(kAudioCodecSpeex, false, 1, 0), 1280);

  // Non-picture payloads above 1800 bytes would be discarded by the send step: audio stays below.
  EXPECT_EQ(AudioPayloadLimit(1999, kAudioCodecAac), 1800);
  EXPECT_EQ(AudioPayloadLimit(1999, kAudioCodecGsm), 1782);
  EXPECT_EQ(AudioPayloadLimit(1380, kAudioCodecGsm), 1353);
  EXPECT_EQ(AudioPayloadLimit(1356, kAudioCodecSpeex), 1356);

  const int16_t a[] = {1, 1, 1, 0}, b[] = {-1, -1, -1, 0}, c[] = {32767, 32767, 32767, 32767};
  EXPECT_EQ(AverageOfFour(a), 0);
  EXPECT_EQ(AverageOfFour(b), 0);  // toward zero, not down
  EXPECT_EQ(AverageOfFour(c), 32767);

  EXPECT_NEAR(LatencyBudgetForCoderDelay(0.3, 25.0f, 0.2f), 0.38, 1e-6);
  EXPECT_FLOAT_EQ(static_cast<float>(LatencyBudgetForCoderDelay(0.01, 25.0f, 1.0f)), 1.0f);
}

struct ToneCase {
  int codec;
  int rate;
  int low;
  int type;
};

class ToneThroughCoder : public AudioCoding, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneThroughCoder, DecodesToTheTone) {
  const ToneCase tc = GetParam();
  SetUpCoder(tc.codec, tc.rate, tc.low);
  const auto packets = FeedTone(1.0, tc.rate);
  ASSERT_FALSE(packets.empty());
  for (const auto& p : packets) {
    EXPECT_EQ(p.type, tc.type);
    EXPECT_LE(p.payload.size(), static_cast<size_t>(AudioPayloadLimit(Net_Layer_PacketCapacity(), tc.codec)));
  }
  // Timestamps rise once they leave the floor of the first milliseconds (the delay is taken off twice).
  for (size_t i = 1; i < packets.size(); ++i)
    if (packets[i - 1].timestamp > 2) {
      EXPECT_GT(packets[i].timestamp, packets[i - 1].timestamp);
    }
  std::vector<double> decoded;
  double decodedRate = tc.rate;
  if (tc.codec == kAudioCodecAac) {
    std::vector<uint8_t> info(64);
    info.resize(static_cast<size_t>(AudioDecoderSpecificInfo(session.audio, info.data(), 64)));
    ASSERT_FALSE(info.empty());
    decoded = DecodeAac(packets, info);
  } else if (tc.codec == kAudioCodecGsm) {
    decoded = DecodeGsm(packets);
    if (tc.low) decodedRate = tc.rate / 4.0;
  } else {
    decoded = DecodeSpeex(packets);
    decodedRate = tc.rate / 4.0;
  }
  // The middle of what came back: past the coders' start-up.
  ASSERT_GT(decoded.size(), 2000u);
  const std::vector<double> mid(decoded.begin() + static_cast<long>(decoded.size() / 4),
                                decoded.begin() + static_cast<long>(decoded.size() * 3 / 4));
  EXPECT_NEAR(DominantFrequency(mid, decodedRate), kToneHz, 0.02 * kToneHz);
  const double levelDb = 20 * std::log10(Rms(mid) / (kToneAmplitude / std::sqrt(2.0)));
  EXPECT_LT(std::fabs(levelDb), 6.0) << levelDb << " dB";
  EXPECT_GT(RunningEncoderFigures().codedAudioSeconds.load(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Coders, ToneThroughCoder,
                         ::testing::Values(ToneCase{kAudioCodecAac, 48000, 0, 177}, ToneCase{kAudioCodecGsm, 48000, 0, 176},
                                           ToneCase{kAudioCodecGsm, 48000, 1, 178},
                                           ToneCase{kAudioCodecSpeex, 48000, 0, 179},
                                           ToneCase{kAudioCodecAac, 44100, 0, 161}, ToneCase{kAudioCodecGsm, 44100, 0, 160},
                                           ToneCase{kAudioCodecGsm, 44100, 1, 162},
                                           ToneCase{kAudioCodecSpeex, 44100, 1, 163}));

// The set-up codes two of six channels at 44100 Hz and leaves the store as it is (the restart brings the
// setting down when it makes its record).
TEST_F(AudioCoding, SixChannelsAt44100BecomeTwo) {
  SetUpCoder(kAudioCodecAac, 44100, 0, 6);
  EXPECT_EQ(ReadSettingInt("SoundChannels", 0), 6);
  EXPECT_EQ(session.queue.gAudioChannels.load(), 2);
  CloseAudioCoders(session.audio);
  WriteSettingInt("AudioSamplingRate", 48000);
  WriteSettingInt("SoundChannels", 6);
  EXPECT_EQ(SetUpAudioCoders(session, ReadEncoderConfig()), 6);  // above 44100 the six channels stay
  EXPECT_EQ(ReadSettingInt("SoundChannels", 0), 6);
}

TEST_F(AudioCoding, LowBitrateGsmPacksFortyOneFramesInto1380Bytes) {
  codecBufferSizeSeconds = 4.0f;  // half the budget (2 s) lies beyond the test's audio
  SetUpCoder(kAudioCodecGsm, 48000, 1);
  Net_Layer_SetPacketCapacity(1380);
  // One second in one block: 75 frames. The 42nd frame passes the limit: 41 go out, the 42nd waits
  // and leads the rest, sent when the PCM is exhausted.
  const auto packets = FeedTone(1.0, 48000, 48000);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].payload.size(), 1353u);
  EXPECT_EQ(packets[1].payload.size(), (75u - 41u) * 33u);
  EXPECT_EQ(packets[0].type, 178);
  EXPECT_EQ(GetAudioCodingFigures(session.audio).payloadBytes, 0);
}

TEST_F(AudioCoding, SpeexFrameThatDoesNotFitStartsTheNextPayload) {
  codecBufferSizeSeconds = 4.0f;
  SetUpCoder(kAudioCodecSpeex, 48000, 0);
  Net_Layer_SetPacketCapacity(400);
  // One second in one block: 75 frames.
  const auto packets = FeedTone(1.0, 48000, 48000);
  ASSERT_GE(packets.size(), 2u);
  const size_t frameBytes = (packets[0].payload.size() - 1) / packets[0].payload[0];
  size_t frames = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    EXPECT_LE(p.payload.size(), 400u);
    EXPECT_EQ(p.payload.size(), 1 + p.payload[0] * frameBytes);
    frames += p.payload[0];
    // One more frame would not have fitted (the last payload holds what was left).
    if (i + 1 < packets.size()) {
      EXPECT_GT(p.payload.size() + frameBytes, 400u);
    }
  }
  EXPECT_EQ(frames, 75u);
  EXPECT_EQ(GetAudioCodingFigures(session.audio).payloadBytes, 0);
  EXPECT_EQ(DecodeSpeex(packets).size(), 75u * 160u);
}

TEST_F(AudioCoding, FirstAacSendMeasuresTheCoderDelay) {
  codecBufferSizeSeconds = 0.05f;
  VideoFPS = 25.0f;
  SetUpCoder(kAudioCodecAac, 48000, 0);
  ASSERT_FALSE(FeedTone(0.5, 48000).empty());
  const double delay = GetAudioCodingFigures(session.audio).firstPackDelay;
  // A whole number of 1024-sample frames consumed before the first output.
  const double frames = delay * 48000 / 1024;
  EXPECT_GE(frames, 1.0);
  EXPECT_NEAR(frames, std::round(frames), 1e-9);
  EXPECT_DOUBLE_EQ(session.queue.audioCoderDelaySeconds.load(), delay);
  EXPECT_NEAR(codecBufferSizeSeconds.load(), 0.08 + delay, 1e-5);
  const std::string log = LogText();
  EXPECT_NE(log.find("FirstPackDelay\t="), std::string::npos);
  EXPECT_NE(log.find("codecBufferSizeSeconds adjusted! ="), std::string::npos);
  EXPECT_NE(log.find("AUDIO_CODEC_TYPE_AAC"), std::string::npos);
}

TEST_F(AudioCoding, WithoutACoderThePcmIsDiscarded) {
  ASSERT_EQ(Open(), 1);
  CloseAudioCoders(session.audio);
  ResetAudioCodingState(session);
  gEncodingEnabled = 1;
  const auto pcm = Tone(4800, 2, 48000, 0);
  EncodeAudio(session, *CurrentEncoderConfig(), pcm.data(), static_cast<int32_t>(pcm.size() * 2), 0);
  EXPECT_EQ(GetAudioCodingFigures(session.audio).pcmWaiting, 0);
  EXPECT_TRUE(RingPackets().empty());
}
