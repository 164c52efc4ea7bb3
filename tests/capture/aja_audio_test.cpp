/*
 * Feeds interleaved 32-bit blocks to AJA_ProcessAudio and checks the 16-bit samples and the time
 * that come out. The fixture installs Sink as receiver, so each hand-over lands in gHanded for the
 * tests to inspect. Frames wait inside the capture code between calls, so a case starts from
 * nothing only after AJA_ResetAudioState. At 48000 the samples pass straight through; at other
 * encoder rates the stream is first doubled to 96000 and then picked from.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include "capture/test_access.h"
#include "core/shell_state.h"
#include "pipeline/frame_slots.h"
#include "tests/capture/aja_test_fixture.h"
#include "transport/pipeline_state.h"
#include "pipeline/encoder_session.h"

namespace qmtest {
namespace aja_audio_test {
namespace {

struct Handed {
  double time;
  std::vector<int16_t> samples;
};
std::vector<Handed> gHanded;

// The count is in bytes: 3840 of them are 480 frames of 4 channels, 1920 samples. The copy keeps
// later checks independent of the caller's buffer.
int Sink(double time, const int16_t* samples, int32_t bytes) {
  gHanded.push_back({time, std::vector<int16_t>(samples, samples + bytes / 2)});
  return bytes;
}

class AjaAudioTest : public AjaTest {
 protected:
  void SetUp() override {
    AjaTest::SetUp();
    gHanded.clear();
    SetAjaAudioSinkForTest(Sink);
    AJA_ResetAudioState();
    gEncodingEnabled = 1;
    gAudioSamplingRate = 48000;
    RunningEncoderSession().queue.gAudioChannels = 2;
  }
  void TearDown() override {
    SetAjaAudioSinkForTest(nullptr);
    gEncodingEnabled = 0;
    gAudioSamplingRate = 48000;
    RunningEncoderSession().queue.gAudioChannels = 2;
    AjaTest::TearDown();
  }
  // frames x 8 channels of one value per channel: channel c of frame i is value(i, c).
  template <class F>
  static std::vector<int32_t> Block(int frames, int channels, F value) {
    std::vector<int32_t> b(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) b[i * channels + c] = value(i, c);
    return b;
  }
};

// Two passes of (v + 127) >> 8 take 32 bits to 16. 32768 gives 128, then 255 >> 8 = 0, so an exact
// half goes down; 65536 gives 256, then 383 >> 8 = 1. For 0x7FFFFFFF the first sum would overflow
// 32 bits, and the final 32768 has to be clamped to 32767.
TEST_F(AjaAudioTest, RoundingIsDoneIn64BitsAndSaturates) {
  const struct {
    int32_t in;
    int16_t out;
  } cases[] = {
      {0, 0},
      {0x7FFFFFFF, 32767},
      {std::numeric_limits<int32_t>::min(), -32768},
      {0x7FFF0000, 32767},
      {-0x7FFF0000, -32767},
      {0x12345678, static_cast<int16_t>(((((0x12345678LL + 127) >> 8) + 127) >> 8))},
      {-65536, -1},
      {32767, 0},
      {32768, 0},
      {65536, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(AJA_Sample16(c.in), c.out) << c.in;
  EXPECT_EQ(AJA_RoundSample(0x7FFFFFFF), 8388608);
  EXPECT_EQ(AJA_RoundSample(-0x80000000LL), -8388608);
}

TEST_F(AjaAudioTest, At48kTheFirstChannelsAreHandedOnAbove320Frames) {
  RunningEncoderSession().queue.gAudioChannels = 4;
  // The extremes in frame 0 test saturation through the whole path. Other cells hold a number of
  // their own, shifted by 16 so that rounding gives it back unchanged.
  const auto block = Block(160, 8, [](int i, int c) {
    if (i == 0 && c == 0) return 0x7FFFFFFF;
    if (i == 0 && c == 1) return std::numeric_limits<int32_t>::min();
    return (i * 8 + c) << 16;
  });
  AJA_ProcessAudio(1.0, block.data(), 48000, 8, 160 * 8 * 4);
  AJA_ProcessAudio(2.0, block.data(), 48000, 8, 160 * 8 * 4);
  EXPECT_TRUE(gHanded.empty());  // 320 frames pending: not yet
  AJA_ProcessAudio(3.0, block.data(), 48000, 8, 160 * 8 * 4);
  ASSERT_EQ(gHanded.size(), 1u);
  EXPECT_EQ(gHanded[0].time, 3.0);
  ASSERT_EQ(gHanded[0].samples.size(), 480u * 4);
  EXPECT_EQ(gHanded[0].samples[0], 32767);
  EXPECT_EQ(gHanded[0].samples[1], -32768);
  for (int i = 1; i < 480; ++i) {
    // Frames 160 and 320 begin a block and so hold the extremes, which the formula below does not
    // give.
    if (i % 160 == 0) continue;
    for (int c = 0; c < 4; ++c) ASSERT_EQ(gHanded[0].samples[i * 4 + c], AJA_Sample16(((i % 160) * 8 + c) << 16));
  }
}

TEST_F(AjaAudioTest, WrongByteCountsAndRatesAreDropped) {
  const auto block = Block(10, 8, [](int, int) { return 1 << 20; });
  AJA_ProcessAudio(0, block.data(), 48000, 8, -1);
  AJA_ProcessAudio(0, block.data(), 48000, 8, 192001);
  const std::string log = Log();
  EXPECT_NE(log.find("AJA Audio samples error InBytes=-1, skippings"), std::string::npos);
  EXPECT_NE(log.find("AJA Audio samples error InBytes=192001, skippings"), std::string::npos);
  gAudioSamplingRate = 0;
  for (int i = 0; i < 5; ++i) AJA_ProcessAudio(0, block.data(), 48000, 8, 10 * 8 * 4);
  gAudioSamplingRate = -44100;
  AJA_ProcessAudio(0, block.data(), 48000, 8, 10 * 8 * 4);
  EXPECT_TRUE(gHanded.empty());
}

TEST_F(AjaAudioTest, At44100TheDoubledStereoIsPickedAtTheEncoderRate) {
  gAudioSamplingRate = 44100;
  for (int n : {2, 4, 6, 8}) {
    SCOPED_TRACE(n);
    RunningEncoderSession().queue.gAudioChannels = n;
    gHanded.clear();
    // The last input frame must be forgotten too, because the first midpoint is taken against
    // prevL = prevR = 0.
    AJA_ResetAudioState();
    // Left rises by 256 << 8 per frame, right falls: the doubled stream is then easy to predict.
    int64_t frame = 0;
    std::vector<std::pair<int, int>> doubled;  // (L, R) of the doubled stream
    int64_t prevL = 0, prevR = 0;
    for (int blockIndex = 0; blockIndex < 4; ++blockIndex) {
      const auto block = Block(200, 8, [&](int i, int c) {
        const int64_t f = frame + i;
        if (c == 0) return static_cast<int32_t>((f * 256) << 8);
        if (c == 1) return static_cast<int32_t>(-(f * 128) << 8);
        return 0x7FFFFFFF;
      });
      for (int i = 0; i < 200; ++i) {
        const int64_t l = AJA_RoundSample(block[i * 8]), r = AJA_RoundSample(block[i * 8 + 1]);
        // Each input frame gives two: its midpoint with the frame before, then itself. For left at
        // f = 3 the rounded values are 512 and 768, so the midpoint 640 becomes 2 and the frame
        // becomes 3. prevL and prevR outlive the block because the next block's first midpoint
        // needs them.
        doubled.push_back({static_cast<int>(AJA_RoundSample((prevL + l) >> 1)), static_cast<int>(AJA_RoundSample((prevR + r) >> 1))});
        doubled.push_back({static_cast<int>(AJA_RoundSample(l)), static_cast<int>(AJA_RoundSample(r))});
        prevL = l, prevR = r;
      }
      frame += 200;
      AJA_ProcessAudio(blockIndex, block.data(), 48000, 8, 200 * 8 * 4);
    }
    // 400 doubled frames: k = 44100 x 400 / 96000 = 183, lowered to 147 (96000 k a multiple of 44100),
    // used 320: not above 600, nothing handed. 800: k 367 -> 294, used 640: handed at the second block.
    ASSERT_EQ(gHanded.size(), 2u);
    // The block's time is moved back by the doubled frames already waiting when it arrived, here
    // 400 at 96000 a second.
    EXPECT_DOUBLE_EQ(gHanded[0].time, 1.0 - 400.0 / 96000);
    ASSERT_EQ(gHanded[0].samples.size(), 294u * n);
    for (int j = 0; j < 294; ++j) {
      // The position is rounded down, without interpolation: j = 10 gives 21.77 and takes doubled
      // frame 21.
      const auto& expect = doubled[96000LL * j / 44100];
      ASSERT_EQ(gHanded[0].samples[j * n], expect.first) << j;
      ASSERT_EQ(gHanded[0].samples[j * n + 1], expect.second) << j;
      for (int c = 2; c < n; ++c) ASSERT_EQ(gHanded[0].samples[j * n + c], 0);
    }
    // 160 left + 400 = 560: k 257 -> 147, used 320, nothing; + 400 = 960: k 441, used 960, handed.
    EXPECT_DOUBLE_EQ(gHanded[1].time, 3.0 - 560.0 / 96000);
    EXPECT_EQ(gHanded[1].samples.size(), 441u * n);
    // The first hand-over used 640 doubled frames, so the second goes on at index 640 with none
    // lost or repeated.
    EXPECT_EQ(gHanded[1].samples[0], doubled[640].first);
  }
}

TEST_F(AjaAudioTest, AnAwkwardRateWaitsForASecondWithoutOverflowing) {
  gAudioSamplingRate = 44101;  // shares no factor with 96000: one output block a second
  RunningEncoderSession().queue.gAudioChannels = 8;
  const auto block = Block(1601, 8, [](int i, int) { return (i & 1) << 24; });
  // Each block adds 3202 doubled frames, so the 96000 needed are reached at the 30th block, with
  // 96060. Multiplied by 44101 that is about 4.2 billion, more than a signed 32-bit integer holds.
  for (int i = 0; i < 80; ++i) AJA_ProcessAudio(i / 30.0, block.data(), 48000, 8, 1601 * 8 * 4);
  ASSERT_FALSE(gHanded.empty());
  EXPECT_EQ(gHanded[0].samples.size(), 44101u * 8);
}

}  // namespace
}  // namespace aja_audio_test
}  // namespace qmtest
