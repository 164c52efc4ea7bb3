#include "core/encoder_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "tests/support/temp_settings.h"

namespace {

class EncoderConfigTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    isHDTV = 0;
    gNetworkSetting = 0;
    gE1Mode = 0;
    gMultiplexMode = 0;
    PublishEncoderConfig(EncoderConfig{});
    codecBitrate_Target = 0;
  }
  void TearDown() override { SetUp(); }
};

}  // namespace

// What a restart reads: the stored bitrate clamped for the input and the transport, the default when
// nothing is stored.
TEST_F(EncoderConfigTest, ReadsTheStoredBitrateClamped) {
  struct Case {
    int hd, network;
    int32_t stored;  // -1: nothing stored
    int32_t expected;
  } cases[] = {
      {0, 0, -1, 1500}, {0, 0, 4000, 4000}, {0, 0, 50000, 25600}, {1, 0, 50000, 35840}, {0, 0, 3, 16}, {0, 1, 8000, 1536},
  };
  for (const Case& c : cases) {
    isHDTV = c.hd;
    gNetworkSetting = c.network;
    if (c.stored >= 0) WriteSettingInt("TargetBitrate", c.stored);
    EXPECT_EQ(ReadEncoderConfig().targetKbps, c.expected) << c.hd << c.network << " " << c.stored;
  }
}

// A published record never changes: a reader keeps the one it took while a newer one is published,
// and the bitrate's accessor reads and stores the newest.
TEST_F(EncoderConfigTest, PublishedRecordStaysAsTakenAndTheAccessorFollowsTheNewest) {
  EncoderConfig first;
  first.targetKbps = 3000;
  PublishEncoderConfig(first);
  const std::shared_ptr<const EncoderConfig> held = CurrentEncoderConfig();
  gTargetBitrate = 1200;
  EXPECT_EQ(held->targetKbps, 3000);
  EXPECT_EQ(CurrentEncoderConfig()->targetKbps, 1200);
  EXPECT_EQ(gTargetBitrate.load(), 1200);
  EXPECT_EQ(codecBitrate_Target.load(), 0);  // the codec's target is not the configured bitrate
  EXPECT_EQ(GetTargetBitrate(), 1200);
}

// Readers on other threads see one published value or another, never a torn or freed record (the
// ThreadSanitizer and AddressSanitizer builds check the memory side).
TEST_F(EncoderConfigTest, ReadersOnOtherThreadsSeeOnlyPublishedRecords) {
  constexpr int kPublications = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int32_t v = CurrentEncoderConfig()->targetKbps;
        if (v != 0 && (v < 1000 || v >= 1000 + kPublications)) ++badReads;
      }
    });
  }
  for (int i = 0; i < kPublications; ++i) {
    EncoderConfig next;
    next.targetKbps = 1000 + i;
    if (i % 2 == 0) PublishEncoderConfig(next);
    else PublishTargetKbps(next.targetKbps);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(gTargetBitrate.load(), 1000 + kPublications - 1);
}
