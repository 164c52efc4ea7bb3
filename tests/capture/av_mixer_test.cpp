// The recording-line controls found on a simulated mixer, the level and select arithmetic, and the
// machine's own ALSA cards, which offer no peak meter.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture/av_mixer.h"
#include "platform/mixer.h"
#include "platform/mixer_alsa.h"
#include "platform/test_access.h"

namespace av_mixer_test {

namespace {

using platform::mixer::SimMixer;

// Runs the scan and the level and select functions against a simulated mixer with named sources,
// or against the machine's own cards when no simulated one is installed. The scan's findings live
// outside the tests and are read through GetMixerLines, so a change of the mixer list is followed
// by ScanMixerLines. TearDown empties the list and scans again, which keeps one test's mixer out
// of the next.
const std::vector<std::string> kLines = {"Line In", "XLR Balanced", "XLR AES/EBU", "SDI 1/2", "DV (1394)", "SDI 3/4"};

class MixerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::mixer::SetSimulatedMixersForTest({});
    ScanMixerLines();
  }
  std::shared_ptr<SimMixer> Install(const char* name, std::vector<std::string> lines = kLines) {
    auto m = std::make_shared<SimMixer>(name, std::move(lines));
    platform::mixer::SetSimulatedMixersForTest({m});
    ScanMixerLines();
    return m;
  }
};

TEST_F(MixerTest, FindsTheControlsAndLines) {
  auto m = Install("SoundMAX Digital Audio");
  const MixerLines l = GetMixerLines();
  ASSERT_NE(l.mute, nullptr);
  ASSERT_NE(l.peak, nullptr);
  ASSERT_NE(l.select, nullptr);
  for (int i = 0; i < 6; i++) ASSERT_NE(l.line[i], nullptr) << i;
  EXPECT_EQ(l.line[4]->id, SimMixer::kFirstSource + 4);

  // Select: item (n mod 256) mod 10, the others cleared.
  EXPECT_EQ(MixerSelect(l.select, 258), 258);
  // 258 mod 256 is 2 and 2 mod 10 is 2, so item 2 is set, while MixerSelect still answers the
  // unreduced 258.
  EXPECT_EQ(MixerGetSelection(l.select), 2);
  std::vector<int32_t> v;
  ASSERT_TRUE(m->GetValues(SimMixer::kSelect, &v));
  EXPECT_EQ(v, (std::vector<int32_t>{0, 0, 1, 0, 0, 0}));
  MixerSelect(l.select, 5);
  EXPECT_EQ(MixerGetSelection(l.select), 5);

  // Levels: value × 255 / maximum and back.
  EXPECT_EQ(MixerGetLevel(l.line[0]), 32767 * 255 / 65535);
  EXPECT_EQ(MixerSetLevel(l.line[0], 255), 255);
  ASSERT_TRUE(m->GetValues(SimMixer::kFirstSource, &v));
  EXPECT_EQ(v[0], 65535);
  EXPECT_EQ(MixerGetLevel(l.line[0]), 255);
  // 65535 is 255 × 257, so level 127 is 127 × 257 = 32639 in the control and reads back as 127
  // exactly.
  MixerSetLevel(l.line[0], 127);
  EXPECT_EQ(MixerGetLevel(l.line[0]), 127);
}

TEST_F(MixerTest, AbsentOrZeroMaximumControlsAnswerZero) {
  EXPECT_EQ(MixerGetLevel(nullptr), 0);
  EXPECT_EQ(MixerSetLevel(nullptr, 100), 0);
  EXPECT_EQ(MixerGetSelection(nullptr), 0);
  EXPECT_EQ(MixerSelect(nullptr, 3), 0);
  auto m = Install("card");
  // A copy is changed, not the scanned control; the maximum is the divisor in the level
  // arithmetic, so zero needs an answer of its own.
  MixerControl zero = *GetMixerLines().line[0];
  zero.maximum = 0;
  EXPECT_EQ(MixerGetLevel(&zero), 0);
}

TEST_F(MixerTest, OspreyAudioOfAnotherModelAndOtherNamesAreSkipped) {
  Install("Osprey-540/560 Audio");  // no Osprey card here
  // Null although this mixer has the usual six sources: it was passed over whole.
  EXPECT_EQ(GetMixerLines().select, nullptr);
  Install("card", {"Mic", "CD"});
  const MixerLines l = GetMixerLines();
  // The select control is found whatever the sources are called; a line needs a known name.
  EXPECT_NE(l.select, nullptr);
  for (int i = 0; i < 6; i++) EXPECT_EQ(l.line[i], nullptr);
}

TEST_F(MixerTest, AlsaCardsOfferNoPeakMeter) {
  platform::mixer::SetSimulatedMixersForTest({});
  ScanMixerLines();
  EXPECT_EQ(GetMixerLines().peak, nullptr);
  // With no ALSA card in the machine this loop has no rounds and checks nothing.
  for (const auto& card : platform::mixer::AlsaMixerDevices())
    for (const auto& d : card->Destinations())
      for (const auto& c : d.controls) EXPECT_NE(c.shortName, "Peak");
}

}  // namespace

}  // namespace av_mixer_test
